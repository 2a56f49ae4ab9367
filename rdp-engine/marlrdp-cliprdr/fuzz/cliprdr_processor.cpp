// The clipboard processor fed a series of messages (each a 2-byte length and that many bytes)
// with a backend that offers every capability, interleaved with host commands chosen by the
// input. Whatever it returns must encode into exactly its size.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "marlrdp-cliprdr/cliprdr.h"

using namespace marlrdp_cliprdr;
using namespace marlrdp_cliprdr::pdu;

namespace {

// A host that ignores what it is told, so host commands come only from the fuzz loop. The clock is
// its only state.
class NullBackend final : public CliprdrBackend {
public:
    std::string_view temporary_directory() override { return "."; }
    ClipboardGeneralCapabilityFlags client_capabilities() override {
        // 0x3E is 0x02 + 0x04 + 0x08 + 0x10 + 0x20, one bit for each general capability flag.
        return ClipboardGeneralCapabilityFlags::from_bits(0x3E);
    }
    void on_ready() override {}
    void on_request_format_list() override {}
    void on_process_negotiated_capabilities(ClipboardGeneralCapabilityFlags) override {}
    void on_remote_copy(std::span<const ClipboardFormat>) override {}
    void on_format_data_request(FormatDataRequest) override {}
    void on_format_data_response(FormatDataResponse r) override { (void)r.to_unicode_string(); }
    void on_file_contents_request(FileContentsRequest) override {}
    void on_file_contents_response(FileContentsResponse) override {}
    // Each reading moves the clock on by 7919 ms, so time passes without waiting: eight readings
    // add 63352 ms, more than 60 s.
    std::uint64_t now_ms() override { return now += 7919; }
    std::uint64_t elapsed_ms(std::uint64_t t) override { return now >= t ? now - t : 0; }
    std::uint64_t now = 0;
};

void check(const std::vector<marlrdp_svc::SvcMessage>& messages) {
    for (const auto& m : messages) {
        auto bytes = m.encode_unframed_pdu();
        if (!bytes || bytes->size() != m.pdu().size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    auto clip = CliprdrClient::with_all_config(std::make_unique<NullBackend>(), 60s, 7200s, 60s);
    std::size_t pos = 0;
    int rounds = 0;
    // A round needs three bytes, a command and a little-endian length. The cap of 32 rounds bounds
    // the work done for one input.
    while (pos + 3 <= size && rounds++ < 32) {
        const std::uint8_t command = data[pos];
        const std::size_t len = std::size_t{data[pos + 1]} | (std::size_t{data[pos + 2]} << 8);
        pos += 3;
        // A length beyond the input is cut to what is left: 500 with 10 bytes remaining feeds 10
        // and ends the loop.
        const std::size_t n = len <= size - pos ? len : size - pos;
        // An error from process() is accepted and the same client goes on, so later messages also
        // meet the state left by a rejected one.
        if (auto r = clip->process(std::span<const std::uint8_t>(data + pos, n))) check(*r);
        pos += n;
        const ClipboardFormatId format{command};
        // The command byte doubles as the format id: 9 gives 9 % 8 = 1, a copy offering format 9.
        // Remainders 0, 6 and 7 issue no host command.
        switch (command % 8) {
            case 1:
                if (auto r = clip->initiate_copy({ClipboardFormat(format).with_name("FileGroupDescriptorW")}))
                    check(r->messages);
                break;
            case 2:
                if (auto r = clip->initiate_paste(format)) check(r->messages);
                break;
            case 3:
                if (auto r = clip->submit_format_data(FormatDataResponse::new_unicode_string("x"))) check(r->messages);
                break;
            case 4:
                clip->offer_local_files({FileDescriptor{}}, format, ClipboardFormatId{1});
                break;
            case 5:
                if (auto r =
                        clip->request_file_contents(FileContentsRequest{command, 0, FileContentsFlag::RANGE, 0, 16, 1}))
                    check(r->messages);
                break;
            default:
                break;
        }
    }
    return 0;
}
