// The text clipboard backend: what it queues for the session thread and what reaches the
// application's clipboard callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Native/rdp/text_clipboard_backend.h"

using namespace corvane_rdp;
using marlrdp_cliprdr::pdu::ClipboardFormat;
using marlrdp_cliprdr::pdu::ClipboardFormatId;
using marlrdp_cliprdr::pdu::FormatDataRequest;
using marlrdp_cliprdr::pdu::FormatDataResponse;

namespace {

// Its address is also the context pointer given to the backend, so the callback can check that the
// pointer arrives unchanged. Being global, it outlives a test and is cleared by each new Fixture.
std::vector<std::string> g_pasted;
void on_clipboard(void* ctx, const char* text) {
  EXPECT_EQ(ctx, &g_pasted);
  g_pasted.emplace_back(text);
}

// The member order matters: backend is initialized from shared, so shared must be declared first.
struct Fixture {
  std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
  TextClipboardBackend backend{shared, SendPtr{&g_pasted}, &on_clipboard, std::chrono::steady_clock::now()};

  Fixture() { g_pasted.clear(); }
  // The queued commands in a comparable form.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // Taking the commands empties the queue, so each call gives just what was queued since the
    // call before.
    for (auto& c : shared->clipboard.take_all()) {
      if (auto* p = std::get_if<ClipCommand::RequestPaste>(&c.value))
        out.push_back("paste " + std::to_string(p->format));
      if (auto* r = std::get_if<ClipCommand::Respond>(&c.value)) out.push_back("respond " + r->text);
      if (std::holds_alternative<ClipCommand::Announce>(c.value)) out.push_back("announce");
    }
    return out;
  }
};

// With both text formats offered the Unicode one wins although it is listed second; CF_TEXT is the
// fallback; an offer with neither queues no request at all.
TEST(TextClipboardBackend, PasteRequestPrefersUnicodeText) {
  Fixture f;
  struct Case {
    std::vector<ClipboardFormat> offered;
    std::vector<std::string> queued;
  };
  for (const Case& c : {
           Case{{ClipboardFormat(ClipboardFormatId::CF_TEXT), ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)},
                {"paste 13"}},
           Case{{ClipboardFormat(ClipboardFormatId::CF_TEXT)}, {"paste 1"}},
           Case{{ClipboardFormat(ClipboardFormatId::CF_DIB),
                 ClipboardFormat(ClipboardFormatId{49000}).with_name("HTML Format")},
                {}},
       }) {
    // One backend serves all the cases, which works because commands() empties the queue after
    // each.
    f.backend.on_remote_copy(c.offered);
    EXPECT_EQ(f.commands(), c.queued);
  }
}

// The text is read when the request arrives, not when the backend is built. A request made before
// any text is set still gets a response, and the format asked for does not change the text queued.
TEST(TextClipboardBackend, DataRequestsAreAnsweredWithTheCurrentLocalText) {
  Fixture f;
  f.backend.on_format_data_request(FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT});
  f.backend.on_format_data_request(FormatDataRequest{ClipboardFormatId::CF_TEXT});
  EXPECT_EQ(f.commands(), (std::vector<std::string>{"respond ", "respond "}));
  f.shared->local_clipboard.set("안녕하세요");
  f.backend.on_format_data_request(FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT});
  f.backend.on_request_format_list();
  EXPECT_EQ(f.commands(), (std::vector<std::string>{"respond 안녕하세요", "announce"}));
}

// A response does not say which format it holds, so the latest on_remote_copy decides how it is
// decoded. Five responses are delivered and three reach the callback: the error and the
// undecodable data are dropped silently.
TEST(TextClipboardBackend, DataResponseDecodedAsTheRequestedFormat) {
  Fixture f;
  f.backend.on_remote_copy(std::vector{ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)});
  f.backend.on_format_data_response(FormatDataResponse::new_unicode_string("서버 텍스트"));
  f.backend.on_format_data_response(FormatDataResponse::new_error());
  // The bytes are the little-endian units 0xD800 and 0x0041; a high surrogate must be followed by
  // a low one, so decoding fails.
  f.backend.on_format_data_response(FormatDataResponse::new_data({0x00, 0xD8, 0x41, 0x00}));  // lone surrogate
  f.backend.on_remote_copy(std::vector{ClipboardFormat(ClipboardFormatId::CF_TEXT)});
  // Reading stops at the NUL, so the 'x' after it must not show up.
  f.backend.on_format_data_response(FormatDataResponse::new_data({'p', 'l', 'a', 'i', 'n', 0, 'x'}));
  f.backend.on_format_data_response(FormatDataResponse::new_data({'c', 'a', 'f', 0xE9, 0}));  // 8-bit, not UTF-8
  EXPECT_EQ(g_pasted, (std::vector<std::string>{"서버 텍스트", "plain", "café"}));
}

TEST(TextClipboardBackend, Clock) {
  Fixture f;
  const std::uint64_t now = f.backend.now_ms();
  // A time in the future gives 0 instead of wrapping around to a huge unsigned value.
  EXPECT_EQ(f.backend.elapsed_ms(now + 60000), 0u);
  // elapsed_ms(0) reads the clock again, and a steady clock never runs backwards, so the result is
  // at least the earlier reading.
  EXPECT_GE(f.backend.elapsed_ms(0), now);
  EXPECT_EQ(f.backend.temporary_directory(), ".");
  EXPECT_TRUE(f.backend.client_capabilities().is_empty());
}

}  // namespace
