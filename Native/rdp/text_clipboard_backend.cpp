/*
 * Moves plain text between the remote clipboard and the application. When the server announces a
 * copy, a supported text format is chosen, remembered and requested through the session's command
 * queue; the response is later decoded in that remembered format and handed to the callback. In
 * the other direction, a request from the server queues the shared local text as it is at that
 * moment. The shared state carries the queue, the local text and the muted flag that silences the
 * callback.
 */
#include "Native/rdp/text_clipboard_backend.h"

#include <algorithm>

#include "marlrdp-pdu/utf16.h"

namespace corvane_rdp {

namespace {

// The standard Windows clipboard format numbers for 8-bit and UTF-16 text.
constexpr std::uint32_t kCfText = 1;
constexpr std::uint32_t kCfUnicodeText = 13;

// Bytes up to the first NUL as text: UTF-8 when valid, else each byte as the character of that code.
std::string eight_bit_text(std::span<const std::uint8_t> bytes) {
  // Without a NUL, find gives the end and the whole data is the text.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::span<const std::uint8_t> text(bytes.begin(), end);
  if (marlrdp_pdu::utf16::is_valid_utf8(text)) return std::string(text.begin(), text.end());
  std::string out;
  for (const std::uint8_t b : text) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Codes 0x80 to 0xFF take two bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
      // 0xA9, which is "é".
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

TextClipboardBackend::TextClipboardBackend(std::shared_ptr<SessionShared> shared, SendPtr ctx,
                                           CvrClipboardCallback on_clipboard,
                                           std::chrono::steady_clock::time_point start)
    : shared_(std::move(shared)), ctx_(ctx), on_clipboard_(on_clipboard), start_(start) {}

std::string TextClipboardBackend::debug_text() const {
  return "TextClipboardBackend { tx: Sender { .. }, local: Mutex { .. }, ctx: " + ctx_.debug_text() +
         ", on_clipboard: " + (on_clipboard_ ? "Some(..)" : "None") + ", start: " +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count()) + " }";
}

void TextClipboardBackend::on_request_format_list() { send(ClipCommand{ClipCommand::Announce{}}); }

void TextClipboardBackend::on_remote_copy(std::span<const marlrdp_cliprdr::pdu::ClipboardFormat> formats) {
  auto offers = [&](std::uint32_t id) {
    return std::any_of(formats.begin(), formats.end(), [&](const auto& f) { return f.id.value == id; });
  };
  std::optional<std::uint32_t> format;
  if (offers(kCfUnicodeText))
    format = kCfUnicodeText;
  else if (offers(kCfText))
    format = kCfText;
  // Without a text format nothing is requested, and the remembered format stays as it was.
  if (!format) return;
  // Must be kept, because the response does not name its format.
  requested_format_ = *format;
  send(ClipCommand{ClipCommand::RequestPaste{*format}});
}

// The requested format is ignored: the command carries the text alone.
void TextClipboardBackend::on_format_data_request(marlrdp_cliprdr::pdu::FormatDataRequest) {
  send(ClipCommand{ClipCommand::Respond{shared_->local_clipboard.get()}});
}

std::optional<std::string> TextClipboardBackend::response_text(const marlrdp_cliprdr::pdu::FormatDataResponse& response,
                                                               std::uint32_t format) {
  if (response.is_error) return std::nullopt;
  if (format == kCfText) return eight_bit_text(response.data.view());
  auto text = response.to_unicode_string();
  if (!text) return std::nullopt;
  return std::move(*text);
}

void TextClipboardBackend::on_format_data_response(marlrdp_cliprdr::pdu::FormatDataResponse response) {
  const auto text = response_text(response, requested_format_);
  // An error or undecodable response is dropped without a report, and once muted is set the
  // callback is not called.
  if (!text || (shared_->muted.load())) return;
  on_clipboard_(ctx_.pointer, text->c_str());
}

std::uint64_t TextClipboardBackend::now_ms() {
  const auto since = std::chrono::steady_clock::now() - start_;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t TextClipboardBackend::elapsed_ms(std::uint64_t since) {
  const std::uint64_t now = now_ms();
  // Clamped at 0, since the unsigned subtraction would wrap for a time later than now.
  return since > now ? 0 : now - since;
}

}  // namespace corvane_rdp
