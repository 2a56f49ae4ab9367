/*
 * Converts DRDYNVC PDUs between wire bytes and structs and prints them for debugging. Decoding
 * enters through one of the two direction unions: decode_direction reads the one-byte header,
 * picks a body decoder by command and passes the header on, because its two-bit fields give the
 * widths of the channel id and length that follow. Encoding goes from the union to the PDU it
 * holds, which checks room for its whole size before it writes. Decoded data PDUs borrow the input
 * bytes, so the input must outlive them unless into_owned is called.
 */
#include "marlrdp-dvc/pdu.h"

#include <limits>
#include <set>

#include "marlrdp-pdu/utils.h"

namespace marlrdp_dvc::pdu {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;
using marlrdp_core::invalid_field;
using marlrdp_core::not_enough_bytes;

namespace {

template <typename T>
std::string debug_list(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        // Chosen at compile time, because integers have no debug_string to call. Channel ids 3 and
        // 7 print as "[3, 7]", and an empty list as "[]".
        if constexpr (std::is_integral_v<T>) {
            out += std::to_string(items[i]);
        } else {
            out += items[i].debug_string();
        }
    }
    return out + "]";
}

// NotEnoughBytes {free bytes, size} unless the whole PDU fits.
EncodeResult<void> ensure_room(std::string_view ctx, const WriteCursor& dst, std::size_t size) {
    // Each encoder calls this with its full size before the first write, so the fixed-width writes
    // that follow need no check of their own.
    return marlrdp_core::ensure_size(ctx, dst, size);
}

constexpr std::string_view kServerDecodeCtx =
    "<marlrdp_dvc::pdu::DrdynvcServerPdu as marlrdp_core::decode::Decode<'_>>::decode";
constexpr std::string_view kClientDecodeCtx =
    "<marlrdp_dvc::pdu::DrdynvcClientPdu as marlrdp_core::decode::Decode<'_>>::decode";

// The offset comes from the caller, which has already read the field; it lets the error point at
// the version itself instead of the byte after it.
DecodeResult<CapsVersion> caps_version_try_from(std::uint16_t v, std::size_t offset) {
    if (v >= 1 && v <= 3) return static_cast<CapsVersion>(v);
    return std::unexpected(
        invalid_field<DecodeError>("<marlrdp_dvc::pdu::CapsVersion as core::convert::TryFrom<u16>>::try_from",
                                   "CapsVersion", "invalid version", offset));
}

std::string header_field(const Header& h) { return "header: " + h.debug_string(); }

}  // namespace

std::string debug_bytes(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        // std::to_string promotes the byte to int, so it prints as a decimal number and not as a
        // character: 0x0A and 0xFF give "[10, 255]".
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

std::string_view to_string(Cmd cmd) {
    switch (cmd) {
        case Cmd::Create:
            return "Create";
        case Cmd::DataFirst:
            return "DataFirst";
        case Cmd::Data:
            return "Data";
        case Cmd::Close:
            return "Close";
        case Cmd::Capability:
            return "Capability";
        case Cmd::DataFirstCompressed:
            return "DataFirstCompressed";
        case Cmd::DataCompressed:
            return "DataCompressed";
        case Cmd::SoftSyncRequest:
            return "SoftSyncRequest";
        case Cmd::SoftSyncResponse:
            return "SoftSyncResponse";
    }
    // Reached only when the value is none of the listed enumerators, for example after an
    // unchecked cast.
    return "Unknown";
}

// The range test must come before the cast, since the switches on Cmd elsewhere expect a listed
// command. The header's four bits can hold 0 to 15, so 0 and 10 to 15 are refused here. No offset
// is reported because only the value is known.
DecodeResult<Cmd> cmd_try_from(std::uint8_t value) {
    if (value >= 1 && value <= 9) return static_cast<Cmd>(value);
    return std::unexpected(invalid_field<DecodeError>("<marlrdp_dvc::pdu::Cmd as core::convert::TryFrom<u8>>::try_from",
                                                      "Cmd", "invalid cmd", std::nullopt));
}

// FieldType

std::size_t FieldType::size_of_val() const {
    // Maps the two-bit code to a byte count: 0, 1 and 2 give 1, 2 and 4. Code 3 has no width and
    // gives 0, so a size check based on this result passes for it; decode_val and encode_val
    // refuse it themselves.
    switch (value) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

DecodeResult<std::uint32_t> FieldType::decode_val(ReadCursor& src) const {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::FieldType::decode_val";
    // Must come before the width is used, because code 3 has width 0 and would otherwise fall into
    // the default branch below and read four bytes that were never checked.
    if (value > 2)
        return std::unexpected(invalid_field<DecodeError>(ctx, "FieldType", "invalid field type", src.pos()));
    const std::size_t width = size_of_val();
    MARLRDP_ENSURE_SIZE(ctx, src, width);
    switch (value) {
        case 0:
            return src.read_u8();
        case 1:
            return src.read_u16();
        default:
            return src.read_u32();
    }
}

EncodeResult<void> FieldType::encode_val(std::uint32_t v, WriteCursor& dst) const {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::FieldType::encode_val";
    // The order of checks decides which error is reported: an invalid code first, then missing
    // room, then a value too large for its width. Nothing is written until all three have passed.
    if (value > 2)
        return std::unexpected(invalid_field<EncodeError>(ctx, "FieldType", "invalid field type", dst.pos()));
    MARLRDP_ENSURE_SIZE(ctx, dst, size_of_val());
    // Refuses a value instead of cutting off its high bits. With code 0, 255 is written as one
    // byte but 300 is an error; with code 1, 300 fits in two bytes. Code 2 takes every 32-bit
    // value.
    if ((value == 0 && v > 0xFF) || (value == 1 && v > 0xFFFF)) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
            "marlrdp_dvc::pdu::FieldType::encode_val::{{closure}}", "FieldType::encode", dst.pos()));
    }
    switch (value) {
        case 0:
            dst.write_u8(static_cast<std::uint8_t>(v));
            break;
        case 1:
            dst.write_u16(static_cast<std::uint16_t>(v));
            break;
        default:
            dst.write_u32(v);
            break;
    }
    return {};
}

