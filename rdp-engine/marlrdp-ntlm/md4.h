// MD4 (RFC 1320), needed only for the NT one-way function of NTLM.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace marlrdp_ntlm {

std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> message);

}  // namespace marlrdp_ntlm
