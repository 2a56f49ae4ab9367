// Preconnection PDU: decode, re-encode, decode again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/pcb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marlrdp_pdu::pcb::PreconnectionBlob;
    marlrdp_core::ReadCursor src(data, size);
    auto first = PreconnectionBlob::decode(src);
    if (!first) return 0;
    // Checked after a successful decode, to catch a reader that ran past the input and still
    // returned a value.
    if (src.overrun()) std::abort();
    auto encoded = marlrdp_core::encode_vec(*first);
    if (!encoded) {
        // Version 1 with a payload decodes but is never sent.
        if (!(first->version == 1 && first->payload)) std::abort();
        return 0;
    }
    // Values are compared rather than bytes, so input left over after the blob does not matter.
    auto second = marlrdp_core::decode<PreconnectionBlob>(*encoded);
    if (!second || !(*second == *first)) std::abort();
    return 0;
}
