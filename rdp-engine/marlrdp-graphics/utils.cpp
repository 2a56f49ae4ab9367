/*
 * Cuts bit ranges off the front of a cursor without copying; try_split_to only adds a length check
 * before split_to.
 */
#include "marlrdp-graphics/utils.h"

#include <algorithm>

namespace marlrdp_graphics::utils {

BitSlice Bits::split_to(std::size_t at) {
    at = std::min(at, len_);
    BitSlice out{bytes_.subspan(pos_), start_bit_, at};
    // From start bit 6, taking 5 bits gives 11: one byte forward, start bit 3.
    const std::size_t bits = start_bit_ + at;
    pos_ = std::min(pos_ + bits / 8, bytes_.size());
    start_bit_ = bits % 8;
    len_ -= at;
    bit_phase_ = (bit_phase_ + at) % 8;
    return out;
}

std::optional<BitSlice> Bits::try_split_to(std::size_t at) {
    if (at > len_) return std::nullopt;
    return split_to(at);
}

}  // namespace marlrdp_graphics::utils
