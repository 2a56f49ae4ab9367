/*
 * Decodes and encodes ZGFX messages, the RDP 8 bulk compression. Decompressor::decompress parses
 * the envelope into segments that borrow the input, and handle_segment turns each bit string of
 * prefix-coded tokens into literals, copies from the history or raw runs. Compressor::compress
 * goes the other way, finding repeats through an index from three-byte keys to recent positions,
 * and the wrap functions put the envelope around the result. Both directions read the same token
 * table. Both histories must take the same bytes in the same order, so messages have to be decoded
 * in the order they were encoded.
 */
#include "marlrdp-graphics/zgfx.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace marlrdp_graphics::zgfx {

namespace {

// std::unexpected converts to a result of any value type, so the same helper serves functions that
// return different things.
std::unexpected<ZgfxError> fail(ZgfxError::Variant v) { return std::unexpected(ZgfxError{std::move(v)}); }

// The one error for input that ends too early, wherever in the envelope that happens.
std::unexpected<ZgfxError> truncated() {
    return fail(ZgfxError::Io{IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer", {}}});
}

// Little-endian, assembled byte by byte, so neither alignment nor the host's byte order matters.
// The caller has checked that the bytes exist.
std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// Index of the token whose prefix starts a 9-bit pattern, and whether one does.
struct Lookup {
    // Nine bits is the longest prefix, hence 512 entries. The 40 token indexes fit an int8, with
    // -1 left for patterns that no prefix starts.
    std::array<std::int8_t, 512> token{};
};

const Lookup& lookup() {
    static const Lookup table = [] {
        Lookup l;
        l.token.fill(-1);
        const auto& tokens = token_table();
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const unsigned spare = 9u - tokens[t].prefix_length;
            // A shorter prefix owns every pattern that begins with it. Prefix 11001 has 4 spare
            // bits, so it fills entries 400 to 415, and one array access then finds the token
            // whatever its length.
            const unsigned first = static_cast<unsigned>(tokens[t].prefix) << spare;
            for (unsigned i = 0; i < (1u << spare); ++i) l.token[first + i] = static_cast<std::int8_t>(t);
        }
        return l;
    }();
    return table;
}

// The literal token (1..25) for each byte value, or -1.
const std::array<std::int8_t, 256>& literal_tokens() {
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const auto& tokens = token_table();
        // Relies on the order of the token table: entry 0 is the raw literal, 1 to 25 the byte
        // literals, and the matches start at 26. Moving entries there means changing these bounds.
        for (std::size_t i = 1; i <= 25; ++i) t[tokens[i].value] = static_cast<std::int8_t>(i);
        return t;
    }();
    return table;
}

// A bit string over a byte range, most significant bit first.
class BitReader {
public:
    // `bits` may be less than 8 * bytes, as the padding at the end is not input. peek does not
    // hide those padding bits, so callers compare with remaining() before they trust what they
    // saw.
    BitReader(const std::uint8_t* data, std::size_t bytes, std::size_t bits)
        : data_(data), bytes_(bytes), bits_(bits) {}
    std::size_t remaining() const { return bits_ - pos_; }
    std::size_t position() const { return pos_; }
    // The next 57 or more bits (zero past the end of the bytes), left-aligned.
    std::uint64_t peek() const {
        const std::size_t byte = pos_ / 8;
        std::uint64_t w = 0;
        if (byte + 8 <= bytes_) {
            std::memcpy(&w, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        } else {
            // Fewer than 8 bytes are left, so they are gathered one at a time and zeros stand in
            // for the rest; an 8-byte load would read past the data.
            for (std::size_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < bytes_ ? data_[byte + i] : 0u);
        }
        // Dropping up to 7 bits already consumed leaves at least 57 good ones, which is where the
        // upper limit of take comes from.
        return w << (pos_ % 8);
    }
    // n = 1..57 bits.
    std::uint64_t take(unsigned n) {
        // n = 0 would shift by 64, which is undefined, so callers ask for at least one bit. There
        // is no check against remaining() here either.
        const auto v = peek() >> (64 - n);
        pos_ += n;
        return v;
    }
    void skip(std::size_t n) { pos_ += n; }

private:
    const std::uint8_t* data_;
    std::size_t bytes_;
    std::size_t bits_;
    std::size_t pos_ = 0;
};

}  // namespace

// ---- token table ----

const std::array<Token, 40>& token_table() {
    using K = Token::Kind;
    // The columns are prefix length, prefix, kind, literal value, distance base and distance bits.
    // Order matters: literals stand at 1 to 25, matches from 26 by rising distance. The match
    // ranges join without gaps, each base being the one before plus 2 to its bit count: 32 + 128 =
    // 160, 160 + 512 = 672. That lets the encoder take the first range whose end reaches the
    // distance.
    static const std::array<Token, 40> table{{
        {1, 0b0, K::RawLiteral, 0, 0, 0},
        {5, 0b11000, K::Literal, 0x00, 0, 0},
        {5, 0b11001, K::Literal, 0x01, 0, 0},
        {6, 0b110100, K::Literal, 0x02, 0, 0},
        {6, 0b110101, K::Literal, 0x03, 0, 0},
        {6, 0b110110, K::Literal, 0xFF, 0, 0},
        {7, 0b1101110, K::Literal, 0x04, 0, 0},
        {7, 0b1101111, K::Literal, 0x05, 0, 0},
        {7, 0b1110000, K::Literal, 0x06, 0, 0},
        {7, 0b1110001, K::Literal, 0x07, 0, 0},
        {7, 0b1110010, K::Literal, 0x08, 0, 0},
        {7, 0b1110011, K::Literal, 0x09, 0, 0},
        {7, 0b1110100, K::Literal, 0x0A, 0, 0},
        {7, 0b1110101, K::Literal, 0x0B, 0, 0},
        {7, 0b1110110, K::Literal, 0x3A, 0, 0},
        {7, 0b1110111, K::Literal, 0x3B, 0, 0},
        {7, 0b1111000, K::Literal, 0x3C, 0, 0},
        {7, 0b1111001, K::Literal, 0x3D, 0, 0},
        {7, 0b1111010, K::Literal, 0x3E, 0, 0},
        {7, 0b1111011, K::Literal, 0x3F, 0, 0},
        {7, 0b1111100, K::Literal, 0x40, 0, 0},
        {7, 0b1111101, K::Literal, 0x80, 0, 0},
        {8, 0b11111100, K::Literal, 0x0C, 0, 0},
        {8, 0b11111101, K::Literal, 0x38, 0, 0},
        {8, 0b11111110, K::Literal, 0x39, 0, 0},
        {8, 0b11111111, K::Literal, 0x66, 0, 0},
        {5, 0b10001, K::Match, 0, 0, 5},
        {5, 0b10010, K::Match, 0, 32, 7},
        {5, 0b10011, K::Match, 0, 160, 9},
        {5, 0b10100, K::Match, 0, 672, 10},
        {5, 0b10101, K::Match, 0, 1696, 12},
        {6, 0b101100, K::Match, 0, 5792, 14},
        {6, 0b101101, K::Match, 0, 22176, 15},
        {7, 0b1011100, K::Match, 0, 54944, 18},
        {7, 0b1011101, K::Match, 0, 317088, 20},
        {8, 0b10111100, K::Match, 0, 1365664, 20},
        {8, 0b10111101, K::Match, 0, 2414240, 21},
        {9, 0b101111100, K::Match, 0, 4511392, 22},
        {9, 0b101111101, K::Match, 0, 8705696, 23},
        {9, 0b101111110, K::Match, 0, 17094304, 24},
    }};
    return table;
}

// ---- errors ----

std::string CompressionFlags::to_string() const {
    if (bits == COMPRESSED) return "COMPRESSED";
    char buf[32];
    if ((bits & COMPRESSED) != 0) {
        // Other bits are shown in hex and not dropped: flags 0x3 give "COMPRESSED | 0x1", and 0
        // gives "0x0".
        std::snprintf(buf, sizeof buf, "COMPRESSED | 0x%x", bits & ~COMPRESSED);
    } else {
        std::snprintf(buf, sizeof buf, "0x%x", bits);
    }
    return buf;
}

std::string ZgfxError::to_string() const {
    using std::to_string;
    // One overload for each variant alternative, so std::visit stops compiling when a new error
    // has no text. The using declaration above is needed: without it, the unqualified to_string in
    // here would find the member function of ZgfxError.
    struct V {
        std::string operator()(const Io&) const { return "IO error"; }
        std::string operator()(const InvalidCompressionType&) const { return "invalid compression type"; }
        std::string operator()(const InvalidSegmentedDescriptor&) const { return "invalid segmented descriptor"; }
        std::string operator()(const InvalidDecompressedSize& e) const {
            return "decompressed size of segments (" + to_string(e.decompressed_size) +
                   ") does not equal to uncompressed size (" + to_string(e.uncompressed_size) + ")";
        }
        std::string operator()(const TokenBitsNotFound&) const { return "token bits not found"; }
        std::string operator()(const InvalidIntegralConversion& e) const {
            return "invalid `" + std::string(e.what) + "`: out of range integral type conversion";
        }
        std::string operator()(const InvalidTrailingBitCount& e) const {
            return "invalid trailing-bit count " + to_string(e.count) + " exceeds available bit budget";
        }
        std::string operator()(const SegmentSizeExceedsBuffer& e) const {
            return "multipart segment claims " + to_string(e.size) + " bytes but only " + to_string(e.remaining) +
                   " bytes remain in the buffer";
        }
        std::string operator()(const IncompleteBitStream& e) const {
            return "incomplete bitstream: needed " + to_string(e.needed) + " bits, only " + to_string(e.remaining) +
                   " bits remain in the segment";
        }
        std::string operator()(const MatchDistanceOutOfRange& e) const {
            return "match distance " + to_string(e.distance) + " exceeds history buffer size " +
                   to_string(e.history_size);
        }
        std::string operator()(const LengthTokenSizeTooLarge& e) const {
            return "match-length token size " + to_string(e.size) + " exceeds the supported bit budget";
        }
        std::string operator()(const SegmentDecompressedSizeExceedsLimit& e) const {
            return "segment decompressed size " + to_string(e.decompressed) + " exceeds the " + to_string(e.limit) +
                   " byte per-segment ceiling";
        }
        std::string operator()(const MultipartTotalExceedsDeclared& e) const {
            return "multipart decompressed bytes " + to_string(e.written) + " exceed the declared uncompressedSize " +
                   to_string(e.declared);
        }
        std::string operator()(const MultipartTotalExceedsBudget& e) const {
            return "multipart decompressed bytes " + to_string(e.written) + " exceed the " + to_string(e.budget) +
                   " byte total budget";
        }
    };
    return std::visit(V{}, value);
}

// Names the variant and its fields. Unlike to_string, which says just "IO error", it also gives
// the kind and message of an Io error.
std::string ZgfxError::debug_string() const {
    using std::to_string;
    struct V {
        std::string operator()(const Io& e) const {
            return "IOError(" + std::string(io_error_kind_name(e.error.kind)) + ": " + e.error.message + ")";
        }
        std::string operator()(const InvalidCompressionType&) const { return "InvalidCompressionType"; }
        std::string operator()(const InvalidSegmentedDescriptor&) const { return "InvalidSegmentedDescriptor"; }
        std::string operator()(const InvalidDecompressedSize& e) const {
            return "InvalidDecompressedSize { decompressed_size: " + to_string(e.decompressed_size) +
                   ", uncompressed_size: " + to_string(e.uncompressed_size) + " }";
        }
        std::string operator()(const TokenBitsNotFound&) const { return "TokenBitsNotFound"; }
        std::string operator()(const InvalidIntegralConversion& e) const {
            return "InvalidIntegralConversion(\"" + std::string(e.what) + "\")";
        }
        std::string operator()(const InvalidTrailingBitCount& e) const {
            return "InvalidTrailingBitCount(" + to_string(e.count) + ")";
        }
        std::string operator()(const SegmentSizeExceedsBuffer& e) const {
            return "SegmentSizeExceedsBuffer { size: " + to_string(e.size) + ", remaining: " + to_string(e.remaining) +
                   " }";
        }
        std::string operator()(const IncompleteBitStream& e) const {
            return "IncompleteBitStream { needed: " + to_string(e.needed) + ", remaining: " + to_string(e.remaining) +
                   " }";
        }
        std::string operator()(const MatchDistanceOutOfRange& e) const {
            return "MatchDistanceOutOfRange { distance: " + to_string(e.distance) +
                   ", history_size: " + to_string(e.history_size) + " }";
        }
        std::string operator()(const LengthTokenSizeTooLarge& e) const {
            return "LengthTokenSizeTooLarge(" + to_string(e.size) + ")";
        }
        std::string operator()(const SegmentDecompressedSizeExceedsLimit& e) const {
            return "SegmentDecompressedSizeExceedsLimit { decompressed: " + to_string(e.decompressed) +
                   ", limit: " + to_string(e.limit) + " }";
        }
        std::string operator()(const MultipartTotalExceedsDeclared& e) const {
            return "MultipartTotalExceedsDeclared { written: " + to_string(e.written) +
                   ", declared: " + to_string(e.declared) + " }";
        }
        std::string operator()(const MultipartTotalExceedsBudget& e) const {
            return "MultipartTotalExceedsBudget { written: " + to_string(e.written) +
                   ", budget: " + to_string(e.budget) + " }";
        }
    };
    return std::visit(V{}, value);
}

std::string ZgfxError::source_text() const {
    // Io is the one alternative that wraps another error; the rest have no underlying text and
    // give an empty string.
    if (const auto* io = std::get_if<Io>(&value)) return io->error.message;
    return {};
}

// ---- envelope parsing ----

ZgfxResult<SegmentedDataPdu> SegmentedDataPdu::from_buffer(std::span<const std::uint8_t> bytes) {
    // Checks the whole envelope before anything is decoded. The segments in the result are views
    // into `bytes`, so the input must outlive the PDU.
    if (bytes.empty()) return truncated();
    const auto descriptor = bytes[0];
    // Masking out the lowest bit accepts exactly 0xE0 (single) and 0xE1 (multipart).
    if ((descriptor & 0xFE) != 0xE0) return fail(ZgfxError::InvalidSegmentedDescriptor{});
    if (descriptor == 0xE0) {
        if (bytes.size() < 2) return truncated();
        // The low nibble is the compression type and must be 4; the high nibble holds the flags.
        // 0x24 is type 4 with flags 2.
        if ((bytes[1] & 0x0F) != 4) return fail(ZgfxError::InvalidCompressionType{});
        return SegmentedDataPdu{Single{{bytes.subspan(2), CompressionFlags{static_cast<std::uint8_t>(bytes[1] >> 4)}}}};
    }
    // One descriptor byte, a 16-bit segment count and a 32-bit total size.
    if (bytes.size() < 7) return truncated();
    const auto count = read_u16(bytes.data() + 1);
    Multipart m;
    m.uncompressed_size = read_u32(bytes.data() + 3);
    std::size_t at = 7;
    // Each segment takes at least 5 bytes: bound the reservation by what the message can hold.
    m.segments.reserve(std::min<std::size_t>(count, (bytes.size() - at) / 5));
    for (std::size_t i = 0; i < count; ++i) {
        // `at` does not pass bytes.size(), because each size is checked before it is added, so
        // this subtraction cannot wrap.
        if (bytes.size() - at < 4) return truncated();
        const auto size = read_u32(bytes.data() + at);
        at += 4;
        const auto left = bytes.size() - at;
        if (size > left) return fail(ZgfxError::SegmentSizeExceedsBuffer{size, left});
        // The size includes the segment's header byte, so 0 leaves no header to read. A size of 1
        // is valid and means an empty payload.
        if (size == 0) return truncated();
        const auto header = bytes[at];
        if ((header & 0x0F) != 4) return fail(ZgfxError::InvalidCompressionType{});
        m.segments.push_back(
            {bytes.subspan(at + 1, size - 1), CompressionFlags{static_cast<std::uint8_t>(header >> 4)}});
        at += size;
    }
    return SegmentedDataPdu{std::move(m)};
}

// ---- circular buffer ----

FixedCircularBuffer::FixedCircularBuffer(std::size_t size) : storage_(std::max<std::size_t>(size, 1), 0) {}

// Writes at position_ and wraps round the end. The constructor makes the ring at least one byte,
// so the modulo has a non-zero divisor.
std::size_t FixedCircularBuffer::write(std::span<const std::uint8_t> bytes) {
    const std::size_t size = storage_.size();
    auto input = bytes;
    if (input.size() > size) {
        // Input longer than the ring keeps just its tail, but position_ moves as if all of it had
        // been written. With size 4 and position 1, six bytes move it by 2 to 3, and writing the
        // last four brings it back to 3, which is (1 + 6) % 4.
        position_ = (position_ + (input.size() - size)) % size;
        input = input.last(size);
    }
    // The part up to the end of the ring, then the rest from its start; either can be empty.
    const std::size_t first = std::min(input.size(), size - position_);
    std::memcpy(storage_.data() + position_, input.data(), first);
    std::memcpy(storage_.data(), input.data() + first, input.size() - first);
    position_ = (position_ + input.size()) % size;
    // Reports the full length even when the front was dropped, so write_all is done after one
    // round.
    return bytes.size();
}

marlrdp_error::Result<void, IoError> FixedCircularBuffer::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto n = write(bytes);
        if (n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer", {}});
        bytes = bytes.subspan(n);
    }
    return {};
}