std::string FieldType::debug_string() const { return "FieldType(" + std::to_string(value) + ")"; }

// Header

DecodeResult<Header> Header::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::Header::decode", src, 1);
    const std::uint8_t byte = src.read_u8();
    MARLRDP_TRY_ASSIGN(const Cmd cmd, cmd_try_from(static_cast<std::uint8_t>(byte >> 4)));
    // Bits 0 and 1 are cb_id, bits 2 and 3 are sp, and the upper four are the command. For example
    // 0x24 gives cmd 2, sp 1 and cb_id 0: a one-byte channel id, and a two-byte length where the
    // PDU has one. Code 3 is accepted here and fails only when a body decoder uses it as a width.
    return Header{FieldType{static_cast<std::uint8_t>(byte & 3)}, FieldType{static_cast<std::uint8_t>((byte >> 2) & 3)},
                  cmd};
}

std::string Header::debug_string() const {
    return "Header { cb_id: " + cb_id.debug_string() + ", sp: " + sp.debug_string() +
           ", cmd: " + std::string(to_string(cmd)) + " }";
}

std::string CreationStatus::debug_string() const { return "CreationStatus(" + std::to_string(value) + ")"; }
std::string SoftSyncTunnelType::debug_string() const { return "SoftSyncTunnelType(" + std::to_string(value) + ")"; }

// Capabilities

DecodeResult<CapabilitiesRequestPdu> CapabilitiesRequestPdu::decode_body(Header header, ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::CapabilitiesRequestPdu::decode";
    // One pad byte and the two-byte version, the part that every version has; the charges are
    // checked separately once the version is known.
    MARLRDP_ENSURE_SIZE(ctx, src, 3);
    src.advance(1);  // Pad, not examined
    const std::size_t version_at = src.pos();
    const std::uint16_t raw = src.read_u16();
    CapabilitiesRequestPdu pdu;
    pdu.header = header;
    // Version 1 ends here without charges. They keep the values of a newly made pdu, and neither
    // encode nor debug_string uses them for this version.
    if (raw == 1) {
        pdu.version = CapsVersion::V1;
        return pdu;
    }
    // Called only for its error: raw is not 1, 2 or 3 at this point, so the conversion is certain
    // to fail and error() may be read.
    if (raw != 2 && raw != 3) return std::unexpected(caps_version_try_from(raw, version_at).error());
    // The four charges take two bytes each. Checking all eight at once lets the loop below read
    // without further tests.
    MARLRDP_ENSURE_SIZE(ctx, src, 8);
    pdu.version = static_cast<CapsVersion>(raw);
    for (auto& c : pdu.charges) c = src.read_u16();
    return pdu;
}

