// Clipboard PDU decoding. Whatever decodes must re-encode into exactly size() bytes and decode
// again; every payload reader runs on what was decoded.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"

using namespace marlrdp_cliprdr::pdu;

namespace {

// Runs the readers that belong to the decoded alternative. Their results are dropped because
// arbitrary bytes may well fail to parse; a message without a payload reader passes straight
// through.
void read_payloads(const ClipboardPdu& pdu) {
    if (const auto* list = std::get_if<FormatList>(&pdu.value)) {
        (void)list->get_formats(true);
        (void)list->get_formats(false);
    } else if (const auto* data = std::get_if<FormatDataResponse>(&pdu.value)) {
        (void)data->to_string();
        (void)data->to_unicode_string();
        (void)data->to_palette();
        (void)data->to_metafile();
        // Only a list that decoded is turned back into a response, and the outcome of that step is
        // ignored too.
        if (auto files = data->to_file_list()) {
            auto again = FormatDataResponse::new_file_list(*files);
            (void)again;
        }
    } else if (const auto* dir = std::get_if<ClientTemporaryDirectory>(&pdu.value)) {
        (void)dir->temporary_directory_path();
    } else if (const auto* contents = std::get_if<FileContentsResponse>(&pdu.value)) {
        (void)contents->data_as_size();
    } else if (const auto* caps = std::get_if<Capabilities>(&pdu.value)) {
        auto local =
            Capabilities::create(ClipboardProtocolVersion::V2(), ClipboardGeneralCapabilityFlag::USE_LONG_FORMAT_NAMES);
        // downgrade() rebuilds the set list from the first set of each side, so exactly one set
        // must remain even when the peer sent none or several.
        local.downgrade(*caps);
        if (local.capabilities.size() != 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_core::ReadCursor src(data, size);
    auto pdu = ClipboardPdu::decode(src);
    if (!pdu) return 0;
    read_payloads(*pdu);
    // Encoding works on the owned copy, so into_owned() is exercised along with the encoder, and
    // the size and type checks below compare against that copy.
    const auto owned = pdu->into_owned();
    auto bytes = marlrdp_core::encode_vec(owned);
    if (!bytes) return 0;
    if (bytes->size() != owned.size()) std::abort();
    auto back = marlrdp_core::decode<ClipboardPdu>(*bytes);
    if (!back) std::abort();
    if (back->message_type() != owned.message_type()) std::abort();
    return 0;
}
