// Simplified run-length (SRL) code of the progressive RemoteFX upgrade pass (MS-RDPEGFX 3.2.8.1.3).
//
// Runs of zeros use the adaptive run-length parameter of RLGR (kp starts at 8, k = kp >> 3, +4 per
// complete run block up to 80, -6 per run terminator); a non-zero value follows each run as a sign
// bit and a truncated unary magnitude of a fixed bit budget b (1..15), largest magnitude 2^b - 1.
// Bits are read and written most significant first. A coded stream ends with one zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-error/result.h"

namespace marlrdp_graphics::srl {

struct SrlError {
    struct MissingTerminator {
        bool operator==(const MissingTerminator&) const = default;
    };
    struct Truncated {
        bool operator==(const Truncated&) const = default;
    };
    struct InvalidBitCount {
        std::uint8_t bits = 0;
        bool operator==(const InvalidBitCount&) const = default;
    };
    struct MagnitudeOutOfRange {
        std::uint16_t magnitude = 0;
        std::uint16_t max = 0;
        bool operator==(const MagnitudeOutOfRange&) const = default;
    };
    struct ZeroRunTooLong {
        bool operator==(const ZeroRunTooLong&) const = default;
    };
    using Variant = std::variant<MissingTerminator, Truncated, InvalidBitCount, MagnitudeOutOfRange, ZeroRunTooLong>;
    Variant value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    std::string to_string() const;
    std::string debug_string() const;
    bool operator==(const SrlError&) const = default;
};

inline constexpr std::size_t MAX_ZERO_RUN = 4096;

// `count` values of one bit budget, as a subband takes them.
struct SrlPiece {
    std::size_t count = 0;
    std::uint8_t bits = 0;
};

class SrlDecoder {
public:
    // `data` without its terminator byte.
    explicit SrlDecoder(std::span<const std::uint8_t> data) : data_(data) {}

    // The next `count` values, continuing where the previous call stopped.
    marlrdp_error::Result<void, SrlError> decode_into(std::span<std::int16_t> out, std::uint8_t bits);
    marlrdp_error::Result<std::vector<std::int16_t>, SrlError> decode(std::size_t count, std::uint8_t bits);
    // The pieces' values one after another from the start of `out`, which must hold them all: the
    // values, state and error of decode_into for each piece in turn, with the output zeroed once.
    marlrdp_error::Result<void, SrlError> decode_pieces(std::span<std::int16_t> out, std::span<const SrlPiece> pieces);

private:
    // decode_into for an output that holds zeros already.
    marlrdp_error::Result<void, SrlError> decode_zeroed(std::span<std::int16_t> out, std::uint8_t bits);

    std::span<const std::uint8_t> data_;
    std::size_t bit_pos_ = 0;
    std::size_t pending_zeros_ = 0;
    std::uint32_t kp_ = 8;
    bool value_follows_ = false;
};

// Checks the terminator byte, then decodes `count` values.
marlrdp_error::Result<std::vector<std::int16_t>, SrlError> decode_srl(std::span<const std::uint8_t> data,
                                                                      std::size_t count, std::uint8_t bits);

class SrlEncoder {
public:
    // Appends the values; a trailing zero run stays pending.
    marlrdp_error::Result<void, SrlError> encode(std::span<const std::int16_t> values, std::uint8_t bits);
    // Writes one run code of `zeros` zeros.
    void encode_zero_run(std::size_t zeros);
    // Writes the pending run, pads the last byte and appends the terminator zero byte.
    std::vector<std::uint8_t> finish();

private:
    void put_bit(bool bit);
    void put_bits(unsigned n, std::uint32_t value);

    std::vector<std::uint8_t> out_;
    std::uint8_t partial_ = 0;
    unsigned partial_bits_ = 0;
    std::size_t run_ = 0;
    std::uint32_t kp_ = 8;
};

// The coded bytes of `values` including the terminator byte.
marlrdp_error::Result<std::vector<std::uint8_t>, SrlError> encode_srl(std::span<const std::int16_t> values,
                                                                      std::uint8_t bits);

}  // namespace marlrdp_graphics::srl
