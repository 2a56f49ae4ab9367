/*
 * Runs the encoding stages in a fixed order on one buffer, each overwriting the samples for the
 * next, and returns the result of the entropy coder.
 */
#include "marlrdp-graphics/rfx_encode.h"

#include <array>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/dwt.h"
#include "marlrdp-graphics/quantization.h"
#include "marlrdp-graphics/subband_reconstruction.h"

namespace marlrdp_graphics {

marlrdp_error::Result<std::size_t, rlgr::RlgrError> rfx_encode_component(
    std::span<std::int16_t, 4096> input, std::span<std::uint8_t> output, const marlrdp_pdu::codecs::rfx::Quant& quant,
    marlrdp_pdu::codecs::rfx::EntropyAlgorithm mode) {
    std::array<std::int16_t, 4096> temp{};
    dwt::encode(input, temp);
    quantization::encode(input, quant);
    // The LL3 band is the last 64 of the 4096 coefficients.
    subband_reconstruction::encode(input.subspan(4032, 64));
    return rlgr::encode(mode, input, output);
}

}  // namespace marlrdp_graphics
