/*
 * Reads and writes the multitransport body, a single 32-bit flags word. One pair of methods serves
 * both directions, as the client's and the server's block differ only in the type code in front.
 */
#include "marlrdp-pdu/gcc/multi_transport_channel_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::multi_transport_channel_data {

marlrdp_core::EncodeResult<void> MultiTransportChannelData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("multi_transport_channel_data::MultiTransportChannelData"), dst, 4);
    dst.write_u32(flags.bits());
    return {};
}

marlrdp_core::DecodeResult<MultiTransportChannelData> MultiTransportChannelData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("multi_transport_channel_data::MultiTransportChannelData"), src, 4);
    // The word goes straight to from_bits; unknown bits cause no error here.
    return MultiTransportChannelData{MultiTransportFlags::from_bits(src.read_u32())};
}

}  // namespace marlrdp_pdu::gcc::multi_transport_channel_data