// Appends `length` bytes to output, starting `offset` bytes behind the write position. The ring
// itself is not changed: a caller that wants the copied bytes in the history writes them
// afterwards.
marlrdp_error::Result<void, IoError> FixedCircularBuffer::read_with_offset(std::size_t offset, std::size_t length,
                                                                           std::vector<std::uint8_t>& output) const {
    const std::size_t size = storage_.size();
    if (offset > size) {
        return std::unexpected(
            IoError{IoErrorKind::InvalidInput,
                    "circular buffer offset " + std::to_string(offset) + " exceeds buffer size " + std::to_string(size),
                    {}});
    }
    // Offset 0 means nothing has been written yet at that point, so it gives no bytes whatever the
    // length.
    if (length == 0 || offset == 0) return {};
    // The size is added first so that the unsigned subtraction cannot go below zero. An offset
    // equal to the size gives position_, the oldest byte of the ring.
    const std::size_t start = (position_ + size - offset) % size;
    // Just `offset` bytes exist behind the write position; a longer match repeats them. Offset 3
    // and length 8 copy 3 bytes, then 3, then 2.
    const std::size_t window = std::min(offset, length);
    const std::size_t old = output.size();
    output.resize(old + length);
    // Taken after the resize, which may have moved the buffer.
    std::uint8_t* dst = output.data() + old;
    // The window: at most two pieces around the end of the ring.
    const std::size_t first = std::min(window, size - start);
    std::memcpy(dst, storage_.data() + start, first);
    std::memcpy(dst + first, storage_.data(), window - first);
    // Longer than the offset: repeat what is already there, doubling each time.
    std::size_t done = window;
    while (done < length) {
        // n is at most `done`, so source and target do not overlap and memcpy is allowed. `done`
        // is a multiple of the offset before each copy, which keeps the repeating pattern in
        // phase.
        const std::size_t n = std::min(done, length - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
    return {};
}

// ---- decompressor ----

struct Decompressor::Cap {
    // Tells which of the three limits was the tightest, and so which error is reported when it is
    // passed.
    enum class Kind { Segment, Declared, Budget };
    std::uint64_t limit;  // bytes this segment may produce
    Kind kind;
    std::uint64_t before;    // bytes the message produced before this segment
    std::uint64_t declared;  // the multipart uncompressedSize

    // `produced` is the size the segment would have reached. The two multipart errors add
    // `before`, since their limits apply to the whole message.
    std::unexpected<ZgfxError> exceeded(std::uint64_t produced) const {
        switch (kind) {
            case Kind::Segment:
                return fail(ZgfxError::SegmentDecompressedSizeExceedsLimit{produced, SEGMENT_OUTPUT_LIMIT});
            case Kind::Declared:
                return fail(ZgfxError::MultipartTotalExceedsDeclared{before + produced, declared});
            case Kind::Budget:
            default:
                return fail(ZgfxError::MultipartTotalExceedsBudget{before + produced, MULTIPART_OUTPUT_BUDGET});
        }
    }
};

// Decodes one segment, appending to output and to the history, and returns how many bytes it
// produced. An error can come after earlier tokens have already been added to both; neither is
// rolled back.
ZgfxResult<std::size_t> Decompressor::handle_segment(const BulkEncodedData& segment, std::vector<std::uint8_t>& output,
                                                     const Cap& cap) {
    const auto data = segment.data;
    if (data.empty()) return 0;
    if (!segment.flags.contains(CompressionFlags::COMPRESSED)) {
        // Checked before anything is stored, so a refused uncompressed segment leaves history and
        // output as they were.
        if (data.size() > cap.limit) return cap.exceeded(data.size());
        if (auto r = history_.write_all(data); !r) return fail(ZgfxError::Io{r.error()});
        output.insert(output.end(), data.begin(), data.end());
        return data.size();
    }
    // The last byte is no token data: its low 3 bits say how many bits at the end of the byte
    // before it are unused. A lone 0x05 claims 5 unused bits of none and is refused.
    const std::size_t padding = data.back() & 7u;
    const std::size_t body_bits = 8 * (data.size() - 1);
    if (body_bits < padding) return fail(ZgfxError::InvalidTrailingBitCount{padding});
    BitReader bits(data.data(), data.size() - 1, body_bits - padding);
    const auto& tokens = token_table();
    const auto& table = lookup();
    std::uint64_t produced = 0;
    std::uint8_t byte_out[1];
    while (bits.remaining() > 0) {
        const auto w = bits.peek();
        const auto t = table.token[w >> 55];
        // peek also shows padding and filler zeros, so the prefix must fit in what remains.
        // Otherwise a leftover 1100 followed by a zero would pass for the token 11000.
        if (t < 0 || tokens[static_cast<std::size_t>(t)].prefix_length > bits.remaining()) {
            return fail(ZgfxError::TokenBitsNotFound{});
        }
        const Token& token = tokens[static_cast<std::size_t>(t)];
        bits.skip(token.prefix_length);
        if (token.kind != Token::Kind::Match) {
            if (token.kind == Token::Kind::RawLiteral) {
                if (bits.remaining() < 8) return fail(ZgfxError::IncompleteBitStream{8, bits.remaining()});
                byte_out[0] = static_cast<std::uint8_t>(bits.take(8));
            } else {
                byte_out[0] = token.value;
            }
            // Tested before the byte is stored, so the output does not go over the limit.
            if (produced + 1 > cap.limit) return cap.exceeded(produced + 1);
            (void)history_.write(byte_out);
            output.push_back(byte_out[0]);
            ++produced;
            continue;
        }
        if (bits.remaining() < token.distance_bits) {
            return fail(ZgfxError::IncompleteBitStream{token.distance_bits, bits.remaining()});
        }
        const std::uint64_t distance = token.distance_base + bits.take(token.distance_bits);
        if (distance > std::numeric_limits<std::uint32_t>::max()) {
            return fail(ZgfxError::InvalidIntegralConversion{"token's full distance"});
        }
        // Distance 0 is no match but the mark of an unencoded run, handled in the other branch.
        if (distance != 0) {
            // Needed because the match tokens can express distances up to 33,871,519, far more
            // than the history holds.
            if (distance > HISTORY_SIZE) return fail(ZgfxError::MatchDistanceOutOfRange{distance, HISTORY_SIZE});
            // Length: k one bits, a zero, then k + 1 value bits (k = 0: length 3).
            std::size_t k = 0;
            for (;;) {
                const auto run = static_cast<std::size_t>(std::countl_one(bits.peek()));
                // Counts at most 56 ones at a time, within the 57 bits that peek guarantees, and
                // no more than remain, since the padding behind them may hold ones too.
                const auto ones = std::min({run, std::size_t{56}, bits.remaining()});
                k += ones;
                bits.skip(ones);
                // Fewer than 56 means that a zero bit or the end of the input stopped the count;
                // the test below tells the two apart.
                if (ones < 56 || bits.remaining() == 0) break;
            }
            // `k` ones are consumed; the zero must follow.
            if (bits.remaining() == 0) return fail(ZgfxError::IncompleteBitStream{k + 1, k});
            bits.skip(1);
            std::uint64_t length = 3;
            if (k > 0) {
                // Keeps the shift by k + 1 below within 64 bits.
                if (k + 1 > 63) return fail(ZgfxError::LengthTokenSizeTooLarge{k});
                if (bits.remaining() < k + 1) return fail(ZgfxError::IncompleteBitStream{k + 1, bits.remaining()});
                std::uint64_t v = 0;
                std::size_t left = k + 1;
                // Up to 63 value bits can follow, more than one take can give, so they are read in
                // pieces of at most 32.
                while (left > 0) {
                    const auto n = static_cast<unsigned>(std::min<std::size_t>(left, 32));
                    v = (v << n) | bits.take(n);
                    left -= n;
                }
                // With k = 2 and the bits 010 this is 8 + 2 = 10. k = 1 covers lengths 4 to 7, k =
                // 2 covers 8 to 15, and so on.
                length = (std::uint64_t{1} << (k + 1)) + v;
            }
            // Compares with the room that is left because produced + length could wrap for a huge
            // coded length; the error value is held at the maximum for the same reason.
            if (length > cap.limit - std::min(cap.limit, produced)) {
                return cap.exceeded(produced > std::numeric_limits<std::uint64_t>::max() - length
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : produced + length);
            }
            // Marks where the match starts in output. Its bytes are copied out of the ring first
            // and written back to it afterwards, so the write cannot change what the match reads.
            const auto old = output.size();
            if (auto r = history_.read_with_offset(distance, length, output); !r) return fail(ZgfxError::Io{r.error()});
            (void)history_.write(std::span<const std::uint8_t>(output.data() + old, length));
            produced += length;
        } else {
            // An unencoded run: a 15-bit count, padding to the next byte, then the bytes as they
            // are.
            if (bits.remaining() < 15) return fail(ZgfxError::IncompleteBitStream{15, bits.remaining()});
            const auto count = bits.take(15);
            if (produced + count > cap.limit) return cap.exceeded(produced + count);
            // From bit 25 this skips 7 bits to reach byte 4; on a byte boundary the outer modulo
            // makes it 0. The reader starts at data[0], so its position divided by 8 is an index
            // into data.
            const std::size_t skip = (8 - bits.position() % 8) % 8;
            if (skip > bits.remaining()) return fail(ZgfxError::IncompleteBitStream{skip, bits.remaining()});
            bits.skip(skip);
            if (bits.remaining() < 8 * count) return fail(ZgfxError::IncompleteBitStream{8 * count, bits.remaining()});
            const auto run = data.subspan(bits.position() / 8, count);
            (void)history_.write(run);
            output.insert(output.end(), run.begin(), run.end());
            bits.skip(8 * count);
            produced += count;
        }
    }
    return produced;
}

ZgfxResult<std::size_t> Decompressor::decompress(std::span<const std::uint8_t> input,
                                                 std::vector<std::uint8_t>& output) {
    // Parsing comes first, so a malformed envelope leaves history and output untouched.
    auto pdu = SegmentedDataPdu::from_buffer(input);
    if (!pdu) return std::unexpected(pdu.error());
    if (const auto* single = std::get_if<SegmentedDataPdu::Single>(&pdu->value)) {
        return handle_segment(single->segment, output, Cap{SEGMENT_OUTPUT_LIMIT, Cap::Kind::Segment, 0, 0});
    }
    const auto& multi = std::get<SegmentedDataPdu::Multipart>(pdu->value);
    std::uint64_t total = 0;
    for (const auto& segment : multi.segments) {
        // Each segment gets what is left of the message's caps, so no segment overshoots them.
        Cap cap{SEGMENT_OUTPUT_LIMIT, Cap::Kind::Segment, total, multi.uncompressed_size};
        // The smallest limit wins and a tie keeps the earlier kind. A message that declares 1 byte
        // and whose first segment holds 2 gets a limit of 1 and the "declared" error.
        if (multi.uncompressed_size - std::min<std::uint64_t>(total, multi.uncompressed_size) < cap.limit) {
            cap.limit = multi.uncompressed_size - std::min<std::uint64_t>(total, multi.uncompressed_size);
            cap.kind = Cap::Kind::Declared;
        }
        // Cannot wrap: the cap of each earlier segment kept `total` within the budget.
        if (MULTIPART_OUTPUT_BUDGET - total < cap.limit) {
            cap.limit = MULTIPART_OUTPUT_BUDGET - total;
            cap.kind = Cap::Kind::Budget;
        }
        auto n = handle_segment(segment, output, cap);
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    // Too many bytes were already stopped by the caps, so what this finds is a message that
    // produced too few.
    if (total != multi.uncompressed_size) {
        return fail(ZgfxError::InvalidDecompressedSize{total, multi.uncompressed_size});
    }
    return total;
}

// ---- bit writer ----

void BitWriter::write_bits(std::uint32_t value, unsigned count) {
    // Puts the low `count` bits of value, highest first, behind the bits still waiting in acc_.
    // Fewer than 8 wait between calls, so even 32 new ones fit the 64-bit accumulator.
    if (count == 0) return;
    acc_ = (acc_ << count) | (std::uint64_t{value} & ((std::uint64_t{1} << count) - 1));
    acc_bits_ += count;
    while (acc_bits_ >= 8) {
        acc_bits_ -= 8;
        out_.push_back(static_cast<std::uint8_t>(acc_ >> acc_bits_));
    }
    // Clears the bits already moved to out_, so that acc_ holds just the unfinished byte.
    acc_ &= (std::uint64_t{1} << acc_bits_) - 1;
}

void BitWriter::write_bits_from_slice(std::span<const std::uint8_t> bits) {
    for (const auto b : bits) write_bits(b ? 1u : 0u, 1);
}

// Ends the stream by filling the last byte with zeros and appending the number of filler bits,
// which handle_segment reads back first. The bits 101 become 0xA0 0x05; no bits at all become a
// single 0x00.
std::vector<std::uint8_t> BitWriter::finish() {
    std::uint8_t unused = 0;
    if (acc_bits_ > 0) {
        out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - acc_bits_)));
        unused = static_cast<std::uint8_t>(8 - acc_bits_);
        acc_ = 0;
        acc_bits_ = 0;
    }
    out_.push_back(unused);
    return std::move(out_);
}