EncodeResult<void> CapabilitiesRequestPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::CapabilitiesRequestPdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    dst.write_u8(0);
    dst.write_u16(static_cast<std::uint16_t>(version));
    // Must match the decoder's rule: version 1 is 4 bytes in total, versions 2 and 3 are 12.
    // size() has to agree, as the room was reserved from it.
    if (version != CapsVersion::V1) {
        for (auto c : charges) dst.write_u16(c);
    }
    return {};
}

std::string_view CapabilitiesRequestPdu::name() const {
    switch (version) {
        case CapsVersion::V1:
            return "DYNVC_CAPS_VERSION1";
        case CapsVersion::V2:
            return "DYNVC_CAPS_VERSION2";
        case CapsVersion::V3:
            return "DYNVC_CAPS_VERSION3";
    }
    return "DYNVC_CAPS_VERSION1";
}

std::string CapabilitiesRequestPdu::debug_string() const {
    const char* v = version == CapsVersion::V1 ? "V1" : version == CapsVersion::V2 ? "V2" : "V3";
    std::string out = std::string(v) + " { " + header_field(header);
    if (version != CapsVersion::V1) {
        out += ", charges: [" + std::to_string(charges[0]) + ", " + std::to_string(charges[1]) + ", " +
               std::to_string(charges[2]) + ", " + std::to_string(charges[3]) + "]";
    }
    return out + " }";
}

DecodeResult<CapabilitiesResponsePdu> CapabilitiesResponsePdu::decode_body(Header header, ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::CapabilitiesResponsePdu::decode", src, 3);
    src.advance(1);  // Pad
    const std::size_t at = src.pos();
    // The offset is taken before read_u16 moves the cursor, so a bad version is reported where the
    // field starts.
    MARLRDP_TRY_ASSIGN(const CapsVersion v, caps_version_try_from(src.read_u16(), at));
    return CapabilitiesResponsePdu{header, v};
}

EncodeResult<void> CapabilitiesResponsePdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::CapabilitiesResponsePdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    dst.write_u8(0);
    dst.write_u16(static_cast<std::uint16_t>(version));
    return {};
}

std::string CapabilitiesResponsePdu::debug_string() const {
    return "CapabilitiesResponsePdu { " + header_field(header) + ", version: V" +
           std::to_string(static_cast<unsigned>(version)) + " }";
}

// Create

DecodeResult<CreateRequestPdu> CreateRequestPdu::decode_body(Header header, ReadCursor& src) {
    // Covers the channel id only. The name has no length field, so finding its end and checking
    // its bytes is left to the string reader.
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::CreateRequestPdu::decode", src, header.cb_id.size_of_val());
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, header.cb_id.decode_val(src));
    // The encoding and the final flag must stay the same as in encode below, or a name written by
    // one side would not be read back by the other.
    MARLRDP_TRY_ASSIGN(
        auto name, marlrdp_pdu::utils::read_string_from_cursor(src, marlrdp_pdu::utils::StringEncoding::Ansi, true));
    return CreateRequestPdu{header, id, std::move(name)};
}

EncodeResult<void> CreateRequestPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::CreateRequestPdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    // This can still fail after the room check, when the id is too large for the width in the
    // header. The header byte has been written by then, so after an error the contents of dst must
    // not be sent.
    MARLRDP_TRY_VOID(header.cb_id.encode_val(channel_id, dst));
    MARLRDP_TRY_VOID(
        marlrdp_pdu::utils::write_string_to_cursor(dst, channel_name, marlrdp_pdu::utils::StringEncoding::Ansi, true));
    return {};
}

std::string CreateRequestPdu::debug_string() const {
    return "CreateRequestPdu { " + header_field(header) + ", channel_id: " + std::to_string(channel_id) +
           ", channel_name: " + marlrdp_error::detail::debug_quoted(channel_name) + " }";
}

DecodeResult<CreateResponsePdu> CreateResponsePdu::decode_body(Header header, ReadCursor& src) {
    // The id and the four-byte status are checked together. With cb_id 1 that is 2 + 4 = 6 bytes.
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::CreateResponsePdu::decode", src, header.cb_id.size_of_val() + 4);
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, header.cb_id.decode_val(src));
    if (src.remaining() < 4) {
        // Only reachable with the invalid width 3, which decode_val refuses first.
        return std::unexpected(not_enough_bytes<DecodeError>("marlrdp_dvc::pdu::CreateResponsePdu::decode",
                                                             src.remaining(), 4, src.pos()));
    }
    return CreateResponsePdu{header, id, CreationStatus{src.read_u32()}};
}

