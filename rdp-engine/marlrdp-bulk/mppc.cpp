/*
 * Codes packets as literals and back-references into a history that sender and receiver keep in
 * step. compress adds the packet to its history, finds earlier byte triples through a hash table
 * and writes tokens with the helpers below; decompress reads the same tokens and rebuilds the
 * bytes in its own history. Both sides need the same level, and packets must be decoded in sending
 * order with their flags, which tell the receiver when the history restarts.
 */
#include "marlrdp-bulk/mppc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "marlrdp-bulk/bitstream.h"
#include "marlrdp-bulk/flags.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::mppc {

namespace {

constexpr std::array<std::uint32_t, 256> make_hash_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t x = 0; x < 256; ++x) t[x] = x * 0x9CCF93u;
    return t;
}
constexpr auto HASH_TABLE = make_hash_table();

void write_literal(bitstream::BitStreamWriter& bs, std::uint8_t b) {
    if (b < 0x80) {
        bs.write_bits(b, 8);
    } else {
        // Values from 0x80 up lose their top bit and gain the prefix 10: 0xC1 becomes the nine
        // bits 101000001.
        bs.write_bits(0x100u | (b & 0x7Fu), 9);
    }
}

// The prefix tells the receiver which range the offset is in and so how many bits follow, counted
// from the start of that range. At level 1, offset 100 is written as 11110, then 100 - 64 = 36 in
// eight bits.
void write_offset(bitstream::BitStreamWriter& bs, std::uint32_t level, std::uint32_t offset) {
    if (level == 0) {
        if (offset < 64) {
            bs.write_bits((0x0Fu << 6) | offset, 10);
        } else if (offset < 320) {
            bs.write_bits((0x0Eu << 8) | (offset - 64), 12);
        } else {
            bs.write_bits((0x06u << 13) | (offset - 320), 16);
        }
    } else {
        if (offset < 64) {
            bs.write_bits((0x1Fu << 6) | offset, 11);
        } else if (offset < 320) {
            bs.write_bits((0x1Eu << 8) | (offset - 64), 13);
        } else if (offset < 2368) {
            bs.write_bits((0x0Eu << 11) | (offset - 320), 15);
        } else {
            bs.write_bits((0x06u << 16) | (offset - 2368), 19);
        }
    }
}

void write_length(bitstream::BitStreamWriter& bs, std::uint32_t length) {
    if (length == 3) {
        bs.write_bits(0, 1);
        return;
    }
    // A length of 4 or more is written as k-1 ones, a zero and its low k bits: for 10, k is 3 and
    // the bits are 110 010.
    const std::uint32_t k = 31u - static_cast<std::uint32_t>(std::countl_zero(length));  // 2^k <= length
    const std::uint32_t prefix = (std::uint32_t{1} << (k - 1)) - 1;                     // k-1 ones
    bs.write_bits((prefix << (k + 1)) | (length - (std::uint32_t{1} << k)), 2 * k);
}

}  // namespace

MppcContext::MppcContext(std::uint32_t level)
    : history_(std::make_unique<std::uint8_t[]>(HISTORY_BUFFER_SIZE)),
      match_table_(std::make_unique<std::uint16_t[]>(MATCH_TABLE_SIZE)) {
    set_level(level);
}

void MppcContext::set_level(std::uint32_t level) {
    // Both window sizes are powers of two, which the mask needs. The history and packet_offset_
    // are left alone.
    level_ = level == 0 ? 0 : 1;
    history_size_ = level_ == 0 ? 8192 : 65536;
    history_mask_ = history_size_ - 1;
}

void MppcContext::reset(bool flush) {
    std::memset(history_.get(), 0, HISTORY_BUFFER_SIZE);
    std::memset(match_table_.get(), 0, MATCH_TABLE_SIZE * sizeof(std::uint16_t));
    history_end_ = 0;
    // Window size plus one is a marker that no real offset reaches; compress sees it and sends
    // FLUSHED.
    packet_offset_ = flush ? history_size_ + 1 : 0;
}

marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> MppcContext::decompress(
    std::span<const std::uint8_t> data, std::uint32_t flags) {
    if (flags & PACKET_AT_FRONT) {
        history_end_ = 0;
        packet_offset_ = 0;
    }
    if (flags & PACKET_FLUSHED) {
        history_end_ = 0;
        packet_offset_ = 0;
        std::memset(history_.get(), 0, history_size_);
    }
    if (!(flags & PACKET_COMPRESSED)) return data;

    std::uint8_t* const hist = history_.get();
    const std::size_t size = history_size_;
    const std::size_t mask = history_mask_;
    const bool rdp5 = level_ != 0;

    bitstream::BitStreamReader bs(data);
    const std::size_t start = history_end_;
    std::size_t pos = start;


    // The shortest token is an 8-bit literal, so fewer than 8 bits left are padding of the last
    // byte.
    while (bs.remaining_length() >= 8) {
        if (pos > size - 1) return std::unexpected(BulkError::history_overflow());
        const std::uint32_t acc = bs.accumulator();
        if ((acc & 0x80000000u) == 0) {
            hist[pos++] = static_cast<std::uint8_t>(acc >> 24);
            bs.shift(8);
            continue;
        }
        if ((acc & 0xC0000000u) == 0x80000000u) {
            hist[pos++] = static_cast<std::uint8_t>(0x80u | ((acc >> 23) & 0x7Fu));
            bs.shift(9);
            continue;
        }

        std::uint32_t offset;
        if (rdp5) {
            if ((acc & 0xF8000000u) == 0xF8000000u) {
                offset = (acc >> 21) & 0x3Fu;
                bs.shift(11);
            } else if ((acc & 0xF8000000u) == 0xF0000000u) {
                offset = ((acc >> 19) & 0xFFu) + 64;
                bs.shift(13);
            } else if ((acc & 0xF0000000u) == 0xE0000000u) {
                offset = ((acc >> 17) & 0x7FFu) + 320;
                bs.shift(15);
            } else {
                offset = ((acc >> 13) & 0xFFFFu) + 2368;
                bs.shift(19);
            }
        } else {
            if ((acc & 0xF0000000u) == 0xF0000000u) {
                offset = (acc >> 22) & 0x3Fu;
                bs.shift(10);
            } else if ((acc & 0xF0000000u) == 0xE0000000u) {
                offset = ((acc >> 20) & 0xFFu) + 64;
                bs.shift(12);
            } else {
                offset = ((acc >> 16) & 0x1FFFu) + 320;
                bs.shift(16);
            }
        }

        const std::uint32_t lacc = bs.accumulator();
        std::uint32_t length;
        if ((lacc & 0x80000000u) == 0) {
            length = 3;
            bs.shift(1);
        } else {
            const std::uint32_t ones = static_cast<std::uint32_t>(std::countl_one(lacc));
            const std::uint32_t k = ones + 1;
            // Caps the length at 65535 or 8191, below the window size, and keeps 2k within the 32
            // bits at hand.
            if (k > 15 || (!rdp5 && k > 12)) {
                return std::unexpected(BulkError::invalid("invalid LengthOfMatch encoding"));
            }
            // k-1 ones, a zero, then k bits: 2k bits in all (at most 30).
            length = (std::uint32_t{1} << k) + ((lacc >> (32 - 2 * k)) & ((std::uint32_t{1} << k) - 1));
            bs.shift(2 * k);
        }

        if (pos + length - 1 > size - 1) return std::unexpected(BulkError::history_overflow());

        std::size_t src = (pos - offset) & mask;
        // A match longer than its offset repeats bytes it has just written: offset 3 and length 6
        // append ABCABC after ABC. That needs the byte-by-byte copy, as does a source that wraps
        // round the window.
        if (offset >= length && src + length <= size) {
            std::memmove(hist + pos, hist + src, length);
        } else {
            for (std::uint32_t n = 0; n < length; ++n) {
                hist[pos + n] = hist[src];
                src = (src + 1) & mask;
            }
        }
        pos += length;
    }

    // Moved only on success; a failed packet leaves the end where the packet began.
    history_end_ = pos;
    return std::span<const std::uint8_t>(hist + start, pos - start);
}