// ---- compressor ----

namespace {
// The history may grow this far past its size before it is cut, so the cost of moving the
// remaining bytes to the front is paid once for many additions.
constexpr std::size_t TRIM_CHUNK = 1 << 20;
// Pruning starts at twice the number of keys it leaves, so that it does not run again on the next
// addition.
constexpr std::size_t INDEX_PRUNE_AT = 50'000;
constexpr std::size_t INDEX_PRUNE_TO = 25'000;
// Limits on search effort: at most 16 earlier positions are tried for a key, and a match of 32
// bytes ends the search at once.
constexpr std::size_t CANDIDATES = 16;
constexpr std::size_t GOOD_ENOUGH = 32;

// Holds all three bytes exactly, so different triples have different keys and an equal key stands
// for three equal bytes.
std::uint32_t key_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}
}  // namespace

std::size_t Compressor::KeyHash::operator()(std::uint32_t key) const {
    // The seed is drawn for each Compressor and changes just the bucket a key falls in, not which
    // matches are found.
    std::uint64_t x = (key ^ seed) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(x ^ (x >> 32));
}

// Two 32-bit draws make up the 64-bit seed.
Compressor::Compressor() : index_(0, KeyHash{std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32)}) {
    history_.reserve(HISTORY_SIZE + TRIM_CHUNK);
}

