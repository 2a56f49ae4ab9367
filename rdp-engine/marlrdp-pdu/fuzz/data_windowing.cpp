// Windowing orders of an orders update: never crash; the fast-path body and its slow-path form
// (rebuilt as the active stage does) decode to the same orders or both fail.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-pdu/rdp/windowing/windowing.h"

using namespace marlrdp_pdu::rdp::windowing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto fast = try_decode_fast_path_windowing_orders(bytes);
    (void)try_decode_slow_path_windowing_orders(bytes);
    if (size < 2) return 0;

    std::vector<std::uint8_t> slow = {0, 0, 0, 0, bytes[0], bytes[1], 0, 0};
    slow.insert(slow.end(), bytes.begin() + 2, bytes.end());
    auto again = try_decode_slow_path_windowing_orders(slow);
    if (fast.has_value() != again.has_value()) std::abort();
    if (!fast) return 0;
    if (!(*fast == *again)) std::abort();
    for (const auto& order : *fast) {
        if (order.has_extended_window_fields() && !order.fields_present.intersects(EXTENDED_WINDOW_FIELDS)) std::abort();
    }
    return 0;
}