std::pair<std::size_t, std::uint32_t> MppcContext::compress(std::span<const std::uint8_t> src, std::uint8_t* dst,
                                                            std::size_t capacity) {
    std::uint8_t* const hist = history_.get();
    std::uint16_t* const table = match_table_.get();
    const std::size_t n = src.size();
    const std::size_t size = history_size_;

    // The packet goes out as it is and both histories start empty: FLUSHED clears the receiver's,
    // and the marker in packet_offset_ makes the next compressed packet begin at the front.
    auto give_up = [&]() -> std::pair<std::size_t, std::uint32_t> {
        std::memset(hist, 0, HISTORY_BUFFER_SIZE);
        std::memset(table, 0, MATCH_TABLE_SIZE * sizeof(std::uint16_t));
        packet_offset_ = size + 1;
        history_end_ = 0;
        return {n, level_ | PACKET_FLUSHED};
    };

    // A packet that cannot fit the window even from its start goes out uncompressed (a longer
    // one would leave the history the peer keeps).
    if (n + 3 >= size) return give_up();

    std::size_t i = packet_offset_;
    std::uint32_t flags = PACKET_COMPRESSED;
    bool flushed = false;
    // A packet that would end too near the window's end goes to the front: in a window of 8192,
    // 200 bytes at 8000 reach 8200, past the limit of 8188. Without a flush the older bytes stay
    // matchable.
    if (i == 0 || n + i >= size - 3) {
        flags = PACKET_COMPRESSED | PACKET_AT_FRONT;
        flushed = i == size + 1;
        i = 0;
    }

    const std::size_t budget = std::min(n, capacity);
    auto result_flags = [&]() { return flags | level_ | (flushed ? PACKET_FLUSHED : 0u); };
    if (budget == 0) {
        history_end_ = i;
        packet_offset_ = i;
        return {0, result_flags()};
    }

    bitstream::BitStreamWriter bs(dst, budget);
    // Keeps the output at least one byte shorter than the packet. The extra is the worst case for
    // the next token on top of 7 bits already pending: 2 bytes for a 9-bit literal, 7 for a match
    // of up to 19 + 30 bits.
    auto over_budget = [&](std::size_t extra) { return bs.bits_written() / 8 + extra > budget - 1; };

    std::size_t j = 0;
    while (j + 3 < n) {
        const std::uint8_t f = src[j];
        const std::uint8_t s1 = src[j + 1];
        const std::uint8_t s2 = src[j + 2];
        // Stored before the comparison, since a candidate two back has this as its third byte.
        hist[i] = f;
        const std::uint32_t h = (((HASH_TABLE[s2] << 16) + (HASH_TABLE[s1] << 8) + HASH_TABLE[f]) >> 12) & 0x7FFFu;
        const std::size_t m = table[h];
        // Positions are stored plus one, so zero means an empty slot.
        if (m != i) table[h] = static_cast<std::uint16_t>(i + 1);
        if (i >= history_end_) history_end_ = i + 1;

        // Different triples can share a slot, so the bytes themselves are compared.
        const bool match = m != 0 && m != i && m != i + 1 && m < history_end_ && m + 1 < HISTORY_BUFFER_SIZE &&
                           hist[m - 1] == f && hist[m] == s1 && hist[m + 1] == s2;
        if (!match) {
            if (over_budget(2)) return give_up();
            write_literal(bs, f);
            j += 1;
            i += 1;
            continue;
        }

        hist[i + 1] = s1;
        hist[i + 2] = s2;
        std::size_t length = 3;
        while (j + length < n - 1 && m - 1 + length <= history_end_ && m - 1 + length < HISTORY_BUFFER_SIZE &&
               src[j + length] == hist[m - 1 + length]) {
            hist[i + length] = src[j + length];
            ++length;
        }
        if (over_budget(7)) return give_up();
        // After a restart at the front the match may lie ahead of i in older bytes, and the mask
        // wraps the distance: window 8192, i 0 and m 101 give 8092, which the receiver turns back
        // into position 100.
        const std::uint32_t offset = static_cast<std::uint32_t>((size - 1) & (i + 1 - m));
        write_offset(bs, level_, offset);
        write_length(bs, static_cast<std::uint32_t>(length));
        j += length;
        i += length;
    }

    while (j < n) {
        if (over_budget(2)) return give_up();
        write_literal(bs, src[j]);
        hist[i++] = src[j++];
    }

    bs.flush();
    const std::size_t out_size = bs.bytes_written();
    // Also lowers an end left high by a restart at the front, so the older bytes beyond i are no
    // longer matched.
    history_end_ = i;
    packet_offset_ = i;
    return {out_size, result_flags()};
}

}  // namespace marlrdp_bulk::mppc