// Files a position under the three bytes that start there. Each slot is a ring of 32 positions,
// oldest at `start`. The position must not lie before base_ and needs two more bytes after it in
// history_.
void Compressor::enter(std::uint64_t position) {
    auto& slot = index_[key_at(&history_[position - base_])];
    // Stored in 32 bits to keep slots small; compress rebuilds the upper part from end_.
    const auto p = static_cast<std::uint32_t>(position);
    if (slot.count == 32) {
        // A full slot overwrites its oldest entry, and moving `start` on makes the next oldest the
        // first.
        slot.positions[slot.start] = p;
        slot.start = static_cast<std::uint8_t>((slot.start + 1) % 32);
    } else {
        slot.positions[(slot.start + slot.count) % 32] = p;
        ++slot.count;
    }
}

// Shrinks the index in two steps: each slot keeps its 16 newest positions, then the keys not seen
// for longest are dropped if there are still too many.
void Compressor::prune() {
    for (auto& [key, slot] : index_) {
        if (slot.count > 16) {
            // Moves the start over the oldest entries: start 5 with 32 entries becomes start 21
            // with 16.
            slot.start = static_cast<std::uint8_t>((slot.start + slot.count - 16) % 32);
            slot.count = 16;
        }
    }
    std::erase_if(index_, [](const auto& e) { return e.second.count == 0; });
    if (index_.size() <= INDEX_PRUNE_TO) return;
    std::vector<std::uint32_t> newest;
    newest.reserve(index_.size());
    for (const auto& [key, slot] : index_) newest.push_back(slot.newest());
    // Puts the threshold so that 25,000 values stand at or above it: with 50,001 keys the rank is
    // 25,001. nth_element finds it without a full sort.
    const auto rank = newest.size() - INDEX_PRUNE_TO;
    std::nth_element(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(rank), newest.end());
    const auto threshold = newest[rank];
    std::erase_if(index_, [&](const auto& e) { return e.second.count == 0 || e.second.newest() < threshold; });
}

