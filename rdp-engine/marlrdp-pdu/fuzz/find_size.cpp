// Frame-length detection: never reads past four bytes, and the hints agree with find_size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-pdu/find_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto r = marlrdp_pdu::find_size(bytes);
    // The cap matters because first(4) on a shorter span is undefined behaviour.
    const auto first4 = bytes.first(size < 4 ? size : 4);
    auto r4 = marlrdp_pdu::find_size(first4);
    if (r.has_value() != r4.has_value()) std::abort();
    // Equal results for the full input and its prefix show that bytes after the fourth have no
    // influence.
    if (r && *r != *r4) std::abort();
    auto h = marlrdp_pdu::RDP_HINT.find_size(bytes);
    if (h.has_value() != r.has_value()) std::abort();
    if (r && *r) {
        if (!*h || (*h)->length != (*r)->length || !(*h)->matches) std::abort();
        // Two is the smallest length find_size accepts, for a short-form fast-path header.
        if ((*r)->length < 2) std::abort();
    }
    return 0;
}
