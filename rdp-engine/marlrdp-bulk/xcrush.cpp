/*
 * Compresses and expands packets in two stages around one long history buffer. compress copies the
 * packet into the history, cuts it into chunks, looks up earlier chunks with the same signature,
 * turns the matches into a block of references and literals, then passes that through MPPC and
 * puts two flag bytes in front. decompress undoes the stages in reverse and rebuilds the same
 * bytes at the same history offset. Both ends must therefore handle the same packets in the same
 * order. The two directions share history_ and history_offset_, so a context can serve only one
 * direction of a stream.
 */
#include "marlrdp-bulk/xcrush.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::xcrush {

namespace {

constexpr std::uint8_t L1_COMPRESSED = 0x01;
constexpr std::uint8_t L1_NOT_COMPRESSED = 0x02;
constexpr std::uint8_t L1_PACKET_AT_FRONT = 0x04;
constexpr std::uint8_t L1_INNER_COMPRESSION = 0x10;
// Limits a packet so that chunk sizes, match lengths and packet-relative offsets fit the 16-bit
// fields they are stored in.
constexpr std::size_t MAX_SOURCE = 16384;
// Worst case of a level-1 block: the 2-byte count, 1000 match entries of 8 bytes and a full packet
// of literals, 2 + 8000 + 16384 = 24386 bytes.
constexpr std::size_t BLOCK_CAPACITY = 2 + 8 * XCrushContext::MATCH_CAPACITY + MAX_SOURCE;

// Assembled byte by byte in little-endian order, so p needs no alignment and the host's byte order
// does not matter.
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void store_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void store_u32(std::uint8_t* p, std::uint32_t v) {
    store_u16(p, v);
    store_u16(p + 2, v >> 16);
}

// Copy in increasing order, as if byte by byte: a source shortly before the destination repeats
// itself with the period dst - src.
void copy_forward(std::uint8_t* hist, std::size_t dst, std::size_t src, std::size_t length) {
    // With separate ranges, or a source at or after the destination, a forward byte copy never
    // reads a byte it has already written, so memmove gives the same result. A zero length always
    // ends here too.
    if (src + length <= dst || src >= dst) {
        std::memmove(hist + dst, hist + src, length);
        return;
    }
    // Each piece is at most one period long, so its source and destination never overlap, and its
    // source was completed by the piece before. With src 7, dst 10 and length 8 the period is 3
    // and the pieces are 3, 3 and 2 bytes.
    const std::size_t period = dst - src;
    for (std::size_t done = 0; done < length; done += period) {
        std::memcpy(hist + dst + done, hist + src + done, std::min(period, length - done));
    }
}

}  // namespace

// next_chunks_ has one slot for every 16-bit seed, so a seed can index it without a range check.
// The buffers are sized here once and never grow; the counters beside them say how much is in use.
XCrushContext::XCrushContext()
    : level2_(1),
      history_(std::make_unique<std::uint8_t[]>(HISTORY_SIZE)),
      signatures_(SIGNATURE_CAPACITY),
      chunks_(CHUNK_COUNT),
      next_chunks_(65536),
      found_matches_(MATCH_CAPACITY),
      optimized_matches_(MATCH_CAPACITY),
      block_(BLOCK_CAPACITY) {}