// Appends bytes to the history and indexes the positions that now have three bytes. Both the
// compressor's output loop and skip go through here, so end_, next_index_ and base_ move together.
void Compressor::add_to_history(std::span<const std::uint8_t> bytes) {
    const std::uint64_t first = end_;
    history_.insert(history_.end(), bytes.begin(), bytes.end());
    end_ += bytes.size();
    if (end_ >= 3) {
        // The last two positions of an addition cannot form a key yet. next_index_ stays on them,
        // and the next call files them once more bytes have arrived.
        const std::uint64_t last = end_ - 3;  // the newest position with three bytes after it
        // Long additions index every fourth position to save time. Positions left over from the
        // call before, below `first`, are still filed one by one.
        const bool sparse = bytes.size() > 256;
        for (std::uint64_t p = next_index_; p <= last; ++p) {
            if (sparse && p >= first) {
                if ((p - first) % 4 != 0) {
                    // Jump to the next fourth position.
                    p += 3 - (p - first) % 4;
                    continue;
                }
            }
            enter(p);
        }
        // Set past the skipped positions as well, so those are not taken up again later.
        next_index_ = last + 1;
    }
    if (index_.size() > INDEX_PRUNE_AT) prune();
    // Positions are absolute; the bytes are trimmed from the front a chunk at a time.
    if (history_.size() > HISTORY_SIZE + TRIM_CHUNK) {
        // Leaves exactly HISTORY_SIZE bytes, the longest distance compress accepts. base_ grows by
        // what was cut, so position - base_ stays the right index; older positions may remain in
        // the index and are refused there by their distance.
        const std::size_t drop = history_.size() - HISTORY_SIZE;
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
    }
}

