// Hex and byte helpers for the package's tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/tests/support/hex.h"

namespace marlrdp_ntlm::test {

inline std::string hex(std::span<const std::uint8_t> bytes) { return marlrdp_core::test::to_hex(bytes); }

// Hex text (spaces allowed) to bytes.
inline std::vector<std::uint8_t> unhex(std::string_view text) { return marlrdp_core::test::from_hex(text); }

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace marlrdp_ntlm::test