EncodeResult<void> CreateResponsePdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::CreateResponsePdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    MARLRDP_TRY_VOID(header.cb_id.encode_val(channel_id, dst));
    // The status is written at a fixed four bytes; only the channel id changes width with the
    // header.
    dst.write_u32(creation_status.value);
    return {};
}

std::string CreateResponsePdu::debug_string() const {
    return "CreateResponsePdu { " + header_field(header) + ", channel_id: " + std::to_string(channel_id) +
           ", creation_status: " + creation_status.debug_string() + " }";
}

// Close

DecodeResult<ClosePdu> ClosePdu::decode_body(Header header, ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::ClosePdu::decode", src, header.cb_id.size_of_val());
    // Bytes after the id are left unread in the cursor and are not treated as an error.
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, header.cb_id.decode_val(src));
    return ClosePdu{header, id};
}

EncodeResult<void> ClosePdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::ClosePdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    MARLRDP_TRY_VOID(header.cb_id.encode_val(channel_id, dst));
    return {};
}

std::string ClosePdu::debug_string() const {
    return "ClosePdu { " + header_field(header) + ", channel_id: " + std::to_string(channel_id) + " }";
}

// Data

DecodeResult<DataFirstPdu> DataFirstPdu::decode_body(Header header, ReadCursor& src) {
    // This PDU uses both width codes of the header: cb_id for the channel id and sp for the
    // length. With cb_id 0 and sp 2 the two fields take 1 + 4 = 5 bytes.
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::DataFirstPdu::decode", src,
                        header.cb_id.size_of_val() + header.sp.size_of_val());
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, header.cb_id.decode_val(src));
    MARLRDP_TRY_ASSIGN(const std::uint32_t length, header.sp.decode_val(src));
    // The payload is whatever is left in the cursor, so src must end where the PDU ends. length is
    // the size of the whole message, not of this piece; it is not compared with the data here, as
    // CompleteData does that during reassembly.
    return DataFirstPdu{header, id, length, marlrdp_core::CowBytes::borrowed(src.read_remaining())};
}

EncodeResult<void> DataFirstPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::DataFirstPdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    MARLRDP_TRY_VOID(header.cb_id.encode_val(channel_id, dst));
    // Fails if length does not fit the width named by sp, for example 1590 with a one-byte width,
    // so the header must be built to suit the length.
    MARLRDP_TRY_VOID(header.sp.encode_val(length, dst));
    dst.write_slice(data.view());
    return {};
}

std::string DataFirstPdu::debug_string() const {
    return "DataFirstPdu { " + header_field(header) + ", channel_id: " + std::to_string(channel_id) +
           ", length: " + std::to_string(length) + ", data: " + debug_bytes(data.view()) + " }";
}

DecodeResult<DataPdu> DataPdu::decode_body(Header header, ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("marlrdp_dvc::pdu::DataPdu::decode", src, header.cb_id.size_of_val());
    MARLRDP_TRY_ASSIGN(const std::uint32_t id, header.cb_id.decode_val(src));
    // There is no length field here either: all remaining bytes are payload, and an empty payload
    // is accepted. The bytes are borrowed from the buffer behind src.
    return DataPdu{header, id, marlrdp_core::CowBytes::borrowed(src.read_remaining())};
}

EncodeResult<void> DataPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::DataPdu::encode", dst, size()));
    dst.write_u8(header.to_byte());
    MARLRDP_TRY_VOID(header.cb_id.encode_val(channel_id, dst));
    dst.write_slice(data.view());
    return {};
}

std::string DataPdu::debug_string() const {
    return "DataPdu { " + header_field(header) + ", channel_id: " + std::to_string(channel_id) +
           ", data: " + debug_bytes(data.view()) + " }";
}

// Soft-Sync

std::string SoftSyncChannelList::debug_string() const {
    return "SoftSyncChannelList { tunnel_type: " + tunnel_type.debug_string() +
           ", channel_ids: " + debug_list(channel_ids) + " }";
}

