// Demand Active / Confirm Active bodies and single capability sets: never crash; a decoded value
// encodes to exactly its size and decodes again to the same value.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/rdp/capability_sets.h"

using namespace marlrdp_pdu::rdp::capability_sets;

namespace {
template <typename T>
void round_trip(const T& value) {
    auto out = marlrdp_core::encode_vec(value);
    if (!out) return;
    if (out->size() != value.size()) std::abort();
    marlrdp_core::ReadCursor src(*out);
    auto again = T::decode(src);
    if (!again) std::abort();
    // A second pass is stable (the first may normalise fields such as the protocol version).
    auto out2 = marlrdp_core::encode_vec(*again);
    if (!out2 || *out2 != *out) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto pdu = ServerDemandActive::decode(src)) round_trip(*pdu);
    }
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto pdu = ClientConfirmActive::decode(src)) round_trip(*pdu);
    }
    {
        marlrdp_core::ReadCursor src(bytes);
        while (src.remaining() > 0) {
            auto set = CapabilitySet::decode(src);
            if (!set) break;
            round_trip(*set);
        }
    }
    return 0;
}
