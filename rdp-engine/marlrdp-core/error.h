// Codec error kinds shared by every decoder and encoder of the engine, and their constructors.
//
// `DecodeErrorKind` (decode.h) and `EncodeErrorKind` (encode.h) are the two directions of one
// kind type; `DecodeError` / `EncodeError` are `marlrdp_error::Error` of them. Make errors with
// the constructors below, naming the error type:
//
//   return std::unexpected(not_enough_bytes<DecodeError>(CTX, src.remaining(), 8, src.pos()));
//   return std::unexpected(invalid_field<EncodeError>(CTX, "length", "too big", dst.pos()));
//   return std::unexpected(other<DecodeError>(CTX, "unexpected MCS message"));
//
// and the size check every codec does before a fixed group of fields:
//
//   MARLRDP_ENSURE_SIZE(CTX, src, 8);   // returns NotEnoughBytes {remaining, 8, pos} from the function
//
// Texts given as field, reason, name and description must be static (string literals);
// the context is copied. The rejected value of UnsupportedValue is owned.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "marlrdp-core/cursor.h"
#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_core {

// The display of an optional offset: " at offset {offset}" or nothing.
struct At {
    std::optional<std::size_t> offset;
    std::string to_string() const;
};

namespace error {

enum class Direction { Decode, Encode };

struct NotEnoughBytes {
    std::size_t received = 0;
    std::size_t expected = 0;
    std::optional<std::size_t> offset;
    bool operator==(const NotEnoughBytes&) const = default;
};
struct InvalidField {
    std::string_view field;
    std::string_view reason;
    std::optional<std::size_t> offset;
    bool operator==(const InvalidField&) const = default;
};
struct UnexpectedMessageType {
    std::uint8_t got = 0;
    std::optional<std::size_t> offset;
    bool operator==(const UnexpectedMessageType&) const = default;
};
struct UnsupportedVersion {
    std::uint8_t got = 0;
    std::optional<std::size_t> offset;
    bool operator==(const UnsupportedVersion&) const = default;
};
struct UnsupportedValue {
    std::string_view name;
    std::string value;
    std::optional<std::size_t> offset;
    bool operator==(const UnsupportedValue&) const = default;
};
struct Other {
    std::string_view description;
    bool operator==(const Other&) const = default;
};

template <Direction D>
struct CodecErrorKind {
    using NotEnoughBytes = error::NotEnoughBytes;
    using InvalidField = error::InvalidField;
    using UnexpectedMessageType = error::UnexpectedMessageType;
    using UnsupportedVersion = error::UnsupportedVersion;
    using UnsupportedValue = error::UnsupportedValue;
    using Other = error::Other;
    using Variant =
        std::variant<NotEnoughBytes, InvalidField, UnexpectedMessageType, UnsupportedVersion, UnsupportedValue, Other>;

    Variant value;

    CodecErrorKind(NotEnoughBytes v) : value(std::move(v)) {}
    CodecErrorKind(InvalidField v) : value(std::move(v)) {}
    CodecErrorKind(UnexpectedMessageType v) : value(std::move(v)) {}
    CodecErrorKind(UnsupportedVersion v) : value(std::move(v)) {}
    CodecErrorKind(UnsupportedValue v) : value(std::move(v)) {}
    CodecErrorKind(Other v) : value(std::move(v)) {}

    // The same values, seen as the other direction (a decode error re-reported by an encoder).
    template <Direction E>
    explicit CodecErrorKind(const CodecErrorKind<E>& other) : value(other.value) {}

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // The offset of the variants that carry one.
    std::optional<std::size_t> offset() const;

    std::string to_string() const;
    std::string debug_string() const;
    bool operator==(const CodecErrorKind&) const = default;
};

extern template struct CodecErrorKind<Direction::Decode>;
extern template struct CodecErrorKind<Direction::Encode>;

}  // namespace error

using DecodeErrorKind = error::CodecErrorKind<error::Direction::Decode>;
using EncodeErrorKind = error::CodecErrorKind<error::Direction::Encode>;
using DecodeError = marlrdp_error::Error<DecodeErrorKind>;
using EncodeError = marlrdp_error::Error<EncodeErrorKind>;
template <typename T>
using DecodeResult = marlrdp_error::Result<T, DecodeError>;
template <typename T>
using EncodeResult = marlrdp_error::Result<T, EncodeError>;

template <typename E>
concept CodecError = std::same_as<E, DecodeError> || std::same_as<E, EncodeError>;

// Constructors. Each records its own (fixed) source position.
template <CodecError E>
E not_enough_bytes(std::string_view context, std::size_t received, std::size_t expected,
                   std::optional<std::size_t> offset) {
    return E(context, error::NotEnoughBytes{received, expected, offset});
}
template <CodecError E>
E invalid_field(std::string_view context, std::string_view field, std::string_view reason,
                std::optional<std::size_t> offset) {
    return E(context, error::InvalidField{field, reason, offset});
}
template <CodecError E>
E unexpected_message_type(std::string_view context, std::uint8_t got, std::optional<std::size_t> offset) {
    return E(context, error::UnexpectedMessageType{got, offset});
}
template <CodecError E>
E unsupported_version(std::string_view context, std::uint8_t got, std::optional<std::size_t> offset) {
    return E(context, error::UnsupportedVersion{got, offset});
}
template <CodecError E>
E unsupported_value(std::string_view context, std::string_view name, std::string value,
                    std::optional<std::size_t> offset) {
    return E(context, error::UnsupportedValue{name, std::move(value), offset});
}
template <CodecError E>
E other(std::string_view context, std::string_view description) {
    return E(context, error::Other{description});
}
template <CodecError E, typename S>
E invalid_field_err_with_source(std::string_view context, std::string_view field, std::string_view reason,
                                std::optional<std::size_t> offset, S&& source) {
    E e(context, error::InvalidField{field, reason, offset});
    e.with_source(std::forward<S>(source));
    return e;
}
template <CodecError E, typename S>
E other_err_with_source(std::string_view context, std::string_view description, S&& source) {
    E e(context, error::Other{description});
    e.with_source(std::forward<S>(source));
    return e;
}

