// The aligned-PER forms that the MCS domain PDUs and the T.124 conference PDUs use.
// Reads return the value or a PerError; callers wrap a PerError as the source of their own
// codec error. Writes that cannot fail assume the caller sized its output first.
//
// PER lengths carry at most 15 bits: lengths of 32768 and more are refused (write_length,
// write_long_length, write_octet_string, write_numeric_string) instead of being mis-encoded.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_pdu::per {

class PerError final : public marlrdp_error::Source {
public:
    enum class Kind {
        NotEnoughBytes,
        InvalidLength,
        Overflow,
        Underflow,
        UnexpectedEnumVariant,
        OctetStringTooSmall,
        OctetStringTooBig,
        NumericStringTooSmall,
        NumericStringTooBig,
    };

    static PerError not_enough_bytes(std::size_t available, std::size_t required) {
        PerError e(Kind::NotEnoughBytes);
        e.available_ = available;
        e.required_ = required;
        return e;
    }
    static PerError invalid_length(std::string_view reason) {
        PerError e(Kind::InvalidLength);
        e.reason_ = reason;
        return e;
    }
    explicit PerError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    std::size_t available() const { return available_; }
    std::size_t required() const { return required_; }
    std::string_view reason() const { return reason_; }

    std::string to_string() const override;
    std::string debug_string() const;
    std::string debug_text() const override { return debug_string(); }
    std::unique_ptr<marlrdp_error::Source> clone_source() const override { return std::make_unique<PerError>(*this); }
    bool operator==(const PerError& o) const {
        return kind_ == o.kind_ && available_ == o.available_ && required_ == o.required_ && reason_ == o.reason_;
    }

private:
    Kind kind_;
    std::size_t available_ = 0;
    std::size_t required_ = 0;
    std::string_view reason_;
};

template <typename T>
using PerResult = marlrdp_error::Result<T, PerError>;

using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using ObjectId = std::array<std::uint8_t, 6>;

inline constexpr std::uint16_t kMaxLength = 0x7FFF;

PerResult<std::uint8_t> read_choice(ReadCursor& src);
void write_choice(WriteCursor& dst, std::uint8_t choice);
PerResult<std::uint8_t> read_selection(ReadCursor& src);
void write_selection(WriteCursor& dst, std::uint8_t selection);
PerResult<std::uint8_t> read_number_of_sets(ReadCursor& src);
void write_number_of_sets(WriteCursor& dst, std::uint8_t count);
PerResult<std::uint8_t> read_enum(ReadCursor& src, std::uint8_t count);
void write_enum(WriteCursor& dst, std::uint8_t value);

struct Length {
    std::uint16_t value = 0;
    std::size_t bytes_used = 0;
};
PerResult<Length> read_length(ReadCursor& src);
std::size_t sizeof_length(std::uint16_t length);
PerResult<void> write_length(WriteCursor& dst, std::uint16_t length);
PerResult<void> write_long_length(WriteCursor& dst, std::uint16_t length);

PerResult<std::uint16_t> read_u16(ReadCursor& src, std::uint16_t lower_bound);
PerResult<void> write_u16(WriteCursor& dst, std::uint16_t value, std::uint16_t lower_bound);
PerResult<std::uint32_t> read_u32(ReadCursor& src);
std::size_t sizeof_u32(std::uint32_t value);
void write_u32(WriteCursor& dst, std::uint32_t value);

PerResult<ObjectId> read_object_id(ReadCursor& src);
void write_object_id(WriteCursor& dst, const ObjectId& oid);

// A view of length + bound bytes of the input.
PerResult<std::span<const std::uint8_t>> read_octet_string(ReadCursor& src, std::size_t lower_bound);
PerResult<void> write_octet_string(WriteCursor& dst, std::span<const std::uint8_t> bytes, std::size_t lower_bound);
PerResult<void> read_numeric_string(ReadCursor& src, std::size_t lower_bound);
PerResult<void> write_numeric_string(WriteCursor& dst, std::string_view digits, std::size_t lower_bound);
void write_padding(WriteCursor& dst, std::size_t n);

}  // namespace marlrdp_pdu::per
