/*
 * Generates repeatable test payloads from a seed, using one small linear congruential generator
 * that steps a 32-bit state. Each function advances its own copy of the seed, so equal arguments
 * give equal bytes, and each returns exactly the size asked for.
 */
#include "sample_data.h"

#include <array>
#include <string_view>

namespace marlrdp_bulk::samples {

namespace {
std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, so they are dropped; the result
    // has 24 bits.
    return s >> 8;
}
}  // namespace

std::vector<std::uint8_t> text_like(std::size_t size, std::uint32_t seed) {
    static constexpr std::array<std::string_view, 16> words = {
        "remote ", "desktop ", "session ", "window ", "the ",  "of ",    "frame ",  "pointer ",
        "update ", "bitmap ",  "channel ", "glyph ",  "cache ", "order ", "server ", "client\r\n"};
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        auto w = words[next(seed) % words.size()];
        for (char c : w) {
            // The last word is cut short to hit the size exactly.
            if (out.size() == size) break;
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

std::vector<std::uint8_t> bitmap_like(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    const std::size_t row = 256;
    while (out.size() < size) {
        // A row can be repeated only once 256 bytes exist; until then no number is drawn for this
        // choice.
        if (out.size() >= row && next(seed) % 3 == 0) {
            // Fixed before the loop, since out.size() grows with every byte added.
            const std::size_t from = out.size() - row;
            for (std::size_t i = 0; i < row && out.size() < size; ++i) out.push_back(out[from + i]);
            continue;
        }
        // The generator fills the low 24 bits, so the fourth byte of each pixel is 0xFF.
        const std::uint32_t pixel = next(seed) | 0xFF000000u;
        const std::size_t run = 1 + next(seed) % 24;
        for (std::size_t r = 0; r < run && out.size() < size; ++r) {
            for (int b = 0; b < 4 && out.size() < size; ++b) out.push_back(static_cast<std::uint8_t>(pixel >> (8 * b)));
        }
    }
    return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(next(seed));
    return out;
}

}  // namespace marlrdp_bulk::samples