DecodeResult<SoftSyncRequestPdu> SoftSyncRequestPdu::decode_body(Header header, ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::SoftSyncRequestPdu::decode";
    // The Soft-Sync body has fixed-width fields, so the two header codes carry no information and
    // must be zero. The decoded struct therefore keeps no header, and encode builds a new one.
    if (header.cb_id.value != 0 || header.sp.value != 0) {
        return std::unexpected(invalid_field<DecodeError>(ctx, "Header", "cbId and Sp must be zero", src.pos()));
    }
    const std::size_t after_header = src.remaining();
    // Pad 1, length 4, flags 2 and tunnel count 2 bytes: the fixed part after the header. It also
    // guarantees that the subtraction of 9 further down cannot wrap around.
    MARLRDP_ENSURE_SIZE(ctx, src, 9);
    if (src.read_u8() != 0) return std::unexpected(invalid_field<DecodeError>(ctx, "Pad", "must be zero", src.pos()));
    const std::size_t following = src.remaining();
    // The length counts its own four bytes, so the remainder is taken before it is read. A request
    // without lists must say 8: length 4, flags 2, count 2.
    if (src.read_u32() != following) {
        return std::unexpected(
            invalid_field<DecodeError>(ctx, "Length", "does not match the bytes following the pad field", src.pos()));
    }
    // Only this bit is tested. Other flag bits have no influence on decoding, and the lists are
    // read according to the tunnel count.
    if ((src.read_u16() & SOFT_SYNC_TCP_FLUSHED) == 0) {
        return std::unexpected(
            invalid_field<DecodeError>(ctx, "Flags", "SOFT_SYNC_TCP_FLUSHED must be set", src.pos()));
    }
    const std::uint16_t tunnels = src.read_u16();
    // Each list needs at least 6 bytes, a tunnel type and an id count. With 21 bytes after the
    // header, 12 remain for lists, so at most 2 tunnels are accepted. Doing this first keeps the
    // reserve below in proportion to the real input.
    if (tunnels > (after_header - 9) / 6) {
        return std::unexpected(
            invalid_field<DecodeError>(ctx, "NumberOfTunnels", "does not fit in the remaining bytes", src.pos()));
    }
    SoftSyncRequestPdu pdu;
    pdu.channel_lists.reserve(tunnels);
    std::set<std::uint32_t> tunnel_types;
    // Declared outside the loop, so an id must be unique across the whole request. Tunnel lists
    // {5, 6} and {6, 7} are refused because of 6, and so is a single list {5, 5}.
    std::set<std::uint32_t> ids;
    for (std::uint16_t t = 0; t < tunnels; ++t) {
        constexpr std::string_view list_ctx = "marlrdp_dvc::pdu::SoftSyncChannelList::decode";
        MARLRDP_ENSURE_SIZE(list_ctx, src, 6);
        SoftSyncChannelList list;
        list.tunnel_type.value = src.read_u32();
        const std::uint16_t count = src.read_u16();
        // The std::size_t operand makes the product wide enough, up to 4 * 65535 bytes, and the
        // check comes before the reserve so that a false count allocates nothing.
        MARLRDP_ENSURE_SIZE(list_ctx, src, std::size_t{4} * count);
        list.channel_ids.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) list.channel_ids.push_back(src.read_u32());
        // insert reports false in second when the value was already there, so one call both tests
        // and records it.
        if (!tunnel_types.insert(list.tunnel_type.value).second) {
            return std::unexpected(
                invalid_field<DecodeError>(ctx, "TunnelType", "appears in more than one channel list", src.pos()));
        }
        for (auto id : list.channel_ids) {
            if (!ids.insert(id).second) {
                return std::unexpected(invalid_field<DecodeError>(
                    ctx, "ListOfDVCIds", "channel ID appears in more than one channel list", src.pos()));
            }
        }
        pdu.channel_lists.push_back(std::move(list));
    }
    // The length field matched the input size, but the lists may still use less of it; leftover
    // bytes mean that the counts and the length disagree.
    if (src.remaining() != 0) {
        return std::unexpected(invalid_field<DecodeError>(ctx, "Length", "contains trailing bytes", src.pos()));
    }
    return pdu;
}

std::size_t SoftSyncRequestPdu::size() const {
    // Header, pad, length, flags and tunnel count: 1 + 1 + 4 + 2 + 2 bytes. Each list adds its own
    // size.
    std::size_t n = 10;
    for (const auto& l : channel_lists) n += l.size();
    return n;
}

// Applies the decoder's uniqueness rules before anything is written, and makes sure that each
// count fits its two-byte field. Errors carry no offset, since no output position exists yet.
EncodeResult<void> SoftSyncRequestPdu::validate() const {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::SoftSyncRequestPdu::validate";
    constexpr std::string_view closure = "marlrdp_dvc::pdu::SoftSyncRequestPdu::validate::{{closure}}";
    if (channel_lists.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure, "NumberOfTunnels", std::nullopt));
    }
    std::set<std::uint32_t> tunnel_types;
    std::set<std::uint32_t> ids;
    for (const auto& list : channel_lists) {
        if (list.channel_ids.size() > 0xFFFF) {
            return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure, "NumberOfDVCs", std::nullopt));
        }
        if (!tunnel_types.insert(list.tunnel_type.value).second) {
            return std::unexpected(
                invalid_field<EncodeError>(ctx, "TunnelType", "appears in more than one channel list", std::nullopt));
        }
        for (auto id : list.channel_ids) {
            if (!ids.insert(id).second) {
                return std::unexpected(invalid_field<EncodeError>(
                    ctx, "ListOfDVCIds", "channel ID appears in more than one channel list", std::nullopt));
            }
        }
    }
    return {};
}

