/*
 * Reads and writes the bodies of the two message-channel blocks, checking the room for the whole
 * body before moving the cursor; the type and length in front are the work of UserDataHeader.
 */
#include "marlrdp-pdu/gcc/message_channel_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::message_channel_data {

marlrdp_core::EncodeResult<void> ClientMessageChannelData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("message_channel_data::ClientMessageChannelData"), dst, 4);
    // The struct has no field for the flags, so the word is constant. Its 4 bytes have to match
    // size().
    dst.write_u32(0);
    return {};
}

marlrdp_core::DecodeResult<ClientMessageChannelData> ClientMessageChannelData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("message_channel_data::ClientMessageChannelData"), src, 4);
    // The flags are skipped unread: a nonzero word is accepted, and encoding the result again
    // writes zero.
    src.advance(4);
    return ClientMessageChannelData{};
}

marlrdp_core::EncodeResult<void> ServerMessageChannelData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("message_channel_data::ServerMessageChannelData"), dst, 2);
    dst.write_u16(mcs_message_channel_id);
    return {};
}

marlrdp_core::DecodeResult<ServerMessageChannelData> ServerMessageChannelData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("message_channel_data::ServerMessageChannelData"), src, 2);
    // Any 16-bit id is taken, 0 included; no range is checked here.
    return ServerMessageChannelData{src.read_u16()};
}

}  // namespace marlrdp_pdu::gcc::message_channel_data
