// Guards a host's clipboard synchronisation against echo loops: content that just went one way and
// comes straight back the other way should not be sent again.
//
//   LoopDetector loops;                                     // 1 s window, 32 entries per history
//   if (!loops.should_skip_sync(formats, kToServer, now)) { send(formats); loops.record_formats(formats, kToServer,
//   now); }
//
// Only 64-bit fingerprints (SipHash-1-3, key 0) of format lists and contents are kept, with their
// time and direction. Times are the caller's millisecond clock values; ages saturate at 0.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-cliprdr/pdu.h"

namespace marlrdp_cliprdr::loop_detector {

// One direction of clipboard transfer (0 or 1); which is which is the host's convention.
enum class SyncDirection : std::uint8_t { First = 0, Second = 1 };
constexpr SyncDirection opposite(SyncDirection d) {
    return static_cast<SyncDirection>(static_cast<std::uint8_t>(d) ^ 1);
}

struct ClipboardOperation {
    std::uint64_t hash = 0;
    std::uint64_t timestamp_ms = 0;
    SyncDirection direction = SyncDirection::First;
    bool operator==(const ClipboardOperation&) const = default;
};

// SipHash-1-3 with both key halves 0.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);
// The content length (8 bytes, little-endian) followed by the content.
std::uint64_t hash_content(std::span<const std::uint8_t> bytes);
std::uint64_t compute_hash(std::span<const std::uint8_t> bytes);
// Per format: its id (4 bytes, little-endian), then for a named format its UTF-8 name and 0xFF.
std::uint64_t hash_formats(std::span<const pdu::ClipboardFormat> formats);

class LoopDetector {
public:
    LoopDetector() = default;
    LoopDetector(std::uint64_t window_ms, std::size_t max_history, bool track_content,
                 std::optional<std::uint64_t> min_sync_interval_ms)
        : window_ms_(window_ms),
          max_history_(max_history),
          track_content_(track_content),
          min_sync_interval_ms_(min_sync_interval_ms) {}

    void record_formats(std::span<const pdu::ClipboardFormat> formats, SyncDirection d, std::uint64_t now);
    // Nothing unless content is tracked.
    void record_content(std::span<const std::uint8_t> bytes, SyncDirection d, std::uint64_t now);
    // The time of the last synchronisation in a direction, for the minimum interval.
    void record_sync_time(SyncDirection d, std::uint64_t now) { last_sync_ms_[index(d)] = now; }
    void cleanup_history(std::uint64_t now);
    [[nodiscard]] bool should_skip_sync(std::span<const pdu::ClipboardFormat> formats, SyncDirection d,
                                        std::uint64_t now) const;
    [[nodiscard]] bool would_cause_loop(std::span<const pdu::ClipboardFormat> formats, SyncDirection d,
                                        std::uint64_t now) const;
    [[nodiscard]] bool would_cause_content_loop(std::span<const std::uint8_t> bytes, SyncDirection d,
                                                std::uint64_t now) const;
    // Forgets the histories and sync times; keeps the settings.
    void clear();

    const std::deque<ClipboardOperation>& format_history() const { return format_history_; }
    const std::deque<ClipboardOperation>& content_history() const { return content_history_; }

private:
    static std::size_t index(SyncDirection d) { return static_cast<std::size_t>(d) & 1; }
    bool repeats(const std::deque<ClipboardOperation>& history, std::uint64_t hash, SyncDirection d,
                 std::uint64_t now) const;
    void prune(std::deque<ClipboardOperation>& history, std::uint64_t now) const;

    std::uint64_t window_ms_ = 1000;
    std::size_t max_history_ = 32;
    bool track_content_ = true;
    std::optional<std::uint64_t> min_sync_interval_ms_;
    std::array<std::optional<std::uint64_t>, 2> last_sync_ms_{};
    std::deque<ClipboardOperation> format_history_;
    std::deque<ClipboardOperation> content_history_;
};

}  // namespace marlrdp_cliprdr::loop_detector