EncodeResult<void> SoftSyncRequestPdu::encode(WriteCursor& dst) const {
    constexpr std::string_view closure = "marlrdp_dvc::pdu::SoftSyncRequestPdu::encode::{{closure}}";
    // Runs before the size is computed and before the first write, so a request that breaks the
    // rules leaves dst unchanged.
    MARLRDP_TRY_VOID(validate());
    const std::size_t total = size();
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::SoftSyncRequestPdu::encode", dst, total));
    // Leaves out the header and pad bytes but includes the length field itself, as the decoder
    // expects. One list with two ids has 6 + 8 = 14 bytes, so the total is 24 and the length is
    // 22.
    const std::size_t length = total - 2;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure, "Length", dst.pos()));
    }
    if (channel_lists.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure, "NumberOfTunnels", dst.pos()));
    }
    dst.write_u8(Header::build(Cmd::SoftSyncRequest).to_byte());
    dst.write_u8(0);
    dst.write_u32(static_cast<std::uint32_t>(length));
    std::uint16_t flags = SOFT_SYNC_TCP_FLUSHED;
    // Derived from the lists, so the flag and the tunnel count written next cannot contradict each
    // other. An empty request still carries the flushed flag, without which the decoder would
    // refuse it.
    if (!channel_lists.empty()) flags |= SOFT_SYNC_CHANNEL_LIST_PRESENT;
    dst.write_u16(flags);
    dst.write_u16(static_cast<std::uint16_t>(channel_lists.size()));
    for (const auto& list : channel_lists) {
        if (list.channel_ids.size() > 0xFFFF) {
            return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
                "marlrdp_dvc::pdu::SoftSyncChannelList::encode::{{closure}}", "NumberOfDVCs", dst.pos()));
        }
        dst.write_u32(list.tunnel_type.value);
        dst.write_u16(static_cast<std::uint16_t>(list.channel_ids.size()));
        for (auto id : list.channel_ids) dst.write_u32(id);
    }
    return {};
}

std::string SoftSyncRequestPdu::debug_string() const {
    return "SoftSyncRequestPdu { channel_lists: " + debug_list(channel_lists) + " }";
}

DecodeResult<SoftSyncResponsePdu> SoftSyncResponsePdu::decode_body(Header header, ReadCursor& src) {
    constexpr std::string_view ctx = "marlrdp_dvc::pdu::SoftSyncResponsePdu::decode";
    // As in the request, no field depends on the header's width codes, so anything but zero is
    // refused and the header is not kept.
    if (header.cb_id.value != 0 || header.sp.value != 0) {
        return std::unexpected(invalid_field<DecodeError>(ctx, "Header", "cbId and Sp must be zero", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(ctx, src, 5);
    if (src.read_u8() != 0) return std::unexpected(invalid_field<DecodeError>(ctx, "Pad", "must be zero", src.pos()));
    const std::uint32_t count = src.read_u32();
    // Dividing the remaining bytes avoids the overflow that count * 4 could cause in 32 bits. With
    // 10 bytes left, a count of 3 fails here; a count of 2 passes, but the 2 spare bytes are
    // refused after the loop. It also limits the reserve.
    if (count > src.remaining() / 4) {
        return std::unexpected(
            invalid_field<DecodeError>(ctx, "NumberOfTunnels", "does not fit in the remaining bytes", src.pos()));
    }
    SoftSyncResponsePdu pdu;
    pdu.tunnels_to_switch.reserve(count);
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Needs no size check of its own, because the count has already been shown to fit in the
        // remaining bytes.
        const std::uint32_t t = src.read_u32();
        if (!seen.insert(t).second) {
            return std::unexpected(
                invalid_field<DecodeError>(ctx, "TunnelsToSwitch", "contains a duplicate tunnel type", src.pos()));
        }
        pdu.tunnels_to_switch.push_back(SoftSyncTunnelType{t});
    }
    if (src.remaining() != 0) {
        return std::unexpected(
            invalid_field<DecodeError>(ctx, "NumberOfTunnels", "does not match the remaining bytes", src.pos()));
    }
    return pdu;
}

EncodeResult<void> SoftSyncResponsePdu::validate() const {
    if (tunnels_to_switch.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
            "marlrdp_dvc::pdu::SoftSyncResponsePdu::validate::{{closure}}", "NumberOfTunnels", std::nullopt));
    }
    // Compares the tunnel types themselves, so SoftSyncTunnelType must keep an ordering that
    // treats equal values as equal.
    std::set<SoftSyncTunnelType> seen;
    for (auto t : tunnels_to_switch) {
        if (!seen.insert(t).second) {
            return std::unexpected(invalid_field<EncodeError>("marlrdp_dvc::pdu::SoftSyncResponsePdu::validate",
                                                              "TunnelsToSwitch", "contains a duplicate tunnel type",
                                                              std::nullopt));
        }
    }
    return {};
}

