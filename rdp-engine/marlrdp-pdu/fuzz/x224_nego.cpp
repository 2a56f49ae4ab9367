// X.224 frames with raw data, connection requests and confirms: decode, re-encode, decode again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/nego.h"
#include "marlrdp-pdu/x224.h"

namespace {

// Decodes T inside an X.224 frame, encodes it and decodes the result. With must_encode false the
// encoder may refuse the value, which ends the check quietly; a wrong size or a changed value
// still aborts.
template <typename T>
void round_trip(std::span<const std::uint8_t> bytes, bool must_encode = true) {
    marlrdp_core::ReadCursor src(bytes);
    auto first = marlrdp_pdu::x224::X224<T>::decode(src);
    if (!first) return;
    if (src.overrun()) std::abort();
    auto encoded = marlrdp_core::encode_vec(*first);
    if (!encoded) {
        if (must_encode) std::abort();
        return;
    }
    if (encoded->size() != first->size()) std::abort();
    marlrdp_core::ReadCursor again(*encoded);
    auto second = marlrdp_pdu::x224::X224<T>::decode(again);
    // Only the inner PDUs are compared, so T needs an equality operator but the X224 wrapper does
    // not.
    if (!second || !(second->pdu == first->pdu)) std::abort();
}

}  // namespace

// Each call starts again at the first byte, so one input is tried as all four payload types.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    round_trip<marlrdp_pdu::x224::X224Data>(bytes);
    round_trip<marlrdp_pdu::nego::ConnectionRequest>(bytes);
    // Received tokens may exceed what the encoder sends (238 bytes).
    round_trip<marlrdp_pdu::nego::ConnectionRequestWithOpaqueRoutingToken>(bytes, false);
    round_trip<marlrdp_pdu::nego::ConnectionConfirm>(bytes);
    return 0;
}
