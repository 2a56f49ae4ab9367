/*
 * Reads and writes the fixed part of the X.224 header, with sizes that depend on the TPDU code.
 * Reading checks the header against the enclosing TPKT length and leaves the variable part to the
 * caller.
 */
#include "marlrdp-pdu/tpdu.h"

namespace marlrdp_pdu::tpdu {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

marlrdp_core::DecodeResult<void> TpduCode::check_expected(TpduCode expected) const {
    if (*this != expected) {
        return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>("TpduHeader", value, std::nullopt));
    }
    return {};
}

marlrdp_core::DecodeResult<TpduHeader> TpduHeader::read(marlrdp_core::ReadCursor& src, const tpkt::TpktHeader& tpkt) {
    const std::size_t start = src.pos();
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpdu::TpduHeader::read", src, 3);
    const std::uint8_t li = src.read_u8();
    const TpduCode code{src.read_u8()};
    // The 5 is the four-byte TPKT header plus the li byte, which li does not count. It runs before
    // the 255 check, so li 255 in a packet under 260 bytes is reported as a length error.
    if (std::size_t{tpkt.packet_length} < std::size_t{li} + 5) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>("TpduHeader", "li",
                                                                        "tpdu length greater than tpkt length", start));
    }
    if (li == 0xFF) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "TpduHeader", "li", "unsupported X.224 extension (suggested by LI field set to 255)", start));
    }
    if (code == TpduCode::DATA) {
        src.advance(1);
    } else {
        // Two bytes are already consumed, so five more complete the seven.
        MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpdu::TpduHeader::read", src, 5);
        src.advance(5);
    }
    return TpduHeader{li, code};
}

marlrdp_core::EncodeResult<void> TpduHeader::write(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpdu::TpduHeader::write", dst, 3);
    dst.write_u8(li);
    dst.write_u8(code.value);
    if (code == TpduCode::DATA) {
        dst.write_u8(0x80);
    } else {
        // Checked after li and code are written, so a failure here leaves those two bytes in the
        // buffer.
        MARLRDP_ENSURE_SIZE("marlrdp_pdu::tpdu::TpduHeader::write", dst, 5);
        dst.write_u16(0);
        dst.write_u16(0);
        dst.write_u8(0);
    }
    return {};
}

}  // namespace marlrdp_pdu::tpdu
