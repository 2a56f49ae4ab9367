// The packet bits of the bulk compression byte.
#pragma once

#include <cstdint>

namespace marlrdp_bulk {

inline constexpr std::uint32_t COMPRESSION_TYPE_MASK = 0x0F;
inline constexpr std::uint32_t PACKET_COMPRESSED = 0x20;
inline constexpr std::uint32_t PACKET_AT_FRONT = 0x40;
inline constexpr std::uint32_t PACKET_FLUSHED = 0x80;

}  // namespace marlrdp_bulk
