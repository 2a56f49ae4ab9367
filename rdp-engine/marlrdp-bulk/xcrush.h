// XCRUSH (RDP 6.1) bulk compression: a first level that replaces long repeated blocks by
// references into a 2,000,000-byte history, found through content-defined chunks and their
// signatures, and a second level that runs MPPC (64 KiB) over the first level's output.
//
// `decompress` returns a view into the first-level history (the bytes this packet added), valid
// until the next call on the context; a packet without PACKET_COMPRESSED is returned as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "marlrdp-bulk/error.h"
#include "marlrdp-bulk/mppc.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk::xcrush {

struct XCrushSignature {
    std::uint16_t seed = 0;
    std::uint16_t size = 0;
};

struct XCrushChunk {
    std::uint32_t offset = 0;
    std::uint32_t next = 0;
};

struct XCrushMatchInfo {
    std::uint32_t match_offset = 0;
    std::uint32_t chunk_offset = 0;
    std::uint32_t match_length = 0;
};

class XCrushContext {
public:
    static constexpr std::size_t HISTORY_SIZE = 2000000;
    static constexpr std::size_t SIGNATURE_CAPACITY = 1000;
    static constexpr std::size_t CHUNK_COUNT = 65534;
    static constexpr std::size_t MATCH_CAPACITY = 1000;

    XCrushContext();

    void reset(bool flush);

    std::size_t history_offset() const { return history_offset_; }
    std::span<const std::uint8_t> history() const { return {history_.get(), HISTORY_SIZE}; }

    marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> decompress(std::span<const std::uint8_t> data,
                                                                               std::uint32_t flags);

    marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> compress(std::span<const std::uint8_t> src,
                                                                                     std::uint8_t* dst,
                                                                                     std::size_t capacity);

    // Records the signature of the chunk [start, end) of src and moves start to end; chunks of
    // fewer than 15 bytes record nothing. False when the signature table is full.
    bool append_chunk(std::span<const std::uint8_t> src, std::size_t& start, std::size_t end);

private:
    marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> decompress_level1(
        std::span<const std::uint8_t> data, std::uint8_t l1_flags);
    // Level 1 of the compressor: the block (or nothing for an uncompressed packet) and the flags.
    marlrdp_error::Result<std::uint8_t, BulkError> compress_level1(std::span<const std::uint8_t> src,
                                                                   std::size_t& block_size);
    marlrdp_error::Result<std::size_t, BulkError> find_matches(std::span<const std::uint8_t> src,
                                                               std::size_t packet_start);
    std::size_t optimize_matches();
    void insert_chunk(std::uint16_t seed, std::uint32_t offset, std::uint32_t& index, std::uint32_t& previous);

    mppc::MppcContext level2_;
    std::unique_ptr<std::uint8_t[]> history_;
    std::size_t history_offset_ = 0;

    std::vector<XCrushSignature> signatures_;
    std::size_t signature_count_ = 0;
    std::vector<XCrushChunk> chunks_;
    std::uint32_t chunk_head_ = 1;
    std::uint32_t chunk_tail_ = 1;
    std::vector<std::uint16_t> next_chunks_;
    std::vector<XCrushMatchInfo> found_matches_;
    std::size_t found_count_ = 0;
    std::vector<XCrushMatchInfo> optimized_matches_;
    std::size_t optimized_count_ = 0;
    std::uint32_t pending_flags_ = 0;
    std::vector<std::uint8_t> block_;
};

}  // namespace marlrdp_bulk::xcrush