// The cause attached when a length or count does not fit the width of its field.
inline marlrdp_error::MessageSource int_conversion_error() {
    return marlrdp_error::MessageSource("out of range integral type conversion attempted");
}
// InvalidField {field, "too many elements"} with the failed integer conversion as source.
template <CodecError E>
E too_many_elements(std::string_view context, std::string_view field, std::optional<std::size_t> offset) {
    return invalid_field_err_with_source<E>(context, field, "too many elements", offset, int_conversion_error());
}

// The error type that goes with a cursor: DecodeError for a ReadCursor, EncodeError for a WriteCursor.
template <typename Cursor>
struct CursorError;
template <>
struct CursorError<ReadCursor> {
    using type = DecodeError;
};
template <>
struct CursorError<WriteCursor> {
    using type = EncodeError;
};
template <typename Cursor>
using cursor_error_t = typename CursorError<Cursor>::type;

// NotEnoughBytes {received = remaining, expected = size, offset = pos} unless `size` bytes remain.
template <typename Cursor>
marlrdp_error::Result<void, cursor_error_t<Cursor>> ensure_size(std::string_view context, const Cursor& cursor,
                                                                std::size_t size) {
    if (cursor.remaining() < size) {
        return std::unexpected(
            not_enough_bytes<cursor_error_t<Cursor>>(context, cursor.remaining(), size, cursor.pos()));
    }
    return {};
}

// NotEnoughBytes {received = what remained, expected = what was asked for, offset = where} of the
// first read the cursor was asked for past its end; nothing when there was none.
inline marlrdp_error::Result<void, DecodeError> ensure_no_overrun(std::string_view context, const ReadCursor& src) {
    if (src.overrun()) {
        return std::unexpected(not_enough_bytes<DecodeError>(context, src.len() - src.overrun_pos(),
                                                             src.overrun_wanted(), src.overrun_pos()));
    }
    return {};
}

}  // namespace marlrdp_core

// Early return of a failed `std::expected<void, E>` expression from a function returning expected<_, E>.
#define MARLRDP_TRY_VOID(expr)                                      \
    do {                                                            \
        if (auto marlrdp_try_r_ = (expr); !marlrdp_try_r_)          \
            return std::unexpected(std::move(marlrdp_try_r_).error()); \
    } while (0)

#define MARLRDP_ENSURE_SIZE(context, cursor, size) MARLRDP_TRY_VOID(::marlrdp_core::ensure_size((context), (cursor), (size)))

// `MARLRDP_TRY_ASSIGN(auto x, expr);` declares x from a successful expected, or returns its error.
#define MARLRDP_CONCAT_INNER_(a, b) a##b
#define MARLRDP_CONCAT_(a, b) MARLRDP_CONCAT_INNER_(a, b)
#define MARLRDP_TRY_ASSIGN(decl, expr) MARLRDP_TRY_ASSIGN_IMPL_(MARLRDP_CONCAT_(marlrdp_try_t_, __LINE__), decl, expr)
#define MARLRDP_TRY_ASSIGN_IMPL_(tmp, decl, expr)          \
    auto tmp = (expr);                                      \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)

// The same two with the error passed on through a mapper into the caller's error type: the failed
// expression's error becomes the last argument of `mapper(args...)`, called where the macro stands
// (so a mapper that records std::source_location::current() by default records the caller's line).
//
//   MARLRDP_TRY_MAP(auto confirm, X224<ConnectionConfirm>::decode(src), decode);   // decode(error)
//   MARLRDP_TRY_MAP(const auto n, encode_buf(pdu, out), custom, "TsRequest");     // custom("TsRequest", error)
//   MARLRDP_TRY_MAP_VOID(check(pdu), crypto_failure, "SEALKEY");                  // crypto_failure("SEALKEY", error)
//
// The void form only tests the result (its value, if any, is dropped).
#define MARLRDP_TRY_MAP(decl, expr, ...) \
    MARLRDP_TRY_MAP_IMPL_(MARLRDP_CONCAT_(marlrdp_try_t_, __LINE__), decl, expr, __VA_ARGS__)
#define MARLRDP_TRY_MAP_IMPL_(tmp, decl, expr, mapper, ...)                                      \
    auto tmp = (expr);                                                                           \
    if (!tmp) return std::unexpected(mapper(__VA_ARGS__ __VA_OPT__(, ) std::move(tmp).error())); \
    decl = std::move(*tmp)
#define MARLRDP_TRY_MAP_VOID(expr, mapper, ...)                                                           \
    do {                                                                                                  \
        if (auto marlrdp_try_r_ = (expr); !marlrdp_try_r_)                                                \
            return std::unexpected(mapper(__VA_ARGS__ __VA_OPT__(, ) std::move(marlrdp_try_r_).error())); \
    } while (0)