// Greedy: each step emits the best match found among recent positions, or else one literal, and
// adds those bytes to the history before looking again, as the decoder will. The history is kept
// for the next message.
std::vector<std::uint8_t> Compressor::compress(std::span<const std::uint8_t> input) {
    BitWriter out;
    const auto& tokens = token_table();
    const auto& literals = literal_tokens();
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t remaining = input.size() - pos;
        std::size_t best_len = 0;
        std::uint64_t best_distance = 0;
        // A key needs three bytes, so the last one or two of a message go out as literals.
        if (remaining >= 3 && end_ > 0 && !index_.empty()) {
            auto it = index_.find(key_at(input.data() + pos));
            if (it != index_.end()) {
                const auto& slot = it->second;
                const std::size_t max_len = std::min(std::max<std::size_t>(remaining, 4), MAX_MATCH_LENGTH);
                const std::uint64_t reach =
                    std::min<std::uint64_t>(std::min<std::uint64_t>(end_, HISTORY_SIZE), ENCODER_WINDOW);
                const std::size_t examine = std::min<std::size_t>(slot.count, CANDIDATES);
                for (std::size_t j = 0; j < examine; ++j) {
                    // Goes backwards from the newest entry, so the shortest distances come first.
                    const std::uint64_t p = slot.positions[(slot.start + slot.count - 1 - j) % 32];
                    // Positions are stored in 32 bits; rebuild the absolute one below end_.
                    const std::uint64_t abs = (end_ & ~std::uint64_t{0xFFFFFFFF}) | p;
                    // With end_ at 0x100000010 and a stored 0xFFFFFFF0, the first guess
                    // 0x1FFFFFFF0 lies past the end; taking off 2^32 gives 0xFFFFFFF0, a distance
                    // of 0x20.
                    const std::uint64_t position = abs >= end_ ? abs - (std::uint64_t{1} << 32) : abs;
                    const std::uint64_t distance = end_ - position;
                    // Also refuses positions whose bytes have been trimmed, before history_ is
                    // read through them.
                    if (distance > reach) continue;
                    // The equal key already stands for three bytes, so comparing goes on from the
                    // fourth.
                    std::size_t len = 3;
                    if (remaining > 3) {
                        const std::uint8_t* h = history_.data() + (position - base_);
                        const std::uint8_t* in = input.data() + pos;
                        // Capping the length at the distance keeps the comparison inside history_:
                        // the encoder does not use matches that overlap their own output.
                        const std::size_t limit = std::min<std::size_t>(max_len, distance);
                        while (len + 8 <= limit) {
                            std::uint64_t a, b;
                            std::memcpy(&a, h + len, 8);
                            std::memcpy(&b, in + len, 8);
                            if (a != b) {
                                // On a little-endian host the lowest differing bit lies in the
                                // first differing byte, so dividing its index by 8 gives the
                                // number of further equal bytes.
                                len += static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
                                goto measured;
                            }
                            len += 8;
                        }
                        while (len < limit && h[len] == in[len]) ++len;
                    }
                measured:
                    // Just a longer match replaces the best one; at equal length the nearer one
                    // found earlier stays, as its distance never costs more bits.
                    if (best_len == 0 || len > best_len) {
                        best_len = len;
                        best_distance = distance;
                    }
                    if (best_len >= GOOD_ENOUGH) break;
                }
            }
        }
        if (best_len >= 3) {
            // The same table walk the decoder undoes. Indexed positions have three bytes after
            // them, so the distance is at least 3 and cannot be taken for the 0 that marks an
            // unencoded run.
            std::size_t t = 26;
            while (t < 39 &&
                   best_distance > tokens[t].distance_base + (std::uint64_t{1} << tokens[t].distance_bits) - 1) {
                ++t;
            }
            out.write_bits(tokens[t].prefix, tokens[t].prefix_length);
            out.write_bits(static_cast<std::uint32_t>(best_distance - tokens[t].distance_base),
                           tokens[t].distance_bits);
            if (best_len == 3) {
                out.write_bits(0, 1);
            } else {
                // h is the place of the highest set bit. Length 10 gives h = 3: two ones, a zero,
                // then the low 3 bits 010. The top bit is not written, since the number of ones
                // implies it.
                const unsigned h = 31u - static_cast<unsigned>(std::countl_zero(static_cast<std::uint32_t>(best_len)));
                out.write_bits((1u << (h - 1)) - 1, h - 1);
                out.write_bits(0, 1);
                out.write_bits(static_cast<std::uint32_t>(best_len) & ((1u << h) - 1), h);
            }
            add_to_history(input.subspan(pos, best_len));
            pos += best_len;
        } else {
            const auto byte = input[pos];
            const auto t = literals[byte];
            // Bytes with a token of their own cost 5 to 8 bits; the rest cost 9, a 0 and the byte
            // itself.
            if (t >= 0) {
                out.write_bits(tokens[static_cast<std::size_t>(t)].prefix,
                               tokens[static_cast<std::size_t>(t)].prefix_length);
            } else {
                out.write_bits(0, 1);
                out.write_bits(byte, 8);
            }
            add_to_history(input.subspan(pos, 1));
            pos += 1;
        }
    }
    return out.finish();
}

