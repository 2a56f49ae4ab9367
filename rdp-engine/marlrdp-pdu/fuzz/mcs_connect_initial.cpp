// MCS Connect-Initial with the Conference Create Request and the client blocks: decode,
// re-encode, and check that a second round gives the same bytes (the first round may cut
// over-long names).
#include <cstdint>
#include <cstdlib>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marlrdp_pdu::mcs::ConnectInitial;
    marlrdp_core::ReadCursor src(data, size);
    auto first = ConnectInitial::decode(src);
    if (!first) return 0;
    if (src.overrun()) std::abort();
    auto e1 = marlrdp_core::encode_vec(*first);
    if (!e1) std::abort();
    auto second = marlrdp_core::decode<ConnectInitial>(*e1);
    if (!second) std::abort();
    auto e2 = marlrdp_core::encode_vec(*second);
    if (!e2 || *e2 != *e1) std::abort();
    return 0;
}
