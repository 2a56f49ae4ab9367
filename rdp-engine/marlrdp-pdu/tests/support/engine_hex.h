// Hex fixtures for the connection-layer tests: "03 00 00 0A" -> bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-core/tests/support/hex.h"

namespace engine_test {

inline std::vector<std::uint8_t> hex(std::string_view text) { return marlrdp_core::test::from_hex(text); }

inline std::vector<std::uint8_t> ascii(std::string_view text) { return {text.begin(), text.end()}; }

// The field and reason of an InvalidField error ("" for another kind).
template <typename E>
std::string_view invalid_field_name(const E& error) {
    if (const auto* f = error.kind().template get_if<marlrdp_core::error::InvalidField>()) return f->field;
    return {};
}
template <typename E>
std::string_view invalid_field_reason(const E& error) {
    if (const auto* f = error.kind().template get_if<marlrdp_core::error::InvalidField>()) return f->reason;
    return {};
}

}  // namespace engine_test