// Takes in a message that is sent uncompressed. The receiver adds it to its history as well, so
// leaving it out here would shift the distances of later matches.
void Compressor::skip(std::span<const std::uint8_t> input) {
    // In pieces, as the compressor would add a long match: every fourth position is indexed.
    for (std::size_t at = 0; at < input.size(); at += MAX_MATCH_LENGTH) {
        add_to_history(input.subspan(at, std::min(MAX_MATCH_LENGTH, input.size() - at)));
    }
}

// ---- envelope writers ----

std::vector<std::uint8_t> wrap_single_segment(std::span<const std::uint8_t> bytes, bool compressed) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + 2);
    out.push_back(0xE0);
    // Type 4 in the low nibble, and flag 2 in the high one when the body is compressed. There is
    // no size check here; the callers make sure the body fits one segment.
    out.push_back(compressed ? 0x24 : 0x04);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<std::uint8_t> wrap_compressed(std::span<const std::uint8_t> bytes) {
    // The size includes the trailing bit count from BitWriter::finish. Going over it ends the
    // process, so callers must check first.
    if (bytes.size() > MAX_SEGMENT_PAYLOAD) {
        std::fprintf(stderr,
                     "compressed data (%zu bytes) exceeds single-segment limit (%zu); the compressor must emit "
                     "pre-segmented output for larger payloads\n",
                     bytes.size(), MAX_SEGMENT_PAYLOAD);
        std::abort();
    }
    return wrap_single_segment(bytes, true);
}

