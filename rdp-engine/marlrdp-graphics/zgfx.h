// ZGFX: the RDP 8.0 bulk compression of the graphics pipeline channel (MS-RDPEGFX 2.2.5, 3.1.9.1),
// with its segmented-data envelope, the decompressor and a compressor with its envelope writers.
//
// A compressed segment is one bit string, most significant bit of each byte first; its last byte
// gives the number of unused bits of the byte before it. Both directions keep a 2,500,000-byte
// history for the life of the channel, so a Decompressor or Compressor serves exactly one
// channel direction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/io_error.h"

namespace marlrdp_graphics::zgfx {

inline constexpr std::size_t HISTORY_SIZE = 2'500'000;
inline constexpr std::uint64_t SEGMENT_OUTPUT_LIMIT = 67'108'864;
inline constexpr std::uint64_t MULTIPART_OUTPUT_BUDGET = 268'435'456;
inline constexpr std::size_t MAX_SEGMENT_PAYLOAD = 65'535;
inline constexpr std::size_t ENCODER_WINDOW = 2'097'152;
inline constexpr std::size_t MAX_MATCH_LENGTH = 65'535;

// The flags nibble of a segment header (high nibble; the low nibble is the compression type, 4).
struct CompressionFlags {
    static constexpr std::uint8_t COMPRESSED = 0x2;
    std::uint8_t bits = 0;
    bool contains(std::uint8_t flag) const { return (bits & flag) == flag; }
    std::string to_string() const;
    bool operator==(const CompressionFlags&) const = default;
};

struct ZgfxError {
    struct Io {
        IoError error;
    };
    struct InvalidCompressionType {};
    struct InvalidSegmentedDescriptor {};
    struct InvalidDecompressedSize {
        std::uint64_t decompressed_size, uncompressed_size;
    };
    struct TokenBitsNotFound {};
    struct InvalidIntegralConversion {
        std::string_view what;
    };
    struct InvalidTrailingBitCount {
        std::uint64_t count;
    };
    struct SegmentSizeExceedsBuffer {
        std::uint64_t size, remaining;
    };
    struct IncompleteBitStream {
        std::uint64_t needed, remaining;
    };
    struct MatchDistanceOutOfRange {
        std::uint64_t distance, history_size;
    };
    struct LengthTokenSizeTooLarge {
        std::uint64_t size;
    };
    struct SegmentDecompressedSizeExceedsLimit {
        std::uint64_t decompressed, limit;
    };
    struct MultipartTotalExceedsDeclared {
        std::uint64_t written, declared;
    };
    struct MultipartTotalExceedsBudget {
        std::uint64_t written, budget;
    };
    using Variant =
        std::variant<Io, InvalidCompressionType, InvalidSegmentedDescriptor, InvalidDecompressedSize, TokenBitsNotFound,
                     InvalidIntegralConversion, InvalidTrailingBitCount, SegmentSizeExceedsBuffer, IncompleteBitStream,
                     MatchDistanceOutOfRange, LengthTokenSizeTooLarge, SegmentDecompressedSizeExceedsLimit,
                     MultipartTotalExceedsDeclared, MultipartTotalExceedsBudget>;
    Variant value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    std::string to_string() const;
    std::string debug_string() const;
    // The inner I/O error's text for Io; empty otherwise.
    std::string source_text() const;
};

template <typename T>
using ZgfxResult = marlrdp_error::Result<T, ZgfxError>;

// ---- control messages ----

struct BulkEncodedData {
    std::span<const std::uint8_t> data;
    CompressionFlags flags;
};

struct SegmentedDataPdu {
    struct Single {
        BulkEncodedData segment;
    };
    struct Multipart {
        std::vector<BulkEncodedData> segments;
        std::uint32_t uncompressed_size = 0;
    };
    std::variant<Single, Multipart> value;

