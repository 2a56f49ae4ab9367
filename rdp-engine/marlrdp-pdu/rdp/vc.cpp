/*
 * Reads and writes the fixed 8-byte chunk header, making one size check cover both fields before
 * the cursor moves.
 */
#include "marlrdp-pdu/rdp/vc.h"

namespace marlrdp_pdu::rdp::vc {

marlrdp_core::EncodeResult<void> ChannelPduHeader::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::rdp::vc::ChannelPduHeader as marlrdp_core::encode::Encode>::encode", dst, kSize);
    dst.write_u32(length);
    dst.write_u32(flags.bits());
    return {};
}

marlrdp_core::DecodeResult<ChannelPduHeader> ChannelPduHeader::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::rdp::vc::ChannelPduHeader as marlrdp_core::decode::Decode<'_>>::decode", src,
                        kSize);
    ChannelPduHeader h;
    // Taken as sent: decoding does not compare it with the bytes that follow the header.
    h.length = src.read_u32();
    h.flags = ChannelControlFlags::from_bits(src.read_u32());
    return h;
}

}  // namespace marlrdp_pdu::rdp::vc