std::vector<std::uint8_t> wrap_uncompressed(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= MAX_SEGMENT_PAYLOAD) return wrap_single_segment(bytes, false);
    // Rounds up: 65,536 bytes need two segments, the second with a single byte.
    const std::size_t count = (bytes.size() + MAX_SEGMENT_PAYLOAD - 1) / MAX_SEGMENT_PAYLOAD;
    // The count field has 16 bits. With at most 65,535 segments of 65,535 bytes, the total also
    // fits its 32-bit field.
    if (count > 0xFFFF) {
        std::fprintf(stderr, "segment count exceeds u16\n");
        std::abort();
    }
    std::vector<std::uint8_t> out;
    out.reserve(7 + bytes.size() + 5 * count);
    out.push_back(0xE1);
    put_u16(out, static_cast<std::uint16_t>(count));
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t at = 0; at < bytes.size(); at += MAX_SEGMENT_PAYLOAD) {
        const auto chunk = bytes.subspan(at, std::min(MAX_SEGMENT_PAYLOAD, bytes.size() - at));
        // One more than the data, for the header byte that from_buffer counts as part of the
        // segment.
        put_u32(out, static_cast<std::uint32_t>(chunk.size() + 1));
        out.push_back(0x04);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// Each call moves the compressor's history on by `input`, whichever envelope comes back, so the
// result has to be delivered, once and in order.
ZgfxResult<std::vector<std::uint8_t>> compress_and_wrap_egfx(std::span<const std::uint8_t> input,
                                                             Compressor& compressor, CompressionMode mode) {
    if (mode == CompressionMode::Never) {
        // The receiver's history takes uncompressed segments too: keep ours in step.
        compressor.skip(input);
        return wrap_uncompressed(input);
    }
    auto body = compressor.compress(input);
    // The tokens are thrown away, but compress has already put the input in the history, and the
    // receiver does the same with the uncompressed segments. Calling skip here would add it twice.
    if (body.size() > MAX_SEGMENT_PAYLOAD) return wrap_uncompressed(input);
    auto envelope = wrap_single_segment(body, true);
    if (mode == CompressionMode::Always) return envelope;
    auto plain = wrap_uncompressed(input);
    // On equal size the uncompressed envelope wins, which spares the receiver the token decoding.
    return envelope.size() < plain.size() ? envelope : plain;
}

}  // namespace marlrdp_graphics::zgfx
