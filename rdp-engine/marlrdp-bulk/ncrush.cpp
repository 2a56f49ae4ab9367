/*
 * Packs packets into a bit stream of Huffman-coded literals and copies from a 64 KiB history, and
 * unpacks them again. compress appends the packet to the history, links its positions into chains
 * by two-byte key, then emits a match or a literal at each step and an end code; decompress
 * replays those symbols into its own history and returns the span it added. The history, its
 * offset and the four recent offsets must change alike on both ends, so packets have to be decoded
 * in the order they were encoded.
 */
#include "marlrdp-bulk/ncrush.h"

#include <algorithm>
#include <cstring>

#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/ncrush_tables.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::ncrush {

namespace {

// find_match keeps searching only while its best length is 16 or less, so its probes at p + b stay
// well within this margin.
constexpr std::size_t HISTORY_PADDING = 64;
constexpr std::size_t HALF = 32768;
constexpr std::size_t MAX_MATCH_LENGTH = 2 + 16383;  // the longest length a LOM code can carry

using namespace tables;

// Least-significant-bit-first reader: 32 bits from the first four bytes, then 16 bits at a time.
class BitReader {
public:
    // Needs at least four bytes; decompress refuses shorter input before it builds a reader.
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {
        bits_ = std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                (std::uint32_t{data[3]} << 24);
        held_ = 32;
        pos_ = 4;
    }

    std::uint32_t bits() const { return bits_; }

    // held_ may drop below zero here, which records bits used past the end of the input for fetch
    // to report.
    void consume(std::uint32_t n) {
        bits_ = n >= 32 ? 0 : bits_ >> n;
        held_ -= static_cast<std::int32_t>(n);
    }

    // Refills below 16 held bits; false when the input is exhausted and bits were used that it never had.
    bool fetch() {
        // No field is longer than 14 bits, so 16 held bits cover the next read; every consume
        // therefore has to be followed by a fetch.
        if (held_ >= 16) return true;
        const std::size_t left = data_.size() - pos_;
        if (left >= 2) {
            const std::uint32_t w = std::uint32_t{data_[pos_]} | (std::uint32_t{data_[pos_ + 1]} << 8);
            if (held_ >= 0) bits_ |= w << held_;
            held_ += 16;
            pos_ += 2;
            return true;
        }
        if (left == 1) {
            if (held_ >= 0) bits_ |= std::uint32_t{data_[pos_]} << held_;
            held_ += 8;
            pos_ += 1;
            return true;
        }
        // Running low at the end is no error in itself: with 5 bits held, a 5-bit code leaves 0
        // and passes, while a 6-bit code leaves -1 and fails.
        return held_ >= 0;
    }

private:
    std::span<const std::uint8_t> data_;
    std::uint32_t bits_ = 0;
    std::int32_t held_ = 0;
    std::size_t pos_ = 0;
};

// Least-significant-bit-first writer storing two bytes whenever 16 bits are pending.
class BitWriter {
public:
    BitWriter(std::uint8_t* dst, std::size_t capacity) : dst_(dst), capacity_(capacity) {}

    bool write(std::uint32_t code, std::uint32_t length) {
        // At most 15 bits are pending on entry and the longest field has 14, so 32 bits suffice.
        // Bits of code above length would corrupt the next field.
        acc_ |= code << pending_;
        pending_ += length;
        while (pending_ >= 16) {
            if (pos_ + 2 > capacity_) return false;
            dst_[pos_] = static_cast<std::uint8_t>(acc_);
            dst_[pos_ + 1] = static_cast<std::uint8_t>(acc_ >> 8);
            pos_ += 2;
            acc_ >>= 16;
            pending_ -= 16;
        }
        return true;
    }
    bool finish() {
        // Stores a full word even when nothing is pending. The shortest stream, a 6-bit literal
        // and the 13-bit end code, thus takes four bytes, the least decompress accepts.
        if (pos_ + 2 > capacity_) return false;
        dst_[pos_] = static_cast<std::uint8_t>(acc_);
        dst_[pos_ + 1] = static_cast<std::uint8_t>(acc_ >> 8);
        pos_ += 2;
        acc_ = 0;
        pending_ = 0;
        return true;
    }
    std::size_t pos() const { return pos_; }
    std::size_t room() const { return capacity_ > pos_ ? capacity_ - pos_ : 0; }
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* dst_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::uint32_t acc_ = 0;
    std::uint32_t pending_ = 0;
};

}  // namespace

