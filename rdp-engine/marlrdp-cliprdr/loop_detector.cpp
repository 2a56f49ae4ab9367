/*
 * Reduces format lists and contents to 64-bit hashes and keeps them in two time-ordered histories,
 * one for each kind. Recording appends an entry and prunes both histories; the queries hash the
 * candidate and search for the same hash sent in the opposite direction within the window. Queries
 * change nothing, so the caller must record a transfer, and separately its sync time, for later
 * queries to see it.
 */
#include "marlrdp-cliprdr/loop_detector.h"

#include <limits>

namespace marlrdp_cliprdr::loop_detector {

namespace {

// A clock that steps back gives age 0, so such an entry counts as fresh: now 5 and then 9 yield 0,
// not a huge wrapped value.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

// b must lie in 1 to 63, since b = 0 would shift by 64, which is undefined. The callers pass
// constants from 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    // The initialisation constants with key (0, 0).
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // The word enters v3 before the round and v0 after it; both halves are part of the algorithm
    // and their order affects the hash.
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();  // c = 1
        v0 ^= m;
    }
    // Changes the state while finishing, so it can be called once per hash.
    std::uint64_t finish() {
        v2 ^= 0xFF;
        round();  // d = 3
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// SipHash over a byte stream built piece by piece.
class SipHasher {
public:
    // Bytes collect in tail_, lowest first, until eight make a word. The position comes from
    // length_, so splitting the input does not matter: writes of 3 and 5 bytes hash like one write
    // of 8.
    void write(std::span<const std::uint8_t> bytes) {
        for (auto b : bytes) {
            tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
            ++length_;
            if (length_ % 8 == 0) {
                state_.compress(tail_);
                tail_ = 0;
            }
        }
    }
    void write_u64(std::uint64_t v) {
        std::array<std::uint8_t, 8> b{};
        for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        write(b);
    }
    void write_u32(std::uint32_t v) {
        std::array<std::uint8_t, 4> b{};
        for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        write(b);
    }
    std::uint64_t finish() {
        // The last word holds the 0 to 7 leftover bytes and, in its top byte, the length modulo
        // 256. For 11 bytes that is three bytes in bits 0 to 23 and 11 in bits 56 to 63.
        state_.compress(tail_ | (std::uint64_t{length_ & 0xFF} << 56));
        return state_.finish();
    }

private:
    SipState state_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipHasher h;
    h.write(bytes);
    return h.finish();
}

std::uint64_t hash_content(std::span<const std::uint8_t> bytes) {
    SipHasher h;
    h.write_u64(bytes.size());
    h.write(bytes);
    return h.finish();
}

std::uint64_t compute_hash(std::span<const std::uint8_t> bytes) { return hash_content(bytes); }

std::uint64_t hash_formats(std::span<const pdu::ClipboardFormat> formats) {
    SipHasher h;
    for (const auto& f : formats) {
        h.write_u32(f.id.value);
        if (f.name) {
            h.write({reinterpret_cast<const std::uint8_t*>(f.name->data()), f.name->size()});
            // 0xFF does not occur in UTF-8, so it marks where a name ends and the next id begins.
            // It also keeps an empty name distinct from no name.
            const std::uint8_t end = 0xFF;
            h.write({&end, 1});
        }
    }
    return h.finish();
}

void LoopDetector::record_formats(std::span<const pdu::ClipboardFormat> formats, SyncDirection d, std::uint64_t now) {
    // The entry is added before pruning, so the size limit includes it; with a limit of 0 it is
    // removed again at once.
    format_history_.push_back({hash_formats(formats), now, d});
    cleanup_history(now);
}

void LoopDetector::record_content(std::span<const std::uint8_t> bytes, SyncDirection d, std::uint64_t now) {
    if (!track_content_) return;
    content_history_.push_back({hash_content(bytes), now, d});
    cleanup_history(now);
}

void LoopDetector::prune(std::deque<ClipboardOperation>& history, std::uint64_t now) const {
    // Entries stay for twice the window, 2000 ms for a window of 1000, and the doubling saturates
    // instead of wrapping for very large windows.
    const std::uint64_t limit = window_ms_ > std::numeric_limits<std::uint64_t>::max() / 2
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : 2 * window_ms_;
    while (!history.empty() && age(now, history.front().timestamp_ms) > limit) history.pop_front();
    while (history.size() > max_history_) history.pop_front();
}

void LoopDetector::cleanup_history(std::uint64_t now) {
    prune(format_history_, now);
    prune(content_history_, now);
}

bool LoopDetector::repeats(const std::deque<ClipboardOperation>& history, std::uint64_t hash, SyncDirection d,
                           std::uint64_t now) const {
    // Runs from newest to oldest and stops at the first entry outside the window, which relies on
    // entries being recorded in time order. An age equal to the window still matches. The same
    // hash in the same direction is a repeat, not an echo, and is passed over.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (age(now, it->timestamp_ms) > window_ms_) return false;
        if (it->direction == opposite(d) && it->hash == hash) return true;
    }
    return false;
}

bool LoopDetector::would_cause_loop(std::span<const pdu::ClipboardFormat> formats, SyncDirection d,
                                    std::uint64_t now) const {
    return repeats(format_history_, hash_formats(formats), d, now);
}

bool LoopDetector::would_cause_content_loop(std::span<const std::uint8_t> bytes, SyncDirection d,
                                            std::uint64_t now) const {
    if (!track_content_) return false;
    return repeats(content_history_, hash_content(bytes), d, now);
}

bool LoopDetector::should_skip_sync(std::span<const pdu::ClipboardFormat> formats, SyncDirection d,
                                    std::uint64_t now) const {
    // The interval applies per direction and only once a sync time was recorded there. With an
    // interval of 200 and a last sync at 1000, a call at 1199 is skipped, while 1200 goes on to
    // the loop check.
    if (min_sync_interval_ms_ && last_sync_ms_[index(d)] &&
        age(now, *last_sync_ms_[index(d)]) < *min_sync_interval_ms_) {
        return true;
    }
    return would_cause_loop(formats, d, now);
}

void LoopDetector::clear() {
    format_history_.clear();
    content_history_.clear();
    last_sync_ms_ = {};
}

}  // namespace marlrdp_cliprdr::loop_detector
