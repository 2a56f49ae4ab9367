// The `Decode` contract: every received PDU type T offers
//
//   static marlrdp_core::DecodeResult<T> decode(marlrdp_core::ReadCursor& src);
//
// which consumes exactly the bytes of its PDU and leaves the cursor after them. The decoded value
// may view the input (std::span / std::string_view) and is then valid only while the input is.
// `DecodeOwned` types also offer `static DecodeResult<T> decode_owned(ReadCursor&)` returning a
// value that owns its bytes.
//
// The helpers below also fail a decoder that read past the end of its cursor (a missing length
// check: the read gave zeros): its value is dropped for NotEnoughBytes at the first such read.
//
//   auto pdu = marlrdp_core::decode<TpktHeader>(bytes);        // over a fresh cursor
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_core {

template <typename T>
concept Decode = requires(ReadCursor& src) {
    { T::decode(src) } -> std::same_as<DecodeResult<T>>;
};

template <typename T>
concept DecodeOwned = requires(ReadCursor& src) {
    { T::decode_owned(src) } -> std::same_as<DecodeResult<T>>;
};

template <Decode T>
DecodeResult<T> decode_cursor(ReadCursor& src) {
    auto value = T::decode(src);
    if (value) MARLRDP_TRY_VOID(ensure_no_overrun("marlrdp_core::decode", src));
    return value;
}

// Decodes one T from the start of the bytes (trailing bytes are left unread).
template <Decode T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
    ReadCursor src(bytes);
    return decode_cursor<T>(src);
}

template <DecodeOwned T>
DecodeResult<T> decode_owned(std::span<const std::uint8_t> bytes) {
    ReadCursor src(bytes);
    auto value = T::decode_owned(src);
    if (value) MARLRDP_TRY_VOID(ensure_no_overrun("marlrdp_core::decode_owned", src));
    return value;
}

}  // namespace marlrdp_core