EncodeResult<void> SoftSyncResponsePdu::encode(WriteCursor& dst) const {
    // Duplicates are caught here, before the first byte is written, so the output is a list that
    // decode_body would also accept.
    MARLRDP_TRY_VOID(validate());
    MARLRDP_TRY_VOID(ensure_room("marlrdp_dvc::pdu::SoftSyncResponsePdu::encode", dst, size()));
    if (tunnels_to_switch.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
            "marlrdp_dvc::pdu::SoftSyncResponsePdu::encode::{{closure}}", "NumberOfTunnels", dst.pos()));
    }
    dst.write_u8(Header::build(Cmd::SoftSyncResponse).to_byte());
    dst.write_u8(0);
    // The count takes four bytes here, unlike the two-byte tunnel count of the request. Two
    // tunnels give 1 + 1 + 4 + 8 = 14 bytes in all.
    dst.write_u32(static_cast<std::uint32_t>(tunnels_to_switch.size()));
    for (auto t : tunnels_to_switch) dst.write_u32(t.value);
    return {};
}

std::string SoftSyncResponsePdu::debug_string() const {
    return "SoftSyncResponsePdu { tunnels_to_switch: " + debug_list(tunnels_to_switch) + " }";
}

// Unions

namespace {

// The encoder interface of a PDU union, forwarded to the alternative it holds.
template <typename Variant>
EncodeResult<void> encode_held(const Variant& value, WriteCursor& dst) {
    // Works for a nested union too: a direction union forwards to DrdynvcDataPdu, whose own encode
    // forwards to the DataFirst or Data it holds.
    return std::visit([&](const auto& p) { return p.encode(dst); }, value);
}
template <typename Variant>
std::string_view name_of_held(const Variant& value) {
    return std::visit([](const auto& p) { return p.name(); }, value);
}
template <typename Variant>
std::size_t size_of_held(const Variant& value) {
    return std::visit([](const auto& p) { return p.size(); }, value);
}
// "Kind(fields)", with the kinds named in the variant's order.
template <typename Variant, std::size_t N>
std::string debug_held(const Variant& value, const char* const (&kinds)[N]) {
    // Catches a missing or surplus name when an alternative is added or removed. The order is not
    // checked, so reordering the variant means reordering the names as well.
    static_assert(N == std::variant_size_v<Variant>);
    return std::string(kinds[value.index()]) + "(" + std::visit([](const auto& p) { return p.debug_string(); }, value) +
           ")";
}

// Both directions carry Create, Capability and Soft-Sync bodies of their own and share Close and the
// data PDUs; `soft_sync` is the Soft-Sync command this direction carries, the other one is refused.
template <typename Pdu, typename Create, typename Capabilities, typename SoftSync>
DecodeResult<Pdu> decode_direction(ReadCursor& src, Cmd soft_sync, std::string_view context) {
    MARLRDP_TRY_ASSIGN(const Header header, Header::decode(src));
    // Lifts the result of a body decoder into the union, passing its error on unchanged.
    auto wrap = [](auto r) -> DecodeResult<Pdu> {
        if (!r) return std::unexpected(std::move(r).error());
        return Pdu{std::move(*r)};
    };
    // Data PDUs need one more layer, because the union holds them as DrdynvcDataPdu and not as two
    // separate alternatives.
    auto wrap_data = [](auto r) -> DecodeResult<Pdu> {
        if (!r) return std::unexpected(std::move(r).error());
        return Pdu{DrdynvcDataPdu{std::move(*r)}};
    };
    switch (header.cmd) {
        case Cmd::Create:
            return wrap(Create::decode_body(header, src));
        case Cmd::DataFirst:
            return wrap_data(DataFirstPdu::decode_body(header, src));
        case Cmd::Data:
            return wrap_data(DataPdu::decode_body(header, src));
        case Cmd::Close:
            return wrap(ClosePdu::decode_body(header, src));
        case Cmd::Capability:
            return wrap(Capabilities::decode_body(header, src));
        case Cmd::SoftSyncRequest:
        case Cmd::SoftSyncResponse:
            // A Soft-Sync command of the wrong direction is a known command, so it passes the
            // header but ends in the unsupported-value error below. Its body is not read.
            if (header.cmd == soft_sync) return wrap(SoftSync::decode_body(header, src));
            break;
        // Compressed data is recognised by name but not decoded, so the error can say which
        // command arrived. A command outside 1 to 9 has already failed in Header::decode.
        case Cmd::DataFirstCompressed:
        case Cmd::DataCompressed:
            break;
    }
    return std::unexpected(
        marlrdp_core::unsupported_value<DecodeError>(context, "Cmd", std::string(to_string(header.cmd)), src.pos()));
}

}  // namespace

