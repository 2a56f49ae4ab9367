// Splits a fuzz input into packets: [compression byte][length byte][length bytes]..., the last
// packet taking whatever is left. At most 64 packets per input keep every run short (a flushed
// XCRUSH packet clears 2 MB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlrdp_bulk::fuzzing {

template <typename F>
void for_each_packet(const std::uint8_t* data, std::size_t size, F&& f) {
    std::size_t pos = 0;
    for (int count = 0; count < 64 && pos + 2 <= size; ++count) {
        const std::uint8_t flags = data[pos];
        std::size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos || len == 0xFF) len = size - pos;
        f(flags, std::span<const std::uint8_t>(data + pos, len));
        pos += len;
    }
}

// Touches every byte of a result so that a view outside its buffer shows up under the sanitizer.
inline std::uint32_t touch(std::span<const std::uint8_t> view) {
    std::uint32_t sum = 0;
    for (auto b : view) sum = sum * 31 + b;
    return sum;
}

}  // namespace marlrdp_bulk::fuzzing
