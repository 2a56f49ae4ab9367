// The variable-length integers of the pen and touch input channel (MS-RDPEI 2.2.2):
// TWO_BYTE_UNSIGNED_INTEGER, TWO_BYTE_SIGNED_INTEGER, FOUR_BYTE_UNSIGNED_INTEGER,
// FOUR_BYTE_SIGNED_INTEGER and EIGHT_BYTE_UNSIGNED_INTEGER.
//
//   auto v = FourByteSigned::create(-200);          // "value out of range" beyond ±0x1FFFFFFF
//   MARLRDP_TRY_VOID(v->encode(dst));               // shortest form: 2 bytes here
//   auto back = FourByteSigned::decode(src);        // every bit pattern decodes inside the range
//
// The first byte holds a length code in its top bits and the value's most significant bits below
// it (after a sign bit for the signed forms); the remaining bytes follow most significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_rdpei::pdu::varint {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// A value made by `create` (range-checked) or `decode`; never outside its range.
class TwoByteUnsigned {
public:
    static constexpr std::uint16_t MAX = 0x7FFF;
    [[nodiscard]] static EncodeResult<TwoByteUnsigned> create(std::uint16_t value);
    [[nodiscard]] static DecodeResult<TwoByteUnsigned> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::size_t size() const { return value_ < 0x80 ? 1 : 2; }
    std::string_view name() const { return "TWO_BYTE_UNSIGNED_INTEGER"; }
    std::uint16_t value() const { return value_; }
    bool operator==(const TwoByteUnsigned&) const = default;

private:
    explicit TwoByteUnsigned(std::uint16_t v) : value_(v) {}
    std::uint16_t value_;
};

class TwoByteSigned {
public:
    static constexpr std::int16_t MAX = 0x3FFF;
    static constexpr std::int16_t MIN = -0x3FFF;
    [[nodiscard]] static EncodeResult<TwoByteSigned> create(std::int16_t value);
    [[nodiscard]] static DecodeResult<TwoByteSigned> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::size_t size() const { return magnitude() < 0x40 ? 1 : 2; }
    std::string_view name() const { return "TWO_BYTE_SIGNED_INTEGER"; }
    std::int16_t value() const { return value_; }
    bool operator==(const TwoByteSigned&) const = default;

private:
    explicit TwoByteSigned(std::int16_t v) : value_(v) {}
    std::uint16_t magnitude() const { return static_cast<std::uint16_t>(value_ < 0 ? -value_ : value_); }
    std::int16_t value_;
};

class FourByteUnsigned {
public:
    static constexpr std::uint32_t MAX = 0x3FFFFFFF;
    [[nodiscard]] static EncodeResult<FourByteUnsigned> create(std::uint32_t value);
    [[nodiscard]] static DecodeResult<FourByteUnsigned> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::size_t size() const { return value_ < 0x40 ? 1 : value_ < 0x4000 ? 2 : value_ < 0x400000 ? 3 : 4; }
    std::string_view name() const { return "FOUR_BYTE_UNSIGNED_INTEGER"; }
    std::uint32_t value() const { return value_; }
    bool operator==(const FourByteUnsigned&) const = default;

private:
    explicit FourByteUnsigned(std::uint32_t v) : value_(v) {}
    std::uint32_t value_;
};

class FourByteSigned {
public:
    static constexpr std::int32_t MAX = 0x1FFFFFFF;
    static constexpr std::int32_t MIN = -0x1FFFFFFF;
    [[nodiscard]] static EncodeResult<FourByteSigned> create(std::int32_t value);
    [[nodiscard]] static DecodeResult<FourByteSigned> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::size_t size() const;
    std::string_view name() const { return "FOUR_BYTE_SIGNED_INTEGER"; }
    std::int32_t value() const { return value_; }
    bool operator==(const FourByteSigned&) const = default;

private:
    explicit FourByteSigned(std::int32_t v) : value_(v) {}
    std::uint32_t magnitude() const { return static_cast<std::uint32_t>(value_ < 0 ? -value_ : value_); }
    std::int32_t value_;
};

class EightByteUnsigned {
public:
    static constexpr std::uint64_t MAX = 0x1FFFFFFFFFFFFFFF;
    [[nodiscard]] static EncodeResult<EightByteUnsigned> create(std::uint64_t value);
    [[nodiscard]] static DecodeResult<EightByteUnsigned> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::size_t size() const;
    std::string_view name() const { return "EIGHT_BYTE_UNSIGNED_INTEGER"; }
    std::uint64_t value() const { return value_; }
    bool operator==(const EightByteUnsigned&) const = default;

private:
    explicit EightByteUnsigned(std::uint64_t v) : value_(v) {}
    std::uint64_t value_;
};

// The encoded length of a value of the type, for a value that may be out of its range (then the
// longest form): what a PDU counts before its fields are checked.
std::size_t two_byte_unsigned_size(std::uint64_t value);
std::size_t two_byte_signed_size(std::int64_t value);
std::size_t four_byte_unsigned_size(std::uint64_t value);
std::size_t four_byte_signed_size(std::int64_t value);
std::size_t eight_byte_unsigned_size(std::uint64_t value);

}  // namespace marlrdp_rdpei::pdu::varint
