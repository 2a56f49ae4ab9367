/*
 * Converts the client's monitor list between structs and wire bytes. The body is a flags word, a
 * count and then one 20-byte record per monitor, which the list's methods hand one by one to
 * Monitor's own encode and decode. Both directions refuse more than kMaxMonitors, and the first
 * failing record ends the whole operation with its error.
 */
#include "marlrdp-pdu/gcc/monitor_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::monitor_data {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

marlrdp_core::EncodeResult<void> Monitor::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("monitor_data::Monitor"), dst, kSize);
    dst.write_i32(left);
    dst.write_i32(top);
    dst.write_i32(right);
    dst.write_i32(bottom);
    dst.write_u32(flags.bits());
    return {};
}

marlrdp_core::DecodeResult<Monitor> Monitor::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("monitor_data::Monitor"), src, kSize);
    Monitor m;
    // The coordinates are signed because a monitor may lie left of or above the desktop's origin.
    // The rectangle isn't checked, so left may exceed right.
    m.left = src.read_i32();
    m.top = src.read_i32();
    m.right = src.read_i32();
    m.bottom = src.read_i32();
    m.flags = MonitorFlags::from_bits(src.read_u32());
    return m;
}

marlrdp_core::EncodeResult<void> ClientMonitorData::encode(marlrdp_core::WriteCursor& dst) const {
    // Covers just the flags and the count; each Monitor::encode checks its own 20 bytes.
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("monitor_data::ClientMonitorData"), dst, 8);
    // Too long a list is an error, not cut to the limit as in the extended monitor data. The test
    // precedes the writes, so a refused list leaves dst untouched.
    if (monitors.size() > kMaxMonitors) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            MARLRDP_GCC_ENCODE_CTX("monitor_data::ClientMonitorData"), "nMonitors", "too many monitors", std::nullopt));
    }
    dst.write_u32(0);
    dst.write_u32(static_cast<std::uint32_t>(monitors.size()));
    for (const auto& m : monitors) MARLRDP_TRY_VOID(m.encode(dst));
    return {};
}

marlrdp_core::DecodeResult<ClientMonitorData> ClientMonitorData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("monitor_data::ClientMonitorData"), src, 8);
    src.advance(4);
    const std::uint32_t count = src.read_u32();
    // Bounds the loop before any record is read: 16 passes and needs 320 more bytes, 17 is
    // refused.
    if (count > kMaxMonitors) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            MARLRDP_GCC_DECODE_FIELD_CTX("monitor_data::ClientMonitorData"), "nMonitors", "too many monitors", src.pos()));
    }
    ClientMonitorData d;
    for (std::uint32_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto m, Monitor::decode(src));
        d.monitors.push_back(m);
    }
    return d;
}

}  // namespace marlrdp_pdu::gcc::monitor_data
