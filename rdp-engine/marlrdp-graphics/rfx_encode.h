// The encoding chain of one RemoteFX tile component: forward wavelet, quantization, LL3
// differential coding and RLGR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_graphics {

// Encodes 64 x 64 samples (changed in place) into `output`; gives the bytes written.
marlrdp_error::Result<std::size_t, rlgr::RlgrError> rfx_encode_component(
    std::span<std::int16_t, 4096> input, std::span<std::uint8_t> output, const marlrdp_pdu::codecs::rfx::Quant& quant,
    marlrdp_pdu::codecs::rfx::EntropyAlgorithm mode);

}  // namespace marlrdp_graphics
