// Share Control / Share Data decoding and the I/O-channel split: never crash, and whatever decodes
// and can be written again has the size it claims.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/fast_path.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/io_channel.h"

using namespace marlrdp_pdu::rdp;

// Tries the same bytes as a Share Control PDU, as a Share Data PDU and as I/O-channel data. The
// last two run even when the first fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto ctl = headers::decode_share_control(1, 2, bytes);
    if (ctl) {
        (void)headers::describe_unexpected_share_control_pdu(ctl->pdu);
        // The decode result is not itself encodable here, so a header is rebuilt from its PDU,
        // source and share id before the size is compared.
        headers::ShareControlHeader h{ctl->pdu, ctl->pdu_source, ctl->share_id};
        if (auto out = marlrdp_core::encode_vec(h)) {
            if (out->size() != h.size()) std::abort();
        }
        // Update and pointer bodies are still raw bytes at this level, so they are passed on to
        // the slow-path decoders, whose results are ignored.
        if (const auto* d = ctl->pdu.get_if<headers::ShareDataHeader>()) {
            if (const auto* u = d->share_data_pdu.get_if<headers::ShareDataPdu::Update>()) {
                (void)marlrdp_pdu::fast_path::read_graphics_update_type(u->bytes);
                (void)marlrdp_pdu::fast_path::decode_slow_path_bitmap(u->bytes);
            }
            if (const auto* p = d->share_data_pdu.get_if<headers::ShareDataPdu::Pointer>()) {
                (void)marlrdp_pdu::fast_path::decode_slow_path_pointer(p->bytes);
            }
        }
    }
    (void)headers::decode_share_data(1, 2, bytes);
    (void)io_channel::decode_io_channel(bytes);
    return 0;
}
