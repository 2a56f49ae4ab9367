// Hex fixtures for the connection-layer tests: "03 00 00 0A" -> bytes.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/error.h"

namespace engine_test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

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
