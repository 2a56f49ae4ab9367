/*
 * Writes and reads the eight-byte heartbeat message: a security header, one unused byte, then the
 * period and the two counts, in the same order both ways after a single size check.
 */
#include "marlrdp-pdu/rdp/heartbeat.h"

namespace marlrdp_pdu::rdp::heartbeat {

marlrdp_core::EncodeResult<void> HeartbeatPdu::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("HeartbeatPdu::encode", dst, SIZE);
    MARLRDP_TRY_VOID(security_header.encode(dst));
    dst.write_u8(0);
    dst.write_u8(period);
    dst.write_u8(count1);
    dst.write_u8(count2);
    return {};
}

marlrdp_core::DecodeResult<HeartbeatPdu> HeartbeatPdu::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("HeartbeatPdu::decode", src, SIZE);
    HeartbeatPdu pdu;
    MARLRDP_TRY_ASSIGN(pdu.security_header, headers::BasicSecurityHeader::decode(src));
    // Skips the byte encode() writes as zero; without this step every later field would be read
    // one byte early.
    src.advance(1);
    pdu.period = src.read_u8();
    pdu.count1 = src.read_u8();
    pdu.count2 = src.read_u8();
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::heartbeat