// Forgets every chunk, so that no later match can refer to data from before the reset. The history
// bytes themselves stay, but nothing points to them any more. Index 0 means "no chunk" in both
// chunk tables, which is why zeroing empties them and numbering restarts at 1.
void XCrushContext::reset(bool flush) {
    std::memset(static_cast<void*>(signatures_.data()), 0, signatures_.size() * sizeof(XCrushSignature));
    signature_count_ = 0;
    std::memset(static_cast<void*>(chunks_.data()), 0, chunks_.size() * sizeof(XCrushChunk));
    std::memset(next_chunks_.data(), 0, next_chunks_.size() * sizeof(std::uint16_t));
    std::memset(static_cast<void*>(found_matches_.data()), 0, found_matches_.size() * sizeof(XCrushMatchInfo));
    std::memset(static_cast<void*>(optimized_matches_.data()), 0, optimized_matches_.size() * sizeof(XCrushMatchInfo));
    found_count_ = 0;
    optimized_count_ = 0;
    pending_flags_ = 0;
    chunk_head_ = chunk_tail_ = 1;
    // An offset past the end makes the next compress_level1 fail its room check, start at offset 0
    // and set L1_PACKET_AT_FRONT, which brings the receiver back to the front as well.
    history_offset_ = flush ? HISTORY_SIZE + 1 : 0;
    level2_.reset(flush);
}

marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> XCrushContext::decompress(
    std::span<const std::uint8_t> data, std::uint32_t flags) {
    // The flush is handled before the compression test, so it also takes effect on a packet that
    // is not compressed.
    if (flags & PACKET_FLUSHED) {
        std::memset(history_.get(), 0, HISTORY_SIZE);
        history_offset_ = 0;
    }
    // Such a packet never enters the history; compress matches this by resetting itself whenever
    // it reports a packet as uncompressed.
    if (!(flags & PACKET_COMPRESSED)) return data;
    if (data.size() < 2) return std::unexpected(BulkError::invalid("XCRUSH: input too short for L1/L2 flags"));

    const std::uint8_t l1_flags = data[0];
    const std::uint8_t l2_flags = data[1];
    std::span<const std::uint8_t> l1 = data.subspan(2);
    if (l2_flags & PACKET_COMPRESSED) {
        // The level-2 output lives in the MPPC history, which nothing touches until the next packet.
        auto out = level2_.decompress(l1, l2_flags);
        if (!out) return std::unexpected(out.error());
        l1 = *out;
    }
    return decompress_level1(l1, l1_flags);
}

// Appends the packet to the history at history_offset_ and returns the bytes added. The offset
// moves forward only on success, so a rejected packet may leave bytes behind in the buffer but
// does not count them as received.
marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> XCrushContext::decompress_level1(
    std::span<const std::uint8_t> data, std::uint8_t l1_flags) {
    const std::size_t L = data.size();
    const std::size_t S = HISTORY_SIZE;
    std::uint8_t* const hist = history_.get();

    if (L == 0) return std::unexpected(BulkError::invalid("XCRUSH L1: empty input"));
    if (l1_flags & L1_PACKET_AT_FRONT) history_offset_ = 0;
    const std::size_t start = history_offset_;
    std::size_t pos = start;

    // L1_NOT_COMPRESSED is tested first and wins if both type bits are set. The bounds test uses
    // >=, so the offset after a packet always stays below HISTORY_SIZE.
    if (l1_flags & L1_NOT_COMPRESSED) {
        if (pos + L >= S) return std::unexpected(BulkError::invalid("XCRUSH L1: literal copy out of bounds"));
        std::memcpy(hist + pos, data.data(), L);
        pos += L;
    } else {
        if (!(l1_flags & L1_COMPRESSED)) {
            return std::unexpected(BulkError::invalid("XCRUSH L1: neither compressed nor uncompressed"));
        }
        if (L < 2) return std::unexpected(BulkError::invalid("XCRUSH L1: too short for match count"));
        const std::size_t count = load_u16(data.data());
        if (2 + 8 * count > L) return std::unexpected(BulkError::invalid("XCRUSH L1: match details exceed input"));

        // Literals start right after the match table. literal is the read position in data and
        // output counts the packet bytes produced so far, so pos equals start + output at the top
        // of each round.
        std::size_t literal = 2 + 8 * count;
        std::size_t output = 0;
        for (std::size_t m = 0; m < count; ++m) {
            const std::uint8_t* d = data.data() + 2 + 8 * m;
            const std::size_t length = load_u16(d);
            const std::size_t out_offset = load_u16(d + 2);
            const std::size_t hist_offset = load_u32(d + 4);
            // Matches must come in ascending order without overlap; otherwise the subtraction that
            // yields gap would wrap around.
            if (out_offset < output) {
                return std::unexpected(BulkError::invalid("XCRUSH L1: match output offset out of order"));
            }
            // Limiting the offset first keeps hist_offset + length from wrapping where size_t has
            // 32 bits.
            if (hist_offset > S) {
                return std::unexpected(BulkError::invalid("XCRUSH L1: match history offset exceeds history buffer"));
            }
            const std::size_t gap = out_offset - output;
            if (gap > 0) {
                if (literal >= L || literal + gap > L || pos + gap >= S) {
                    return std::unexpected(BulkError::invalid("XCRUSH L1: literal copy out of bounds"));
                }
                std::memcpy(hist + pos, data.data() + literal, gap);
                literal += gap;
                pos += gap;
            }
            if (!(pos + length < S && hist_offset + length < S)) {
                return std::unexpected(BulkError::invalid("XCRUSH L1: match copy out of bounds"));
            }
            // The source may run into the bytes being written, as when a packet repeats itself at
            // a short distance, so a plain memcpy would not do.
            copy_forward(hist, pos, hist_offset, length);
            pos += length;
            output = out_offset + length;
        }
        // Cannot underflow: the table was checked to end within L, and each gap was checked to
        // leave literal at or below L.
        const std::size_t rest = L - literal;
        if (pos + rest >= S) {
            return std::unexpected(BulkError::invalid("XCRUSH L1: trailing literal copy out of bounds"));
        }
        if (rest) std::memcpy(hist + pos, data.data() + literal, rest);
        pos += rest;
    }

    history_offset_ = pos;
    return std::span<const std::uint8_t>(hist + start, pos - start);
}