std::uint32_t DrdynvcDataPdu::channel_id() const {
    return std::visit([](const auto& p) { return p.channel_id; }, value);
}
const marlrdp_core::CowBytes& DrdynvcDataPdu::data() const {
    // The explicit return type is needed: without it the lambda would return a copy, and the
    // reference handed to the caller would point to a destroyed temporary.
    return std::visit([](const auto& p) -> const marlrdp_core::CowBytes& { return p.data; }, value);
}
DrdynvcDataPdu DrdynvcDataPdu::into_owned() && {
    // Replaces the data in place and leaves header, id and length alone. Call this before the
    // input buffer is freed or reused, as decoded data only borrows from it.
    std::visit([](auto& p) { p.data = std::move(p.data).into_owned(); }, value);
    return std::move(*this);
}
EncodeResult<void> DrdynvcDataPdu::encode(WriteCursor& dst) const { return encode_held(value, dst); }
std::string_view DrdynvcDataPdu::name() const { return name_of_held(value); }
std::size_t DrdynvcDataPdu::size() const { return size_of_held(value); }
std::string DrdynvcDataPdu::debug_string() const {
    // Must follow the order of the alternatives in the variant, since the index picks the name.
    static constexpr const char* kinds[] = {"DataFirst", "Data"};
    return debug_held(value, kinds);
}

DecodeResult<DrdynvcServerPdu> DrdynvcServerPdu::decode(ReadCursor& src) {
    // The server sends requests, so Create, Capability and Soft-Sync are read in their request
    // forms; a client's answer must be decoded with DrdynvcClientPdu. The header byte does not
    // show the direction for Create and Capability, so the caller has to choose the right union.
    return decode_direction<DrdynvcServerPdu, CreateRequestPdu, CapabilitiesRequestPdu, SoftSyncRequestPdu>(
        src, Cmd::SoftSyncRequest, kServerDecodeCtx);
}
EncodeResult<void> DrdynvcServerPdu::encode(WriteCursor& dst) const { return encode_held(value, dst); }
std::string_view DrdynvcServerPdu::name() const { return name_of_held(value); }
std::size_t DrdynvcServerPdu::size() const { return size_of_held(value); }
std::string DrdynvcServerPdu::debug_string() const {
    static constexpr const char* kinds[] = {"Capabilities", "Create", "Close", "Data", "SoftSyncRequest"};
    return debug_held(value, kinds);
}

DecodeResult<DrdynvcClientPdu> DrdynvcClientPdu::decode(ReadCursor& src) {
    // The same commands with the response bodies. DvcMessageBatch::try_new can use this decoder
    // because data PDUs have the same layout in both directions.
    return decode_direction<DrdynvcClientPdu, CreateResponsePdu, CapabilitiesResponsePdu, SoftSyncResponsePdu>(
        src, Cmd::SoftSyncResponse, kClientDecodeCtx);
}
EncodeResult<void> DrdynvcClientPdu::encode(WriteCursor& dst) const { return encode_held(value, dst); }
std::string_view DrdynvcClientPdu::name() const { return name_of_held(value); }
std::size_t DrdynvcClientPdu::size() const { return size_of_held(value); }
std::string DrdynvcClientPdu::debug_string() const {
    static constexpr const char* kinds[] = {"Capabilities", "Create", "Close", "Data", "SoftSyncResponse"};
    return debug_held(value, kinds);
}

}  // namespace marlrdp_dvc::pdu
