// MPPC bulk compression with an 8 KiB (RDP 4.0) or 64 KiB (RDP 5.0) history.
//
// `decompress` returns a view into the history (the bytes this packet added), valid until the next
// call on the context; a packet without PACKET_COMPRESSED is returned as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "marlrdp-bulk/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::mppc {

class MppcContext {
public:
    static constexpr std::size_t HISTORY_BUFFER_SIZE = 65536;
    static constexpr std::size_t MATCH_TABLE_SIZE = 32768;

    // level 0: RDP4 (8 KiB history); any other value: RDP5 (64 KiB history).
    explicit MppcContext(std::uint32_t level);

    void set_level(std::uint32_t level);
    std::uint32_t level() const { return level_; }
    std::size_t history_size() const { return history_size_; }
    std::size_t history_end() const { return history_end_; }
    std::size_t packet_offset() const { return packet_offset_; }
    std::span<const std::uint8_t> history() const { return {history_.get(), HISTORY_BUFFER_SIZE}; }

    void reset(bool flush);

    marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> decompress(std::span<const std::uint8_t> data,
                                                                               std::uint32_t flags);

    // Compresses src into dst (at most capacity bytes); gives (size, flags). When the flags lack
    // PACKET_COMPRESSED, src goes out as it is.
    std::pair<std::size_t, std::uint32_t> compress(std::span<const std::uint8_t> src, std::uint8_t* dst,
                                                   std::size_t capacity);

private:
    std::unique_ptr<std::uint8_t[]> history_;
    std::unique_ptr<std::uint16_t[]> match_table_;
    std::size_t history_size_ = HISTORY_BUFFER_SIZE;
    std::size_t history_mask_ = HISTORY_BUFFER_SIZE - 1;
    std::size_t history_end_ = 0;
    std::size_t packet_offset_ = 0;
    std::uint32_t level_ = 1;
};

}  // namespace marlrdp_bulk::mppc
