// Adaptive run-length / Golomb-Rice entropy coding of RemoteFX tile components (RLGR1 and RLGR3).
//
// `decode` turns the coded bytes of one component into signed 16-bit coefficients; running out of
// input is the normal end of a component and leaves the rest of the output zero. `encode` is the
// reverse. Both are pure functions over caller-owned buffers: no allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/io_error.h"
#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_graphics::rlgr {

using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;

struct RlgrError {
    // "IO error" (the I/O error is the source)
    struct Io {
        IoError error;
        bool operator==(const Io&) const = default;
    };
    // "YUV error" (the colour converter's error is the source)
    struct Yuv {
        color_conversion::ConversionError error;
        bool operator==(const Yuv&) const = default;
    };
    // "the input tile is empty"
    struct EmptyTile {
        bool operator==(const EmptyTile&) const = default;
    };
    // "invalid `{name}`: out of range integral type conversion"
    struct InvalidIntegralConversion {
        std::string_view name;
        bool operator==(const InvalidIntegralConversion&) const = default;
    };
    // "encoded tile needs {needed} bytes, output buffer is {available}"
    struct OutputTooSmall {
        std::size_t needed = 0;
        std::size_t available = 0;
        bool operator==(const OutputTooSmall&) const = default;
    };

    using Variant = std::variant<Io, Yuv, EmptyTile, InvalidIntegralConversion, OutputTooSmall>;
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
    // The variant name with its fields, e.g. "InvalidIntegralConversion(\"val >> 1\")".
    std::string debug_string() const;
    // The text of the wrapped error for Io and Yuv; empty for the others.
    std::string source_text() const;
    bool operator==(const RlgrError&) const = default;
};

// Decodes `tile` into `output`. On success every entry of `output` is written (decoded values,
// then zeros). `mode` Rlgr1 selects RLGR1; any other value RLGR3.
marlrdp_error::Result<void, RlgrError> decode(EntropyAlgorithm mode, std::span<const std::uint8_t> tile,
                                              std::span<std::int16_t> output);

// Encodes `input` into `tile`; gives the number of bytes holding the code. Bits after the code
// are not touched. Fails with OutputTooSmall (needed = the whole code's size) when it does not fit.
marlrdp_error::Result<std::size_t, RlgrError> encode(EntropyAlgorithm mode, std::span<const std::int16_t> input,
                                                     std::span<std::uint8_t> tile);

// The encoder's output: a bit string over caller bytes with a saturating bit position.
class BitStream {
public:
    explicit BitStream(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    // count copies of one bit value.
    void output_bit(std::size_t count, bool bit);
    // The low n bits of value (n = 1..32), most significant first.
    void output_bits(unsigned n, std::uint32_t value);

    std::size_t position() const { return position_; }
    bool overflow() const { return overflow_; }

private:
    // Advances the position; false (and the overflow flag) when the bits would pass the end.
    bool reserve(std::size_t count, std::size_t& at);
    void put(std::size_t at, bool bit) {
        auto& b = bytes_[at / 8];
        const auto mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
        b = bit ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
    }

    std::span<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool overflow_ = false;
};

// The value of up to 32 bits read as a big-endian number (most significant bit first); bits are
// taken from `bytes` starting at bit `first_bit`. An empty bit string reads as 0.
std::uint32_t load_be_u32(std::span<const std::uint8_t> bytes, std::size_t first_bit, unsigned count);

}  // namespace marlrdp_graphics::rlgr
