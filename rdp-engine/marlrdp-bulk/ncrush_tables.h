// Code tables of the NCRUSH (RDP 6.0) bulk coder.
//
// Both Huffman codes are canonical: codes of equal length are consecutive in symbol order, shorter
// codes first, and go on the wire least-significant bit first (the bit-reversed canonical code).
// The code words below are derived from the length tables at compile time.
//
// The length-of-match lengths are MS-RDPEGDI 3.1.8.1.4.2 Table 4 and give its Table 5 code words.
// Of the literal/end-of-stream/copy-offset lengths only entries 0-220 are published; see below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlrdp_bulk::ncrush::tables {

inline constexpr std::size_t LEC_SYMBOLS = 294;  // 0-255 literals, 256 end of stream, 257-288 copy offsets,
                                                 // 289-292 offset cache, 293 unused
inline constexpr std::size_t LOM_SYMBOLS = 32;   // 0-29 length-of-match indexes, 30-31 unused
inline constexpr std::uint32_t LEC_LOOKAHEAD_BITS = 13;
inline constexpr std::uint32_t LOM_LOOKAHEAD_BITS = 9;

// Literal/end-of-stream/copy-offset code lengths. Entries 0-220 are MS-RDPEGDI 3.1.8.1.4.1 Table 1
// as published. Entries 221-293 are not from the published table: they are a reconstruction that
// keeps the code complete (Kraft sum exactly 1, longest code 13 bits), keeps the end-of-stream code
// word 0x17FF (13 bits) and the literal 0x00 code word 0x04 (6 bits, so exactly four 5-bit codes and
// none shorter), and leaves the copy-offset and offset-cache lengths (257-293) as first reconstructed.
// Microsoft's RDP 6.0 bulk walkthroughs title the table "for the 294" codes, where the current page
// counts the 293 that have a meaning (0-292): entry 293 is kept, with a code but no meaning, and
// the decoder refuses it.
// Sixteen entries a row, as the published table is read.
// clang-format off
inline constexpr std::array<std::uint8_t, LEC_SYMBOLS> HuffLengthLEC = {
     6,  6,  6,  7,  7,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,
     8,  8,  9,  8,  9,  9,  9,  9,  8,  8,  9,  9,  9,  9,  9,  9,
     8,  9,  9, 10,  9,  9,  9,  9,  9,  9,  9, 10,  9, 10, 10, 10,
     9,  9, 10,  9, 10,  9, 10,  9,  9,  9, 10, 10,  9, 10,  9,  9,
     8,  9,  9,  9,  9, 10, 10, 10,  9,  9, 10, 10, 10, 10, 10, 10,
     9,  9, 10, 10, 10, 10, 10, 10, 10,  9, 10, 10, 10, 10, 10, 10,
     8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
     9, 10, 10, 10, 10, 10, 10, 10,  9, 10, 10, 10, 10, 10, 10,  9,
     7,  9,  9, 10,  9, 10, 10, 10,  9, 10, 10, 10, 10, 10, 10, 10,
     9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 13, 10, 10, 10, 10,
    10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
     9, 10, 10, 10, 10, 10,  9, 10, 10, 10, 10, 10,  9, 10, 10, 10,
     9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
     9, 10, 10, 10, 10, 10, 10, 10,  9, 10, 10, 10, 10, 10, 10,  9,
     8, 10, 10, 10, 10, 10, 10,  9,  9, 10,  9,  9,  9, 10, 10,  8,
    13,  6,  7,  7,  6,  6,  6,  6,  5,  6,  6,  6,  5,  6,  5,  6,
     6,  6,  6,  6,  6,  6,  6,  6,  7,  7,  7,  6,  6,  6,  6,  8,
    13,  5,  7,  7,  6, 13,
};
// clang-format on

// MS-RDPEGDI 3.1.8.1.4.2 Table 4 (HuffLengthL).
inline constexpr std::array<std::uint8_t, LOM_SYMBOLS> HuffLengthLOM = {
    4, 2, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8, 8, 9, 9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
};

inline constexpr std::array<std::uint32_t, 32> CopyOffsetBitsLUT = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
};

inline constexpr std::array<std::uint32_t, 32> CopyOffsetBaseLUT = {
    1,    2,    3,    4,    5,    7,    9,    13,   17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537, 2049, 3073, 4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153,
};

inline constexpr std::array<std::uint32_t, 30> LOMBitsLUT = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 6, 6, 8, 8, 14, 14,
};

inline constexpr std::array<std::uint32_t, 30> LOMBaseLUT = {
    2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 14, 16,  18,  22,  26,  30,
    34, 42, 50, 58, 66, 82, 98, 114, 130, 194, 258, 514, 2, 2,
};

namespace detail {

template <std::size_t N>
constexpr std::array<std::uint16_t, N> canonical_lsb_first_codes(const std::array<std::uint8_t, N>& lengths) {
    std::array<std::uint32_t, 17> count{};
    for (auto l : lengths) ++count[l];
    count[0] = 0;
    std::array<std::uint32_t, 17> next{};
    std::uint32_t code = 0;
    for (std::size_t l = 1; l <= 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::array<std::uint16_t, N> out{};
    for (std::size_t s = 0; s < N; ++s) {
        const std::uint32_t l = lengths[s];
        if (l == 0) continue;
        const std::uint32_t c = next[l]++;
        std::uint32_t reversed = 0;
        for (std::uint32_t b = 0; b < l; ++b) reversed |= ((c >> b) & 1u) << (l - 1 - b);
        out[s] = static_cast<std::uint16_t>(reversed);
    }
    return out;
}

// Entry x: (code length << 12) | symbol of the code that equals the low code-length bits of x.
template <std::size_t Bits, std::size_t N>
constexpr std::array<std::uint16_t, (std::size_t{1} << Bits)> decoding_table(const std::array<std::uint8_t, N>& lengths,
                                                                             const std::array<std::uint16_t, N>& codes) {
    std::array<std::uint16_t, (std::size_t{1} << Bits)> out{};
    for (std::size_t s = 0; s < N; ++s) {
        const std::uint32_t l = lengths[s];
        for (std::uint32_t high = 0; high < (1u << (Bits - l)); ++high) {
            out[codes[s] | (high << l)] = static_cast<std::uint16_t>((l << 12) | s);
        }
    }
    return out;
}

}  // namespace detail

inline constexpr auto HuffCodeLEC = detail::canonical_lsb_first_codes(HuffLengthLEC);
inline constexpr auto HuffCodeLOM = detail::canonical_lsb_first_codes(HuffLengthLOM);

extern const std::array<std::uint16_t, 8192> HuffTableLEC;
extern const std::array<std::uint16_t, 512> HuffTableLOM;

}  // namespace marlrdp_bulk::ncrush::tables
