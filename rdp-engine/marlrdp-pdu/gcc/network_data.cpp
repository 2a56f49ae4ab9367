/*
 * Builds and checks channel names and converts the client's channel requests and the server's
 * channel ids to and from wire bytes. A client list is a count and then 12-byte ChannelDef
 * records, each made of an 8-byte name and an options word. The server's answer is the I/O
 * channel, a count and the 16-bit ids, padded to a multiple of 4 bytes. Names are taken raw when
 * decoding, so whether one is readable text shows only when as_str is called.
 */
#include "marlrdp-pdu/gcc/network_data.h"

#include <cstdio>
#include <cstdlib>

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::network_data {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

std::optional<ChannelName> ChannelName::from_utf8(std::string_view text) {
    ChannelName n;
    std::size_t chars = 0;
    std::size_t i = 0;
    // Stopping at 7 leaves the eighth byte at its initial zero, so the name is terminated. Longer
    // text is cut: "clipboard" becomes "clipboa", and a non-ASCII character after the cut isn't
    // noticed.
    while (i < text.size() && chars < 7) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b >= 0x80) return std::nullopt;  // the first byte of a non-ASCII character
        n.bytes_[chars] = b;
        ++chars;
        ++i;
    }
    return n;
}

ChannelName ChannelName::from_static(const std::array<std::uint8_t, 8>& bytes) {
    // Only the last byte is tested; the others are taken as they are.
    if (bytes[7] != 0) {
        std::fputs("channel name must be null-terminated\n", stderr);
        std::abort();
    }
    return from_raw(bytes);
}

std::optional<std::string_view> ChannelName::as_str() const {
    // Looks at all 8 bytes, also those behind the terminator, so "rdp", a zero and then 0x80 gives
    // nothing.
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i] >= 0x80) return std::nullopt;
    }
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The view points into this object's bytes and must not outlive it. A name starting with
        // zero gives an empty view, not nullopt.
        if (bytes_[i] == 0) return std::string_view(reinterpret_cast<const char*>(bytes_.data()), i);
    }
    return std::nullopt;
}

marlrdp_core::EncodeResult<void> ChannelDef::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("network_data::ChannelDef"), dst, kSize);
    dst.write_array(name.as_bytes());
    dst.write_u32(options.bits());
    return {};
}

marlrdp_core::DecodeResult<ChannelDef> ChannelDef::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("network_data::ChannelDef"), src, kSize);
    ChannelDef d;
    d.name = ChannelName::from_raw(src.read_array<8>());
    const std::uint32_t options = src.read_u32();
    // The mask is exactly the bits that ChannelOption doesn't name. 0x80800000 passes, while
    // 0x81000000 is refused for its bit 0x01000000.
    if ((options & kInvalidChannelOptionsMask) != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            MARLRDP_GCC_DECODE_FIELD_CTX("network_data::ChannelDef"), "options", "invalid channel options", src.pos()));
    }
    d.options = ChannelOptions::from_bits(options);
    return d;
}

marlrdp_core::EncodeResult<void> ClientNetworkData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("network_data::ClientNetworkData"), dst, 4);
    // Channels beyond the 31st are left out without an error: 40 channels are written as 31, for a
    // body of 4 + 31 * 12 = 376 bytes.
    const std::size_t n = written_count();
    dst.write_u32(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) MARLRDP_TRY_VOID(channels[i].encode(dst));
    return {};
}

marlrdp_core::DecodeResult<ClientNetworkData> ClientNetworkData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("network_data::ClientNetworkData"), src, 4);
    const std::uint32_t count = src.read_u32();
    // The reading side doesn't cut: 32 is refused before the loop starts.
    if (count > kMaxChannels) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            MARLRDP_GCC_DECODE_FIELD_CTX("network_data::ClientNetworkData"), "channelCount", "invalid channel count",
            src.pos()));
    }
    ClientNetworkData d;
    for (std::uint32_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto def, ChannelDef::decode(src));
        d.channels.push_back(def);
    }
    return d;
}

marlrdp_core::EncodeResult<void> ServerNetworkData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("network_data::ServerNetworkData"), dst, size());
    if (channel_ids.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
            MARLRDP_GCC_ENCODE_FIELD_CTX("network_data::ServerNetworkData"), "channelIdLen", dst.pos()));
    }
    dst.write_u16(io_channel);
    dst.write_u16(static_cast<std::uint16_t>(channel_ids.size()));
    for (auto id : channel_ids) dst.write_u16(id);
    // An odd number of ids leaves the body 2 bytes short of a multiple of 4. Three ids take 4 + 6
    // + 2 = 12 bytes, and size() counts the same pad.
    if (channel_ids.size() % 2) dst.write_u16(0);
    return {};
}

marlrdp_core::DecodeResult<ServerNetworkData> ServerNetworkData::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = MARLRDP_GCC_DECODE_CTX("network_data::ServerNetworkData");
    MARLRDP_ENSURE_SIZE(ctx, src, 4);
    ServerNetworkData d;
    d.io_channel = src.read_u16();
    const std::uint16_t count = src.read_u16();
    // Checked before reserve, so a count larger than the data allocates nothing. The product is
    // taken in size_t and can't wrap: 65535 ids need 131070 bytes.
    MARLRDP_ENSURE_SIZE(ctx, src, std::size_t{count} * 2);
    d.channel_ids.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) d.channel_ids.push_back(src.read_u16());
    // Padding is optional on input: a body with three ids that ends right after the last one still
    // decodes.
    if (src.remaining() >= 2) src.advance(2);
    return d;
}

}  // namespace marlrdp_pdu::gcc::network_data
