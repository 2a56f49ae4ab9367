// The DER forms the CredSSP messages use: SEQUENCE, INTEGER, OCTET STRING and explicit
// context tags, with definite lengths of up to four bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-connector/credssp/io_error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_connector::credssp::der {

inline constexpr std::uint8_t TAG_INTEGER = 0x02;
inline constexpr std::uint8_t TAG_OCTET_STRING = 0x04;
inline constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t context_tag(std::uint8_t n) { return static_cast<std::uint8_t>(0xA0 | n); }

// Length of a header (tag and length) for `len` content bytes.
std::size_t header_len(std::size_t len);

// Appends tag, length and content.
void write_tlv(std::vector<std::uint8_t>& out, std::uint8_t tag, std::span<const std::uint8_t> content);
std::vector<std::uint8_t> tlv(std::uint8_t tag, std::span<const std::uint8_t> content);
// A two's-complement INTEGER in its shortest form.
std::vector<std::uint8_t> integer(std::int64_t value);
std::vector<std::uint8_t> octet_string(std::span<const std::uint8_t> bytes);
// [n] EXPLICIT around already encoded content.
std::vector<std::uint8_t> explicit_tag(std::uint8_t n, std::span<const std::uint8_t> inner);

struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};

// Reads TLVs one after another from a byte view; every failure is an invalid-data or
// end-of-data IoError.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return pos_ == bytes_.size(); }
    std::optional<std::uint8_t> peek_tag() const {
        return empty() ? std::nullopt : std::optional<std::uint8_t>(bytes_[pos_]);
    }
    marlrdp_error::Result<Tlv, IoError> read_tlv();
    // A TLV that must carry `tag`.
    marlrdp_error::Result<std::span<const std::uint8_t>, IoError> read(std::uint8_t tag);
    marlrdp_error::Result<std::int64_t, IoError> read_integer();
    marlrdp_error::Result<std::vector<std::uint8_t>, IoError> read_octet_string();

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The value of INTEGER content (at most 8 bytes, two's complement).
marlrdp_error::Result<std::int64_t, IoError> integer_value(std::span<const std::uint8_t> content);

}  // namespace marlrdp_connector::credssp::der
