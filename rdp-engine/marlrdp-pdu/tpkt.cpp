/*
 * Reads and writes the four-byte TPKT header, whose big-endian length counts the header itself.
 */
#include "marlrdp-pdu/tpkt.h"

namespace marlrdp_pdu::tpkt {

using marlrdp_core::DecodeError;

marlrdp_core::DecodeResult<TpktHeader> TpktHeader::read(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpkt::TpktHeader::read", src, kSize);
    const std::uint8_t version = src.read_u8();
    if (version != kVersion) {
        // The offset is taken after the read, so it points one past the version byte.
        return std::unexpected(marlrdp_core::unsupported_version<DecodeError>("TPKT version", version, src.pos()));
    }
    src.advance(1);
    const std::uint16_t length = src.read_u16_be();
    // Seven is the four header bytes plus three, the size of the smallest TPDU header, so a length
    // of 6 fails.
    if (length < 7) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_pdu::tpkt::TpktHeader::read", "packetLength", "length is smaller than the minimum TPKT size",
            src.pos()));
    }
    return TpktHeader{length};
}

marlrdp_core::EncodeResult<void> TpktHeader::write(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpkt::TpktHeader::write", dst, kSize);
    dst.write_u8(kVersion);
    dst.write_u8(0);
    dst.write_u16_be(packet_length);
    return {};
}

}  // namespace marlrdp_pdu::tpkt
