/*
 * Hashes a whole message in one call: the full 64-byte blocks are folded into a four-word state,
 * then a padded tail of one or two blocks. The state is local to the call, so nothing carries over
 * between messages. Working buffers are wiped because ntowfv2 passes the password through here.
 */
#include "marlrdp-ntlm/md4.h"

#include <cstring>

#include "marlrdp-ntlm/crypto.h"

namespace marlrdp_ntlm {
namespace {

// s must be 1 to 31, since a shift by 32 is undefined; the tables below stay within 3 to 19.
constexpr std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

void block(std::uint32_t state[4], const std::uint8_t* p) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 | std::uint32_t{p[4 * i + 2]} << 16 |
               std::uint32_t{p[4 * i + 3]} << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static constexpr int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        // The roles of a, b, c and d rotate after each step, so one line serves the round; after
        // 16 steps they are back in place.
        const std::uint32_t t = rotl(a + f(b, c, d) + x[i], r1[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static constexpr int r2[4] = {3, 5, 9, 13};
    static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = rotl(a + g(b, c, d) + x[o2[i]] + 0x5A827999u, r2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static constexpr int r3[4] = {3, 9, 11, 15};
    // The word order is the 4-bit index reversed: step 1 (0001) reads word 8 (1000).
    static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = rotl(a + h(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    crypto::cleanse(x, sizeof x);
}

}  // namespace

std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> message) {
    std::uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const std::size_t full = message.size() / 64;
    for (std::size_t i = 0; i < full; ++i) block(state, message.data() + 64 * i);

    // The tail, the 0x80 marker, zero padding and the bit length (little-endian) in one or two blocks.
    std::uint8_t tail[128] = {};
    const std::size_t rest = message.size() % 64;
    if (rest) std::memcpy(tail, message.data() + 64 * full, rest);
    tail[rest] = 0x80;
    // With 55 bytes left, the marker takes byte 55 and the length bytes 56 to 63; with 56 left,
    // the length no longer fits and a second block is needed.
    const std::size_t tail_len = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    block(state, tail);
    if (tail_len == 128) block(state, tail + 64);
    crypto::cleanse(tail, sizeof tail);

    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    crypto::cleanse(state, sizeof state);
    return out;
}

}  // namespace marlrdp_ntlm
