// The previous RLGR decoder, kept as the reference for the differential tests.
#pragma once

#include <cstdint>
#include <span>

#include "marlrdp-graphics/rlgr.h"

namespace marlrdp_graphics::rlgr_reference {

marlrdp_error::Result<void, rlgr::RlgrError> decode(rlgr::EntropyAlgorithm mode, std::span<const std::uint8_t> tile,
                                                    std::span<std::int16_t> output);

}  // namespace marlrdp_graphics::rlgr_reference