// A chunk that is too short leaves start where it was, so its bytes become the beginning of the
// next chunk. Recorded chunks thus follow each other without holes, and find_matches can recover
// their positions by adding up the sizes.
bool XCrushContext::append_chunk(std::span<const std::uint8_t> src, std::size_t& start, std::size_t end) {
    if (signature_count_ >= SIGNATURE_CAPACITY) return false;
    const std::size_t size = end - start;
    if (size < 15) return true;
    std::uint16_t seed = size > 32 ? 5413 : 5381;
    const std::uint8_t* b = src.data() + start;
    // Only the first 32 bytes at most enter the seed, and stopping 4 short keeps b[i + 3] inside
    // the chunk: for 15 bytes i takes 0, 4 and 8, and the last byte read is b[11]. Equal seeds are
    // therefore only a hint, and find_matches compares the real bytes.
    const std::size_t span = std::min<std::size_t>(size, 32) - 4;
    for (std::size_t i = 0; i < span; i += 4) {
        seed = static_cast<std::uint16_t>(seed + ((b[i] ^ b[i + 3]) + (b[i + 1] << 8)));
    }
    signatures_[signature_count_++] = XCrushSignature{seed, static_cast<std::uint16_t>(size)};
    start = end;
    return true;
}

// Gives the chunk the next index and puts it at the head of the chain for its seed. previous
// receives the former head, or 0 if there was none.
void XCrushContext::insert_chunk(std::uint16_t seed, std::uint32_t offset, std::uint32_t& index,
                                 std::uint32_t& previous) {
    // Indices are reused from 1 after 65529, which keeps them within chunks_ and within the 16-bit
    // slots of next_chunks_.
    if (chunk_head_ >= 65530) chunk_head_ = chunk_tail_ = 1;
    // Before the head enters a new range of 10000 indices, every link into that range is cut;
    // otherwise a chain would lead to a slot that now holds an unrelated chunk. The scan covers
    // both tables but runs only once per 10000 insertions, the first time on the very first one.
    if (chunk_head_ >= chunk_tail_) {
        const std::uint32_t lo = chunk_tail_;
        const std::uint32_t hi = chunk_tail_ + 10000;
        for (auto& n : next_chunks_) {
            if (n >= lo && n <= hi) n = 0;
        }
        for (auto& c : chunks_) {
            if (c.next >= lo && c.next <= hi) c.next = 0;
        }
        chunk_tail_ += 10000;
    }
    index = chunk_head_++;
    previous = next_chunks_[seed];
    chunks_[index] = XCrushChunk{offset, previous};
    next_chunks_[seed] = static_cast<std::uint16_t>(index);
}

