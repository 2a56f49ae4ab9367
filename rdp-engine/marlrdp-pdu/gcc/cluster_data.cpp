/*
 * Converts the client cluster data to and from its fixed eight-byte body. The first word holds
 * both the flags and the redirection version, which decode separates and encode joins again; the
 * second is the session id.
 */
#include "marlrdp-pdu/gcc/cluster_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::cluster_data {

marlrdp_core::EncodeResult<void> ClientClusterData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("cluster_data::ClientClusterData"), dst, 8);
    // The version sits in bits 2 to 5: V4 (3) with REDIRECTION_SUPPORTED gives 0x0C | 0x01 = 0x0D.
    dst.write_u32(flags.bits() | (std::uint32_t{static_cast<std::uint8_t>(redirection_version)} << 2));
    dst.write_u32(redirected_session_id);
    return {};
}

marlrdp_core::DecodeResult<ClientClusterData> ClientClusterData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("cluster_data::ClientClusterData"), src, 8);
    const std::uint32_t word = src.read_u32();
    const std::uint32_t version = (word >> 2) & 0xF;
    // Four bits can hold 0 to 15, but RedirectionVersion ends at 5, so larger values are refused
    // before the cast.
    if (version >= 6) {
        return std::unexpected(marlrdp_core::invalid_field<marlrdp_core::DecodeError>(
            MARLRDP_GCC_DECODE_FIELD_CTX("cluster_data::ClientClusterData"), "redirVersion",
            "invalid redirection version", src.pos()));
    }
    ClientClusterData d;
    // 0x3C covers the version bits. Clearing them keeps a later encode from merging the old
    // version into a new one.
    d.flags = RedirectionFlags::from_bits(word & ~0x3Cu);
    d.redirection_version = static_cast<RedirectionVersion>(version);
    d.redirected_session_id = src.read_u32();
    return d;
}

}  // namespace marlrdp_pdu::gcc::cluster_data
