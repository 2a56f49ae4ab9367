// MCS Connect-Response with the GCC conference response and server blocks: decode, re-encode,
// decode again.
#include <cstdint>
#include <cstdlib>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marlrdp_pdu::mcs::ConnectResponse;
    marlrdp_core::ReadCursor src(data, size);
    auto first = ConnectResponse::decode(src);
    if (!first) return 0;
    if (src.overrun()) std::abort();
    auto encoded = marlrdp_core::encode_vec(*first);
    if (!encoded || encoded->size() != first->size()) std::abort();
    auto second = marlrdp_core::decode<ConnectResponse>(*encoded);
    if (!second || !(*second == *first)) std::abort();
    return 0;
}