// Walks the recorded chunks in packet order, with c as the history position of the current one,
// and keeps at most one match per chunk. Offsets in the results are absolute history positions.
// Neighbouring matches may overlap, which optimize_matches resolves.
marlrdp_error::Result<std::size_t, BulkError> XCrushContext::find_matches(std::span<const std::uint8_t> src,
                                                                          std::size_t packet_start) {
    const std::uint8_t* const hist = history_.get();
    const std::size_t P = packet_start;
    const std::size_t end = P + src.size();
    std::size_t last_match_end = 0;
    std::size_t c = P;
    found_count_ = 0;

    for (std::size_t s = 0; s < signature_count_; ++s) {
        const XCrushSignature sig = signatures_[s];
        std::uint32_t index = 0;
        std::uint32_t previous = 0;
        // Every chunk is registered, even when no match is sought for it, so that later chunks and
        // packets can find it.
        insert_chunk(sig.seed, static_cast<std::uint32_t>(c), index, previous);

        // A chunk that ends before the last match does is already covered, so no search is made
        // for it.
        if (previous != 0 && c + sig.size >= last_match_end) {
            XCrushMatchInfo best{};
            std::uint32_t at = previous;
            for (int walked = 0; walked < 5 && at != 0; ++walked) {
                const std::size_t off = chunks_[at].offset;
                // An entry in this range dates from before the history wrapped. The current packet
                // has overwritten its bytes, and the receiver will not have them yet when it
                // reaches c. Earlier positions in the same packet are allowed.
                const bool inside_packet = off >= std::max(P, c) && off <= end;
                if (!inside_packet && off < HISTORY_SIZE) {
                    const std::size_t b = best.match_length;
                    // If the bytes at distance b differ, the forward run cannot exceed b, so the
                    // candidate is dropped without measuring it.
                    const bool quick_reject =
                        c + b < end && off + b < HISTORY_SIZE && hist[c + b] != hist[off + b];
                    if (!quick_reject) {
                        std::size_t forward = 0;
                        while (c + forward < end && off + forward < HISTORY_SIZE && hist[c + forward] == hist[off + forward])
                            ++forward;
                        std::size_t backward = 0;
                        // Matching bytes before the chunk are taken in too, but not beyond the
                        // packet start, since a match may only replace bytes of this packet.
                        while (c - backward > P && off - backward > 0 &&
                               hist[c - backward - 1] == hist[off - backward - 1])
                            ++backward;
                        const std::size_t total = forward + backward;
                        // A match entry costs 8 bytes in the block, so shorter matches are not
                        // worth taking.
                        if (total >= 11 && total > best.match_length) {
                            best = XCrushMatchInfo{static_cast<std::uint32_t>(c - backward),
                                                   static_cast<std::uint32_t>(off - backward),
                                                   static_cast<std::uint32_t>(total)};
                            if (best.match_length > 256) break;
                        }
                    }
                }
                const std::uint32_t next = chunks_[at].next;
                // After the indices have wrapped, entries above index belong to the previous
                // round, while slots up to index were rewritten in this one. A link from the
                // former to the latter no longer leads to an older chunk, so the walk ends.
                if (at > index && next <= index) break;
                at = next;
            }
            if (best.match_length != 0) {
                if (found_count_ + 1 >= MATCH_CAPACITY) return std::unexpected(BulkError::invalid("XCRUSH: too many matches"));
                found_matches_[found_count_++] = best;
                last_match_end = std::size_t{best.match_offset} + best.match_length;
            }
        }
        c += sig.size;
    }
    return found_count_;
}

