/*
 * Puts a bit reader or writer at the start of a new buffer, clearing what an earlier one left.
 */
#include "marlrdp-bulk/bitstream.h"

#include <limits>

namespace marlrdp_bulk::bitstream {

void BitStreamReader::attach(std::span<const std::uint8_t> data) {
    data_ = data;
    pointer_ = 0;
    consumed_ = 0;
    mask_ = 0;
    length_bits_ = data.size() > std::numeric_limits<std::size_t>::max() / 8 ? std::numeric_limits<std::size_t>::max()
                                                                                : data.size() * 8;
    accumulator_ = load_be(0);
    prefetch_ = load_be(4);
}

void BitStreamWriter::attach(std::uint8_t* buffer, std::size_t capacity) {
    buffer_ = buffer;
    // A null buffer gets capacity zero, so stores are dropped while bits are still counted.
    capacity_ = buffer ? capacity : 0;
    pointer_ = 0;
    position_ = 0;
    offset_ = 0;
    accumulator_ = 0;
}

}  // namespace marlrdp_bulk::bitstream
