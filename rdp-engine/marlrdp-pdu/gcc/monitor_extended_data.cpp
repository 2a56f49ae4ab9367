/*
 * Converts the extended monitor block between structs and wire bytes. The body starts with a flags
 * word, the size of one record and the record count, followed by the records, which
 * ExtendedMonitorInfo handles itself. The limit of 16 works differently by direction: encode
 * leaves out the entries beyond it, while decode refuses a larger count.
 */
#include "marlrdp-pdu/gcc/monitor_extended_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::monitor_extended_data {

using marlrdp_core::DecodeError;

marlrdp_core::EncodeResult<void> ExtendedMonitorInfo::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("monitor_extended_data::ExtendedMonitorInfo"), dst, kSize);
    dst.write_u32(physical_width);
    dst.write_u32(physical_height);
    // The enumerators hold the angle in degrees, so the cast gives the wire value directly.
    dst.write_u32(static_cast<std::uint32_t>(orientation));
    dst.write_u32(desktop_scale_factor);
    dst.write_u32(device_scale_factor);
    return {};
}

marlrdp_core::DecodeResult<ExtendedMonitorInfo> ExtendedMonitorInfo::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("monitor_extended_data::ExtendedMonitorInfo"), src, kSize);
    ExtendedMonitorInfo e;
    e.physical_width = src.read_u32();
    e.physical_height = src.read_u32();
    const std::uint32_t o = src.read_u32();
    // Tested before the cast so that the enum holds just its four named values; 45 or 360 is
    // refused.
    if (o != 0 && o != 90 && o != 180 && o != 270) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            MARLRDP_GCC_DECODE_FIELD_CTX("monitor_extended_data::ExtendedMonitorInfo"), "orientation",
            "invalid monitor orientation", src.pos()));
    }
    e.orientation = static_cast<MonitorOrientation>(o);
    // Both scale factors are kept as received, with no range check, so users of the values must do
    // their own.
    e.desktop_scale_factor = src.read_u32();
    e.device_scale_factor = src.read_u32();
    return e;
}

marlrdp_core::EncodeResult<void> ClientMonitorExtendedData::encode(marlrdp_core::WriteCursor& dst) const {
    // Asks for the whole block at once, after the cut: with 20 entries in the vector it needs 12 +
    // 16 * 20 = 332 bytes. A short buffer therefore fails before anything is written.
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("monitor_extended_data::ClientMonitorExtendedData"), dst, size());
    dst.write_u32(0);
    dst.write_u32(static_cast<std::uint32_t>(ExtendedMonitorInfo::kSize));
    // The count on the wire and the loop share this number, so they agree even when entries are
    // left out.
    const std::size_t n = written_count();
    dst.write_u32(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) MARLRDP_TRY_VOID(extended_monitors_info[i].encode(dst));
    return {};
}

marlrdp_core::DecodeResult<ClientMonitorExtendedData> ClientMonitorExtendedData::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view field_ctx = MARLRDP_GCC_DECODE_FIELD_CTX("monitor_extended_data::ClientMonitorExtendedData");
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("monitor_extended_data::ClientMonitorExtendedData"), src, 12);
    src.advance(4);
    // The loop below steps through records of exactly 20 bytes. Another record size would shift
    // every record after the first, so it is refused.
    if (src.read_u32() != ExtendedMonitorInfo::kSize) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(field_ctx, "monitorAttributeSize", "invalid size", src.pos()));
    }
    const std::uint32_t count = src.read_u32();
    // Keeps a received count from driving the loop and the vector's growth past 16 records.
    if (count > kMaxEntries) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(field_ctx, "monitorCount", "invalid monitor count", src.pos()));
    }
    ClientMonitorExtendedData d;
    for (std::uint32_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto e, ExtendedMonitorInfo::decode(src));
        d.extended_monitors_info.push_back(e);
    }
    return d;
}

}  // namespace marlrdp_pdu::gcc::monitor_extended_data