// Makes the matches ascending and free of overlap, as the block format needs: compress_level1
// copies the literals between them, and decompress_level1 rejects offsets that go backwards.
std::size_t XCrushContext::optimize_matches() {
    std::size_t kept_end = 0;
    optimized_count_ = 0;
    for (std::size_t i = 0; i < found_count_; ++i) {
        XCrushMatchInfo m = found_matches_[i];
        const std::size_t m_end = std::size_t{m.match_offset} + m.match_length;
        if (m.match_offset > kept_end) {
            optimized_matches_[optimized_count_++] = m;
            kept_end = m_end;
        } else if (m.match_offset < kept_end && m_end > kept_end + 6) {
            // The overlapping front is cut off on both sides of the reference, and at least 7
            // bytes must remain. With kept_end 300, a match at 290 of length 40 becomes one at 300
            // of length 30, and its chunk_offset also moves up by 10.
            const std::uint32_t cut = static_cast<std::uint32_t>(kept_end - m.match_offset);
            m.match_offset += cut;
            m.chunk_offset += cut;
            m.match_length -= cut;
            optimized_matches_[optimized_count_++] = m;
            kept_end = m_end;
        }
    }
    return optimized_count_;
}

marlrdp_error::Result<std::uint8_t, BulkError> XCrushContext::compress_level1(std::span<const std::uint8_t> src,
                                                                              std::size_t& block_size) {
    const std::size_t n = src.size();
    std::uint8_t flags = 0;
    block_size = 0;

    // A packet is never split across the end of the history. At offset 1,990,000 a packet of 16384
    // bytes would not fit, so it goes to the front and the flag tells the receiver to do the same.
    if (history_offset_ + n + 8 > HISTORY_SIZE) {
        history_offset_ = 0;
        flags |= L1_PACKET_AT_FRONT;
    }
    const std::size_t P = history_offset_;
    // The copy comes before any decision to send the packet raw, because the receiver adds raw
    // level-1 packets to its history as well.
    if (n) std::memcpy(history_.get() + P, src.data(), n);
    history_offset_ += n;

    if (n <= 50) return flags | L1_NOT_COMPRESSED;
    signature_count_ = 0;
    if (n < 128) return flags | L1_NOT_COMPRESSED;

    // A rolling hash over 32 bytes picks the chunk borders. It depends on content alone, so
    // repeated data is cut at the same places wherever it stands in a packet.
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < 32; ++i) acc = std::rotl(acc, 1) ^ src[i];
    std::size_t chunk_start = 0;
    for (std::size_t k = 32; k - 32 < n - 64; k += 4) {
        for (std::size_t q = k; q < k + 4; ++q) {
            // By now the byte leaving the window has been rotated 32 times, which is no change in
            // a 32-bit value, so one plain XOR removes it.
            acc = std::rotl(acc, 1) ^ src[q - 32] ^ src[q];
            // A border falls where the low 7 bits are zero, about once in 128 positions on random
            // data. If the signature table is full, the whole packet goes raw.
            if ((acc & 0x7F) == 0 && !append_chunk(src, chunk_start, q)) return flags | L1_NOT_COMPRESSED;
        }
    }
    if (chunk_start < n && !append_chunk(src, chunk_start, n)) return flags | L1_NOT_COMPRESSED;

    auto found = find_matches(src, P);
    if (!found) return std::unexpected(found.error());
    if (optimize_matches() == 0) return flags | L1_NOT_COMPRESSED;

    std::uint8_t* out = block_.data();
    // For 200 bytes with one match at 100 of length 50, the block holds the count 1, one 8-byte
    // entry and literals 0–99 and 150–199, 160 bytes in all.
    store_u16(out, static_cast<std::uint32_t>(optimized_count_));
    std::size_t w = 2;
    for (std::size_t i = 0; i < optimized_count_; ++i) {
        const auto& m = optimized_matches_[i];
        store_u16(out + w, m.match_length);
        // The output offset is relative to the packet, while chunk_offset stays an absolute
        // position in the history.
        store_u16(out + w + 2, static_cast<std::uint32_t>(m.match_offset - P));
        store_u32(out + w + 4, m.chunk_offset);
        w += 8;
    }
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < optimized_count_; ++i) {
        const auto& m = optimized_matches_[i];
        const std::size_t rel = m.match_offset - P;
        if (rel > cursor) {
            std::memcpy(out + w, src.data() + cursor, rel - cursor);
            w += rel - cursor;
        }
        cursor = rel + m.match_length;
    }
    if (cursor < n) {
        std::memcpy(out + w, src.data() + cursor, n - cursor);
        w += n - cursor;
    }
    block_size = w;
    return flags | L1_COMPRESSED;
}

