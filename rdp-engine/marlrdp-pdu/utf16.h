// UTF-16LE helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_pdu::utf16 {

// The failure of a strict UTF-16 decode (an unpaired surrogate).
class Utf16DecodeError final : public marlrdp_error::Source {
public:
    explicit Utf16DecodeError(std::uint16_t unit) : unit_(unit) {}
    std::uint16_t unit() const { return unit_; }
    std::string to_string() const override;
    std::unique_ptr<marlrdp_error::Source> clone_source() const override;

private:
    std::uint16_t unit_;
};

// Strict: an unpaired surrogate is an error.
marlrdp_error::Result<std::string, Utf16DecodeError> decode_utf16_units(std::span<const std::uint16_t> units);
// Lossy: unpaired surrogates become U+FFFD.
std::string decode_utf16_units_lossy(std::span<const std::uint16_t> units);
// UTF-8 text to UTF-16 code units; each byte that starts no valid UTF-8 sequence becomes one U+FFFD.
std::vector<std::uint16_t> encode_utf16_units(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_len(std::string_view text);

// The bytes as little-endian code units (an odd last byte ignored); with `stop_at_zero`, only the
// units before the first zero unit.
std::vector<std::uint16_t> units_from_le_bytes(std::span<const std::uint8_t> bytes, bool stop_at_zero);

// The bytes as little-endian code units (an odd last byte ignored), up to the first zero unit,
// decoded strictly. `expected_len` (code units) only sizes the result in advance.
marlrdp_error::Result<std::string, Utf16DecodeError> read_utf16_string(std::span<const std::uint8_t> bytes,
                                                                       std::optional<std::size_t> expected_len);

// 2 x code units + 2.
std::size_t null_terminated_utf16_encoded_len(std::string_view text);

}  // namespace marlrdp_pdu::utf16
