/*
 * Maps the entropy coder number to its enum and converts the ten quantization values to and from
 * five packed bytes. Encoding and decoding must keep the same nibble order, as nothing in the
 * bytes identifies a value.
 */
#include "marlrdp-pdu/codecs/rfx.h"

namespace marlrdp_pdu::codecs::rfx {

// Any value other than 1 and 4 gives nullopt, leaving the caller to decide how to treat it.
std::optional<EntropyAlgorithm> entropy_algorithm_from_u16(std::uint16_t value) {
    switch (value) {
        case 0x01: return EntropyAlgorithm::Rlgr1;
        case 0x04: return EntropyAlgorithm::Rlgr3;
        default: return std::nullopt;
    }
}

marlrdp_core::DecodeResult<Quant> Quant::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::codecs::rfx::Quant as Decode>::decode", src, FIXED_PART_SIZE);
    const auto b = src.read_array<FIXED_PART_SIZE>();
    Quant q;
    // Low nibble first: a first byte of 0x76 gives ll3 = 6 and lh3 = 7.
    q.ll3 = b[0] & 0x0F;
    q.lh3 = b[0] >> 4;
    q.hl3 = b[1] & 0x0F;
    q.hh3 = b[1] >> 4;
    q.lh2 = b[2] & 0x0F;
    q.hl2 = b[2] >> 4;
    q.hh2 = b[3] & 0x0F;
    q.lh1 = b[3] >> 4;
    q.hl1 = b[4] & 0x0F;
    q.hh1 = b[4] >> 4;
    return q;
}

marlrdp_core::EncodeResult<void> Quant::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::codecs::rfx::Quant as Encode>::encode", dst, FIXED_PART_SIZE);
    // Values above 15 lose their high bits here instead of corrupting the other nibble.
    auto pack = [](std::uint8_t low, std::uint8_t high) {
        return static_cast<std::uint8_t>((low & 0x0F) | ((high & 0x0F) << 4));
    };
    dst.write_u8(pack(ll3, lh3));
    dst.write_u8(pack(hl3, hh3));
    dst.write_u8(pack(lh2, hl2));
    dst.write_u8(pack(hh2, lh1));
    dst.write_u8(pack(hl1, hh1));
    return {};
}

}  // namespace marlrdp_pdu::codecs::rfx
