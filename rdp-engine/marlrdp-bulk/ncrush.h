// NCRUSH (RDP 6.0) bulk compression: a 64 KiB history, Huffman-coded literals, copy offsets, a
// four-entry offset cache and lengths of match, ended by an end-of-stream symbol.
//
// `decompress` returns a view into the history (the bytes this packet added), valid until the next
// call on the context; a packet without PACKET_COMPRESSED is returned as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "marlrdp-bulk/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::ncrush {

class NCrushContext {
public:
    static constexpr std::size_t HISTORY_SIZE = 65536;

    NCrushContext();

    void reset(bool flush);

    std::size_t history_offset() const { return history_offset_; }
    const std::array<std::uint32_t, 4>& offset_cache() const { return offset_cache_; }
    std::span<const std::uint8_t> history() const { return {history_.get(), HISTORY_SIZE}; }

    marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> decompress(std::span<const std::uint8_t> data,
                                                                               std::uint32_t flags);

    // Compresses src into dst (at most capacity bytes); gives (size, flags). When the flags lack
    // PACKET_COMPRESSED, src goes out as it is.
    marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> compress(std::span<const std::uint8_t> src,
                                                                                     std::uint8_t* dst,
                                                                                     std::size_t capacity);

private:
    std::size_t find_match(std::size_t p, std::size_t end, std::size_t& match_pos);

    // The history has a few spare zero bytes after its 64 KiB so that look-ahead comparisons near
    // its end stay inside the allocation; nothing is ever stored there.
    std::unique_ptr<std::uint8_t[]> history_;
    std::unique_ptr<std::uint16_t[]> hash_table_;
    std::unique_ptr<std::uint16_t[]> match_table_;
    std::array<std::uint8_t, 1024> offset_index_{};
    std::array<std::uint8_t, 4096> length_index_{};
    std::array<std::uint32_t, 4> offset_cache_{};
    std::size_t history_offset_ = 0;
};

}  // namespace marlrdp_bulk::ncrush