    static ZgfxResult<SegmentedDataPdu> from_buffer(std::span<const std::uint8_t> bytes);
};

// ---- token table ----

struct Token {
    enum class Kind : std::uint8_t { RawLiteral, Literal, Match };
    std::uint8_t prefix_length;
    std::uint16_t prefix;  // the prefix bits, right-aligned
    Kind kind;
    std::uint8_t value = 0;           // Literal
    std::uint32_t distance_base = 0;  // Match
    std::uint8_t distance_bits = 0;   // Match
};
// The 40 tokens of MS-RDPEGFX 3.1.9.1.2: entries 0-25 literals, 26-39 matches by ascending base.
const std::array<Token, 40>& token_table();

// ---- circular buffer ----

class FixedCircularBuffer {
public:
    explicit FixedCircularBuffer(std::size_t size);
    std::size_t size() const { return storage_.size(); }
    std::size_t position() const { return position_; }
    // Takes the whole input (only its last size() bytes are kept when it is longer).
    std::size_t write(std::span<const std::uint8_t> bytes);
    marlrdp_error::Result<void, IoError> write_all(std::span<const std::uint8_t> bytes);
    // Appends `length` bytes starting `offset` bytes back, repeating the window when length > offset.
    marlrdp_error::Result<void, IoError> read_with_offset(std::size_t offset, std::size_t length,
                                                          std::vector<std::uint8_t>& output) const;

private:
    std::vector<std::uint8_t> storage_;
    std::size_t position_ = 0;
};

// ---- decompressor ----

class Decompressor {
public:
    Decompressor() : history_(HISTORY_SIZE) {}
    // Appends the message's bytes to `output`; the count of bytes produced.
    ZgfxResult<std::size_t> decompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

private:
    struct Cap;
    ZgfxResult<std::size_t> handle_segment(const BulkEncodedData& segment, std::vector<std::uint8_t>& output,
                                           const Cap& cap);
    FixedCircularBuffer history_;
};

// ---- compressor ----

class BitWriter {
public:
    void write_bits(std::uint32_t value, unsigned count);  // up to 32 bits, most significant first
    // Each element is one bit (0 or 1).
    void write_bits_from_slice(std::span<const std::uint8_t> bits);
    // The bytes with the last partial byte and the unused-bit count byte.
    std::vector<std::uint8_t> finish();

private:
    std::vector<std::uint8_t> out_;
    std::uint64_t acc_ = 0;
    unsigned acc_bits_ = 0;
};

enum class CompressionMode { Never, Auto, Always };

class Compressor {
public:
    Compressor();
    // One compressed segment body (no envelope). The history advances by the whole input.
    std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input);
    // Adds bytes sent uncompressed to the history, as the receiver's history takes them.
    void skip(std::span<const std::uint8_t> input);

private:
    struct Slot {
        std::array<std::uint32_t, 32> positions;  // absolute, a ring: oldest at `start`
        std::uint8_t start = 0;
        std::uint8_t count = 0;
        std::uint32_t newest() const { return count ? positions[(start + count - 1) % 32] : 0; }
    };
    struct KeyHash {
        std::uint64_t seed;
        std::size_t operator()(std::uint32_t key) const;
    };

    void add_to_history(std::span<const std::uint8_t> bytes);
    void enter(std::uint64_t position);
    void prune();
    std::uint8_t at(std::uint64_t absolute) const { return history_[absolute - base_]; }

    std::vector<std::uint8_t> history_;  // bytes from absolute position base_ on
    std::uint64_t base_ = 0;
    std::uint64_t end_ = 0;         // absolute position after the newest byte
    std::uint64_t next_index_ = 0;  // first position not yet considered for the index
    std::unordered_map<std::uint32_t, Slot, KeyHash> index_;
};

// ---- envelope writers ----

std::vector<std::uint8_t> wrap_single_segment(std::span<const std::uint8_t> bytes, bool compressed);
std::vector<std::uint8_t> wrap_compressed(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> wrap_uncompressed(std::span<const std::uint8_t> bytes);
ZgfxResult<std::vector<std::uint8_t>> compress_and_wrap_egfx(std::span<const std::uint8_t> input,
                                                             Compressor& compressor, CompressionMode mode);

}  // namespace marlrdp_graphics::zgfx
