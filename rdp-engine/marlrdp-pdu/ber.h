// The BER forms that the MCS connect messages use (definite lengths up to 65535, one-byte tags).
// Every write returns the number of bytes written; every failure is a codec error whose context
// is the operation's path ("marlrdp_pdu::ber::read_length", ...).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::ber {

enum class Pc : std::uint8_t { Primitive = 0x00, Construct = 0x20 };

inline constexpr std::uint8_t TAG_BOOLEAN = 0x01;
inline constexpr std::uint8_t TAG_INTEGER = 0x02;
inline constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
inline constexpr std::uint8_t TAG_ENUMERATED = 0x0A;
inline constexpr std::uint8_t TAG_SEQUENCE = 0x10;

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// Sizes of the encoded forms.
std::size_t sizeof_length(std::uint16_t length);
std::size_t sizeof_integer(std::uint32_t value);
std::size_t sizeof_application_tag(std::uint8_t tagnum, std::uint16_t length);
std::size_t sizeof_sequence_tag(std::uint16_t length);
std::size_t sizeof_octet_string(std::uint16_t length);
inline constexpr std::size_t kSizeofBool = 3;
inline constexpr std::size_t kSizeofEnumerated = 3;

EncodeResult<std::size_t> write_universal_tag(WriteCursor& dst, std::uint8_t tag, Pc pc);
DecodeResult<void> read_universal_tag(ReadCursor& src, std::uint8_t tag, Pc pc);
EncodeResult<std::size_t> write_sequence_tag(WriteCursor& dst, std::uint16_t length);
DecodeResult<std::uint16_t> read_sequence_tag(ReadCursor& src);
EncodeResult<std::size_t> write_application_tag(WriteCursor& dst, std::uint8_t tagnum, std::uint16_t length);
DecodeResult<std::uint16_t> read_application_tag(ReadCursor& src, std::uint8_t tagnum);
EncodeResult<std::size_t> write_octet_string_tag(WriteCursor& dst, std::uint16_t length);
DecodeResult<std::uint16_t> read_octet_string_tag(ReadCursor& src);
EncodeResult<std::size_t> write_length(WriteCursor& dst, std::uint16_t length);
DecodeResult<std::uint16_t> read_length(ReadCursor& src);
EncodeResult<std::size_t> write_integer(WriteCursor& dst, std::uint32_t value);
DecodeResult<std::uint64_t> read_integer(ReadCursor& src);
EncodeResult<std::size_t> write_bool(WriteCursor& dst, bool value);
DecodeResult<bool> read_bool(ReadCursor& src);
EncodeResult<std::size_t> write_enumerated(WriteCursor& dst, std::uint8_t value);
// The value must be below `count`.
DecodeResult<std::uint8_t> read_enumerated(ReadCursor& src, std::uint8_t count);
EncodeResult<std::size_t> write_octet_string(WriteCursor& dst, std::span<const std::uint8_t> bytes);
DecodeResult<std::vector<std::uint8_t>> read_octet_string(ReadCursor& src);

}  // namespace marlrdp_pdu::ber