// Returns the size and flags of the result. When the flags are 0, nothing was written to dst and
// the caller has to send src itself.
marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> XCrushContext::compress(
    std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t capacity) {
    const std::size_t n = src.size();
    if (n > MAX_SOURCE) return std::unexpected(BulkError::invalid("XCRUSH: input exceeds 16KB limit"));
    if (capacity < n + 2) return std::unexpected(BulkError::output_too_small(n + 2, capacity));

    std::size_t block_size = 0;
    auto l1 = compress_level1(src, block_size);
    if (!l1) return std::unexpected(l1.error());
    const std::uint8_t l1_flags = *l1;
    const std::span<const std::uint8_t> level1 =
        (l1_flags & L1_COMPRESSED) ? std::span<const std::uint8_t>(block_.data(), block_size) : src;

    std::uint32_t l2_flags = 0;
    std::size_t l2_size = 0;
    auto store_raw = [&]() -> bool {
        if (capacity - 2 < level1.size()) return false;
        if (!level1.empty()) std::memmove(dst + 2, level1.data(), level1.size());
        l2_size = level1.size();
        return true;
    };

    if (level1.size() >= 51) {
        const auto [size, flags] = level2_.compress(level1, dst + 2, capacity - 2);
        if (flags & PACKET_COMPRESSED) {
            l2_flags = flags;
            l2_size = size;
        } else {
            // MPPC gave up and flushed its history: the level-1 data goes raw, and the flush is
            // announced with the next MPPC-compressed packet.
            if (!store_raw()) return std::unexpected(BulkError::output_too_small(level1.size() + 2, capacity));
            l2_flags = PACKET_FLUSHED | 1;
        }
    } else {
        // Two flag bytes would make the packet longer than its source, so it is given up as
        // uncompressed. The receiver will not add it to its history, hence the reset, which drops
        // all references to it.
        if (n > 0 && level1.size() + 2 > n) {
            reset(true);
            return std::pair<std::size_t, std::uint32_t>{n, 0};
        }
        if (!store_raw()) return std::unexpected(BulkError::output_too_small(level1.size() + 2, capacity));
        l2_flags = 0;
    }

    // decompress hands the level-2 flags to MPPC only if PACKET_COMPRESSED is set, so a flush
    // noted on a raw packet would be lost. It is kept in pending_flags_ and added to the next
    // packet that MPPC does compress.
    if (l2_flags & PACKET_COMPRESSED) {
        l2_flags |= pending_flags_;
        pending_flags_ = 0;
    } else if (l2_flags & PACKET_FLUSHED) {
        pending_flags_ = PACKET_FLUSHED;
    }

    dst[0] = static_cast<std::uint8_t>(l1_flags | L1_INNER_COMPRESSION);
    dst[1] = static_cast<std::uint8_t>(l2_flags);
    return std::pair<std::size_t, std::uint32_t>{l2_size + 2, PACKET_COMPRESSED | 3};
}

}  // namespace marlrdp_bulk::xcrush
