// RemoteFX values shared by the message blocks and the tile decoder.
//
// `EntropyAlgorithm` is the entropy coder a RemoteFX context names (16-bit on the wire).
// `Quant` is one TS_RFX_CODEC_QUANT: ten 4-bit quantization values, one per subband, packed two
// per byte, low nibble first, in the wire order LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::codecs::rfx {

enum class EntropyAlgorithm : std::uint16_t {
    Rlgr1 = 0x01,
    Rlgr3 = 0x04,
};

// The algorithm named by a wire value; no value for anything but 1 and 4.
std::optional<EntropyAlgorithm> entropy_algorithm_from_u16(std::uint16_t value);

struct Quant {
    static constexpr std::size_t FIXED_PART_SIZE = 5;

    std::uint8_t ll3 = 0;
    std::uint8_t lh3 = 0;
    std::uint8_t hl3 = 0;
    std::uint8_t hh3 = 0;
    std::uint8_t lh2 = 0;
    std::uint8_t hl2 = 0;
    std::uint8_t hh2 = 0;
    std::uint8_t lh1 = 0;
    std::uint8_t hl1 = 0;
    std::uint8_t hh1 = 0;

    bool operator==(const Quant&) const = default;

    // Reads the 5 packed bytes; NotEnoughBytes when fewer remain.
    static marlrdp_core::DecodeResult<Quant> decode(marlrdp_core::ReadCursor& src);
    // Writes the 5 packed bytes (only the low 4 bits of each value are kept).
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "TS_RFX_CODEC_QUANT"; }
    std::size_t size() const { return FIXED_PART_SIZE; }
};

}  // namespace marlrdp_pdu::codecs::rfx
