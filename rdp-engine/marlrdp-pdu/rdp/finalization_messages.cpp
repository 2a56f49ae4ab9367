/*
 * Encodes and decodes the small messages that close the connection sequence. Each method checks
 * the room or input for the whole body once and then moves the fields in wire order. Values that
 * select a meaning or size an allocation are checked against their limits when read; plain ids and
 * font fields pass through unchanged.
 */
#include "marlrdp-pdu/rdp/finalization_messages.h"

namespace marlrdp_pdu::rdp::finalization_messages {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

EncodeResult<void> SynchronizePdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("SynchronizePdu::encode", dst, 4);
    dst.write_u16(SYNCMSGTYPE_SYNC);
    dst.write_u16(target_user_id);
    return {};
}

DecodeResult<SynchronizePdu> SynchronizePdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("SynchronizePdu::decode", src, 4);
    const std::uint16_t type = src.read_u16();
    // The type is checked but not stored, since encode writes the constant back.
    if (type != SYNCMSGTYPE_SYNC) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>("SynchronizePdu::decode", "messageType", "invalid message type", src.pos()));
    }
    return SynchronizePdu{src.read_u16()};
}

EncodeResult<void> ControlPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("ControlPdu::encode", dst, 8);
    dst.write_u16(static_cast<std::uint16_t>(action));
    dst.write_u16(grant_id);
    dst.write_u32(control_id);
    return {};
}

DecodeResult<ControlPdu> ControlPdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("ControlPdu::decode", src, 8);
    const std::uint16_t action = src.read_u16();
    // The range is tested on the raw number before the cast, so a decoded action is one of the
    // four enumerators; 0 and 5 are both refused.
    if (action < 1 || action > 4) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>("ControlPdu::decode", "action", "invalid control action", src.pos()));
    }
    ControlPdu pdu;
    pdu.action = static_cast<ControlAction>(action);
    pdu.grant_id = src.read_u16();
    pdu.control_id = src.read_u32();
    return pdu;
}

EncodeResult<void> FontPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("FontPdu::encode", dst, 8);
    dst.write_u16(number);
    dst.write_u16(total_number);
    dst.write_u16(flags);
    dst.write_u16(entry_size);
    return {};
}

DecodeResult<FontPdu> FontPdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("FontPdu::decode", src, 8);
    FontPdu pdu;
    pdu.number = src.read_u16();
    pdu.total_number = src.read_u16();
    pdu.flags = src.read_u16();
    pdu.entry_size = src.read_u16();
    return pdu;
}

EncodeResult<void> MonitorLayoutPdu::encode(WriteCursor& dst) const {
    // Tested before anything is written, so encode does not produce a layout that decode would
    // refuse.
    if (monitors.size() > MAX_MONITORS) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>("MonitorLayoutPdu::encode", "monitorCount",
                                                                        "too many monitors", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE("MonitorLayoutPdu::encode", dst, size());
    dst.write_u32(static_cast<std::uint32_t>(monitors.size()));
    for (const Monitor& m : monitors) MARLRDP_TRY_VOID(m.encode(dst));
    return {};
}

DecodeResult<MonitorLayoutPdu> MonitorLayoutPdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("MonitorLayoutPdu::decode", src, 4);
    const std::uint32_t count = src.read_u32();
    // The count comes from the input, so it is bounded before it sizes the reserve below.
    if (count > MAX_MONITORS) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>("MonitorLayoutPdu::decode", "monitorCount",
                                                                        "too many monitors", src.pos()));
    }
    // Asks for all entries at once: 3 monitors need 60 bytes after the count. A count of 0 needs
    // none and gives an empty layout.
    MARLRDP_ENSURE_SIZE("MonitorLayoutPdu::decode", src, std::size_t{count} * Monitor::kSize);
    MonitorLayoutPdu pdu;
    pdu.monitors.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry that Monitor::decode rejects fails the whole layout; no partial list is
        // returned.
        MARLRDP_TRY_ASSIGN(Monitor m, Monitor::decode(src));
        pdu.monitors.push_back(m);
    }
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::finalization_messages
