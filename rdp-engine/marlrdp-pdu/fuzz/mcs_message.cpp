// MCS domain PDUs inside X.224 Data TPDUs: decode, re-encode, decode again; and the
// Send Data Indication helper never reads outside the frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marlrdp_pdu::mcs::McsMessage;
    using marlrdp_pdu::x224::X224;
    const std::span<const std::uint8_t> bytes(data, size);
    marlrdp_core::ReadCursor src(bytes);
    auto first = X224<McsMessage>::decode(src);
    if (src.overrun()) std::abort();
    if (first) {
        auto encoded = marlrdp_core::encode_vec(*first);
        if (!encoded) std::abort();
        marlrdp_core::ReadCursor again(*encoded);
        auto second = X224<McsMessage>::decode(again);
        if (!second || !(second->pdu == first->pdu)) std::abort();
    }
    auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(bytes);
    if (ctx && (ctx->user_data.data() < data || ctx->user_data.data() + ctx->user_data.size() > data + size)) std::abort();
    return 0;
}
