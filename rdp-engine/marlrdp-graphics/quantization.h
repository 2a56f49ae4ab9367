// Scaling of the ten subbands of a RemoteFX tile component by the tile's quantization values.
//
// Coefficients are in the subband layout of dwt.h. A value q > 1 scales its subband by 2^(q-1):
// `decode` shifts left (16-bit, high bits lost), `encode` shifts right arithmetically (floor).
// Values 0 and 1 leave their subband unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_graphics::quantization {

using marlrdp_pdu::codecs::rfx::Quant;

void decode(std::span<std::int16_t, 4096> coefficients, const Quant& quant);
void encode(std::span<std::int16_t, 4096> coefficients, const Quant& quant);

}  // namespace marlrdp_graphics::quantization
