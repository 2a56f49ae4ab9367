// The plain, one-value-at-a-time progressive RemoteFX decoding steps, kept as the reference that the
// faster decoder must match bit for bit (values, tile state and errors).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "marlrdp-graphics/progressive.h"
#include "marlrdp-graphics/srl.h"

namespace marlrdp_graphics::progressive_reference {

using progressive::Component;
using progressive::Ten;
using progressive::TileState;

// Keeps its reading state in members, so the position, the pending zeros and kp_ outlive a call to
// decode_into. The bytes are borrowed through a span: their owner must keep them alive as long as
// the decoder.
class SrlDecoder {
public:
    explicit SrlDecoder(std::span<const std::uint8_t> data) : data_(data) {}
    marlrdp_error::Result<void, srl::SrlError> decode_into(std::span<std::int16_t> out, std::uint8_t bits);

private:
    bool read_bit(std::uint32_t& bit);
    // Const, like count_zeros: neither can move bit_pos_, so consuming what was seen is a separate
    // step.
    std::uint64_t peek() const;
    std::size_t count_zeros(std::size_t limit) const;
    bool read_bits(unsigned n, std::uint32_t& value);

    std::span<const std::uint8_t> data_;
    std::size_t bit_pos_ = 0;
    std::size_t pending_zeros_ = 0;
    std::uint32_t kp_ = 8;
    bool value_follows_ = false;
};

marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass_to_dwtq(std::span<const std::uint8_t> data,
                                                                       const Ten& bit_positions,
                                                                       bool reduce_extrapolate,
                                                                       std::span<std::int16_t> coefficients,
                                                                       std::span<std::int8_t> signs);
// Takes both sets of bit positions because an upgrade brings the bits that lie between the old and
// the new position of each band. The coefficients and signs are refined in place.
marlrdp_error::Result<void, srl::SrlError> decode_upgrade_pass(
    std::span<const std::uint8_t> srl_data, std::span<const std::uint8_t> raw_data, const Ten& previous,
    const Ten& next, bool reduce_extrapolate, std::span<std::int16_t> coefficients, std::span<std::int8_t> signs);
// Works in place: the one span is input and output, so a second call would scale the values twice.
void dequantize_component_ccq(std::span<std::int16_t> coefficients, const Ten& quant, bool reduce_extrapolate);
// The fixed extent, 64 by 64 values, is part of the type; a span of dynamic size needs an explicit
// conversion.
void dwt_extrapolate_decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp);

// Index i names the same component in each of the arrays. `reference` is a pointer and so the one
// argument that can be null.
marlrdp_error::Result<void, rlgr::RlgrError> decode_first(
    TileState& tile, const std::array<std::span<const std::uint8_t>, 3>& data, const std::array<Ten, 3>& quant,
    const std::array<Ten, 3>& bit_positions, const std::array<std::uint8_t, 3>& quant_idx, std::uint8_t quality,
    bool reduce_extrapolate, const std::array<Component, 3>* reference);
// Changes `tile` only on success.
marlrdp_error::Result<void, srl::SrlError> decode_upgrade(TileState& tile,
                                                          const std::array<std::span<const std::uint8_t>, 3>& srl_data,
                                                          const std::array<std::span<const std::uint8_t>, 3>& raw_data,
                                                          const std::array<Ten, 3>& new_bit_positions,
                                                          std::uint8_t quality);
// Reads the tile as const, so its coefficients stay as they were for later upgrades.
void reconstruct_to_rgba(const TileState& tile, std::span<std::uint8_t> pixels);

}  // namespace marlrdp_graphics::progressive_reference