NCrushContext::NCrushContext()
    : history_(std::make_unique<std::uint8_t[]>(HISTORY_SIZE + HISTORY_PADDING)),
      hash_table_(std::make_unique<std::uint16_t[]>(65536)),
      match_table_(std::make_unique<std::uint16_t[]>(65536)) {
    // Inverts the base and bit-count tables so that compress finds a length index with one lookup.
    // Entries 2 to 769 are filled; lengths 18 to 21, for instance, share index 12.
    std::size_t at = 2;
    for (std::uint8_t i = 0; i < 28; ++i) {
        for (std::size_t k = 0; k < (std::size_t{1} << LOMBitsLUT[i]); ++k) length_index_[at++] = i;
    }
    at = 2;
    for (std::uint8_t i = 0; i < 16; ++i) {
        for (std::size_t k = 0; k < (std::size_t{1} << CopyOffsetBitsLUT[i]); ++k) offset_index_[at++] = i;
    }
    // Offsets from 256 up are looked up at (offset >> 7) + 256, since their ranges start and end
    // on multiples of 128: 256 lands on entry 258 and 65535 on entry 767. Smaller ones use offset
    // + 2.
    at = 258;
    for (std::uint8_t i = 16; i < 32; ++i) {
        for (std::size_t k = 0; k < (std::size_t{1} << (CopyOffsetBitsLUT[i] - 7)); ++k) offset_index_[at++] = i;
    }
}

void NCrushContext::reset(bool flush) {
    std::memset(history_.get(), 0, HISTORY_SIZE + HISTORY_PADDING);
    std::memset(hash_table_.get(), 0, 65536 * sizeof(std::uint16_t));
    std::memset(match_table_.get(), 0, 65536 * sizeof(std::uint16_t));
    offset_cache_ = {};
    // One past the end is a marker, not a position: the next compress sees it, restarts at 0 and
    // sets PACKET_FLUSHED so that the receiver clears its history too.
    history_offset_ = flush ? HISTORY_SIZE + 1 : 0;
}

marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> NCrushContext::decompress(
    std::span<const std::uint8_t> data, std::uint32_t flags) {
    std::uint8_t* const hist = history_.get();

    if (flags & PACKET_AT_FRONT) {
        if (history_offset_ <= HALF || history_offset_ > HISTORY_SIZE) {
            // A packet that also flushes starts from an empty history anyway: nothing to move.
            if (!(flags & PACKET_FLUSHED)) {
                return std::unexpected(BulkError::invalid("NCRUSH: history offset too small for AT_FRONT"));
            }
        } else {
            // Keeps the newest 32 KiB, the same move compress makes before it sets this flag. With
            // the offset at 60000, bytes 27232 to 59999 move to 0.
            std::memmove(hist, hist + history_offset_ - HALF, HALF);
            std::memset(hist + HALF, 0, HALF);
            history_offset_ = HALF;
        }
    }
    if (flags & PACKET_FLUSHED) {
        history_offset_ = 0;
        std::memset(hist, 0, HISTORY_SIZE);
        offset_cache_ = {};
    }
    if (!(flags & PACKET_COMPRESSED)) return data;
    if (data.size() < 4) return std::unexpected(BulkError::invalid("NCRUSH: compressed input too short (< 4 bytes)"));
    // Catches the marker left by reset(true) when the packet itself does not flush.
    if (history_offset_ > HISTORY_SIZE) return std::unexpected(BulkError::history_overflow());

    BitReader in(data);
    const std::size_t start = history_offset_;
    std::size_t pos = start;
    // Works on a copy: the cache and the history offset are stored only after the end code, so a
    // stream refused midway does not advance them.
    auto cache = offset_cache_;

    for (;;) {
        // The index is the next 13 bits, the longest code; a shorter code owns every entry whose
        // low bits equal it. The top four bits of an entry are the code length, the rest the
        // symbol.
        const std::uint16_t lec = HuffTableLEC[in.bits() & 0x1FFFu];
        in.consume(lec >> 12);
        if (!in.fetch()) return std::unexpected(BulkError::unexpected_end());
        const std::uint32_t symbol = lec & 0x0FFFu;

        if (symbol < 256) {
            if (pos > HISTORY_SIZE - 2) return std::unexpected(BulkError::history_overflow());
            hist[pos++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) break;

        std::uint32_t offset;
        if (symbol < 289) {
            const std::uint32_t c = symbol - 257;
            // Symbol 270 gives c = 13, base 97 and 5 extra bits, so extra bits holding 4 mean
            // offset 96 + 4 = 100.
            offset = CopyOffsetBaseLUT[c] - 1;
            if (const std::uint32_t nbits = CopyOffsetBitsLUT[c]) {
                offset += in.bits() & ((1u << nbits) - 1);
                in.consume(nbits);
                if (!in.fetch()) return std::unexpected(BulkError::unexpected_end());
            }
        } else if (symbol < 293) {
            offset = cache[symbol - 289];
        } else {
            return std::unexpected(BulkError::invalid("NCRUSH: offset cache index out of range"));
        }

        const std::uint16_t lom = HuffTableLOM[in.bits() & 0x1FFu];
        in.consume(lom >> 12);
        if (!in.fetch()) return std::unexpected(BulkError::unexpected_end());
        const std::uint32_t lom_symbol = lom & 0x0FFFu;
        if (lom_symbol >= 30) return std::unexpected(BulkError::invalid("NCRUSH: LOM lookup out of range"));
        std::uint32_t length = LOMBaseLUT[lom_symbol];
        if (const std::uint32_t nbits = LOMBitsLUT[lom_symbol]) {
            length += in.bits() & ((1u << nbits) - 1);
            in.consume(nbits);
            if (!in.fetch()) return std::unexpected(BulkError::unexpected_end());
        }

        if (symbol < 289) {
            // A new offset pushes out the oldest, while a cached one only trades places with the
            // first: using slot 2 of {a, b, c, d} leaves {c, b, a, d}. compress has to make the
            // same change, or later cache symbols would name other offsets.
            cache[3] = cache[2];
            cache[2] = cache[1];
            cache[1] = cache[0];
            cache[0] = offset;
        } else {
            std::swap(cache[symbol - 289], cache[0]);
        }

        // An offset reaching before position 0 wraps to the end of the history: pos 10 with offset
        // 20 gives 65526.
        const std::size_t src = (pos - offset) & (HISTORY_SIZE - 1);
        if (!(src + length < HISTORY_SIZE - 1 && pos + length < HISTORY_SIZE - 1)) {
            return std::unexpected(BulkError::history_overflow());
        }
        if (offset >= length || src > pos) {
            std::memmove(hist + pos, hist + src, length);
        } else {
            // The source overlaps bytes this copy is still writing, so it must run forward byte by
            // byte: offset 1 with length 5 repeats the last byte five times.
            for (std::uint32_t k = 0; k < length; ++k) hist[pos + k] = hist[src + k];
        }
        pos += length;
    }

    offset_cache_ = cache;
    history_offset_ = pos;
    return std::span<const std::uint8_t>(hist + start, pos - start);
}

// Walks back through earlier positions that start with the same two bytes as p, at most 24 links,
// and returns the longest length found. chain[p] must be nonzero; it is already a valid match of
// length 2, because the 16-bit key is exactly those two bytes.
std::size_t NCrushContext::find_match(std::size_t p, std::size_t end, std::size_t& match_pos) {
    std::uint8_t* const hist = history_.get();
    std::uint16_t* const chain = match_table_.get();
    std::size_t best = chain[p];
    std::size_t b = 2;
    // Position 0 ends every chain. Linking it to p for the search makes a walk that steps past 0
    // arrive at p, where the comparison below must succeed and the loop stops.
    chain[0] = static_cast<std::uint16_t>(p);

    std::size_t c = p;
    bool done = false;
    for (int round = 0; round < 4 && !done; ++round) {
        for (int step = 0; step < 6; ++step) {
            c = chain[c];
            // A candidate can beat the best length only if it also matches at index b, so one
            // comparison dismisses the others.
            if (hist[c + b] != hist[p + b]) continue;
            if (c == p || c == 0) {
                done = true;
                break;
            }
            std::size_t len = 2;
            while (p + len < end && c + len < HISTORY_SIZE && hist[p + len] == hist[c + len]) ++len;
            if (len > 16) {
                best = c;
                b = len;
                done = true;
                break;
            }
            if (len > b) {
                best = c;
                b = len;
            }
        }
    }
    chain[0] = 0;
    match_pos = best;
    return b;
}

marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> NCrushContext::compress(
    std::span<const std::uint8_t> src, std::uint8_t* dst, std::size_t capacity) {
    const std::size_t n = src.size();
    if (n == 0) return std::pair<std::size_t, std::uint32_t>{0, 2};

    std::uint8_t* const hist = history_.get();
    std::uint16_t* const hash = hash_table_.get();
    std::uint16_t* const chain = match_table_.get();

    std::uint32_t flags = PACKET_COMPRESSED | 2;
    // The marker 65537 is above this limit for any n, so a pending flush is picked up here as
    // well.
    if (n + history_offset_ >= 65529) {
        if (history_offset_ == HISTORY_SIZE + 1) {
            history_offset_ = 0;
            flags |= PACKET_FLUSHED;
        } else {
            if (history_offset_ < HALF || history_offset_ - HALF > HALF) {
                return std::unexpected(BulkError::invalid("NCRUSH: invalid history ptr for window move"));
            }
            const std::size_t shift = history_offset_ - HALF;
            std::memmove(hist, hist + shift, HALF);
            for (std::size_t i = 0; i < 65536; ++i) {
                // Positions at or below shift become 0, which means none. With shift 27232,
                // position 30000 becomes 2768.
                hash[i] = hash[i] > shift ? static_cast<std::uint16_t>(hash[i] - shift) : 0;
            }
            for (std::size_t i = 0; i < HALF; ++i) {
                const std::size_t v = chain[shift + i];
                chain[i] = v > shift ? static_cast<std::uint16_t>(v - shift) : 0;
            }
            std::memset(chain + HALF, 0, HALF * sizeof(std::uint16_t));
            history_offset_ = HALF;
            flags = PACKET_COMPRESSED | PACKET_AT_FRONT | 2;
        }
    }

    if (capacity < n) return std::unexpected(BulkError::output_too_small(n, capacity));

    const std::size_t offset = history_offset_;
    const std::size_t end = offset + n;
    if (end > HISTORY_SIZE) return std::unexpected(BulkError::history_overflow());

    if (n >= 9) {
        // Each link takes the key's previous position before the key is updated, so chains run
        // strictly backwards. The last eight positions get no link, and n >= 9 keeps n - 9 from
        // wrapping.
        for (std::size_t i = 0; i <= n - 9; ++i) {
            const std::size_t key = src[i] | (std::size_t{src[i + 1]} << 8);
            chain[offset + i] = hash[key];
            hash[key] = static_cast<std::uint16_t>(offset + i);
        }
    }
    // Must precede the search, since a match may start inside this packet and even overlap the
    // current position.
    std::memcpy(hist + offset, src.data(), n);
    history_offset_ = end;

    // The receiver does not add a raw packet to its history, so both sides have to start afresh.
    auto give_up = [&]() -> marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> {
        reset(true);
        return std::pair<std::size_t, std::uint32_t>{n, PACKET_FLUSHED | 2};
    };

    BitWriter out(dst, capacity);
    std::size_t p = offset;
    std::size_t j = 0;
    while (j + 2 < n) {
        std::size_t m = 0;
        std::size_t length = 0;
        const bool candidate = chain[p] != 0;
        if (candidate) length = find_match(p, end, m);
        const std::uint32_t dist = static_cast<std::uint32_t>((p - m) & 0xFFFF);
        // A new offset of 64 costs 6 + 5 bits and length 2 another 4, 15 in all, while two zero
        // literals take 12.
        if (candidate && !(length == 2 && dist >= 64)) {
            // The worst case is 15 pending bits, 13 + 14 for the offset and 9 + 14 for the length:
            // 65 bits store four words, so 8 bytes are enough.
            if (out.room() < 8) return give_up();
            length = std::min(length, MAX_MATCH_LENGTH);
            int cached = -1;
            for (int e = 3; e >= 0; --e) {
                if (offset_cache_[static_cast<std::size_t>(e)] == dist) {
                    cached = e;
                    break;
                }
            }
            bool ok;
            if (cached >= 0) {
                const std::size_t sym = 289 + static_cast<std::size_t>(cached);
                ok = out.write(HuffCodeLEC[sym], HuffLengthLEC[sym]);
                std::swap(offset_cache_[static_cast<std::size_t>(cached)], offset_cache_[0]);
            } else {
                offset_cache_[3] = offset_cache_[2];
                offset_cache_[2] = offset_cache_[1];
                offset_cache_[1] = offset_cache_[0];
                offset_cache_[0] = dist;
                const std::size_t c = dist < 256 ? offset_index_[dist + 2] : offset_index_[(dist >> 7) + 256];
                ok = out.write(HuffCodeLEC[257 + c], HuffLengthLEC[257 + c]);
                // The low bits are what remains above the base: 1000 picks c = 19 with 8 extra
                // bits and sends 232, read back as 768 + 232.
                if (ok && c > 3) ok = out.write(dist & ((1u << CopyOffsetBitsLUT[c]) - 1), CopyOffsetBitsLUT[c]);
            }
            const std::size_t lom = length <= 769 ? length_index_[length] : 28;
            if (ok) ok = out.write(HuffCodeLOM[lom], HuffLengthLOM[lom]);
            if (ok && lom > 7) {
                ok = out.write(static_cast<std::uint32_t>(length - 2) & ((1u << LOMBitsLUT[lom]) - 1), LOMBitsLUT[lom]);
            }
            if (!ok) return std::unexpected(BulkError::output_too_small(out.pos() + 2, capacity));
            p += length;
            j += length;
        } else {
            if (out.room() < 2) return give_up();
            if (!out.write(HuffCodeLEC[src[j]], HuffLengthLEC[src[j]])) {
                return std::unexpected(BulkError::output_too_small(out.pos() + 2, capacity));
            }
            p += 1;
            j += 1;
        }
    }
    // The last two bytes go out as literals unless a match has already covered them.
    while (j < n) {
        if (out.room() < 2) return give_up();
        if (!out.write(HuffCodeLEC[src[j]], HuffLengthLEC[src[j]])) {
            return std::unexpected(BulkError::output_too_small(out.pos() + 2, capacity));
        }
        ++j;
    }
    // The end code can complete one word, and finish adds another.
    if (out.room() < 4) return give_up();
    if (!out.write(HuffCodeLEC[256], HuffLengthLEC[256]) || !out.finish()) {
        return std::unexpected(BulkError::output_too_small(out.pos() + 2, capacity));
    }
    if (out.pos() > n) return give_up();
    return std::pair<std::size_t, std::uint32_t>{out.pos(), flags};
}

}  // namespace marlrdp_bulk::ncrush
