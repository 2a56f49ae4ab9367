/*
 * Translates clipboard channel messages between their C++ types and their little-endian wire form.
 * ClipboardPdu reads or writes a 2-byte message type and hands the rest to the matching body type,
 * which handles a PartialHeader of flags and body length followed by its own fields. Encoders
 * check the room in the cursor before writing, and decoders check the bytes left before reading.
 * Bodies with variable data decode as views of the input, so into_owned() or decode_owned() is
 * needed when a message must outlive that buffer. Format names, texts and paths stay raw bytes
 * until a separate reader converts them.
 */
#include "marlrdp-cliprdr/pdu.h"

#include <array>
#include <cstdio>
#include <limits>

#include "marlrdp-cliprdr/flags_text.h"
#include "marlrdp-pdu/utf16.h"
#include "marlrdp-pdu/utils.h"

namespace marlrdp_cliprdr::pdu {

using marlrdp_core::CowBytes;
using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;
using marlrdp_pdu::utils::StringEncoding;

// The path is joined to its neighbours by literal concatenation, so the argument must be a string
// literal. Callers may append a further literal such as the closure suffix.
#define CLIPRDR_DECODE_CTX(path) "<marlrdp_cliprdr::pdu::" path " as marlrdp_core::decode::Decode<'_>>::decode"
#define CLIPRDR_ENCODE_CTX(path) "<marlrdp_cliprdr::pdu::" path " as marlrdp_core::encode::Encode>::encode"

namespace {

// This table and the two below serve both directions, printing and parsing, so a flag added here
// becomes known to both.
constexpr std::array<FlagName, 3> kPduFlagNames{{
    {"RESPONSE_OK", 0x0001},
    {"RESPONSE_FAIL", 0x0002},
    {"ASCII_NAMES", 0x0004},
}};
constexpr std::array<FlagName, 5> kGeneralFlagNames{{
    {"USE_LONG_FORMAT_NAMES", 0x02},
    {"STREAM_FILECLIP_ENABLED", 0x04},
    {"FILECLIP_NO_FILE_PATHS", 0x08},
    {"CAN_LOCK_CLIPDATA", 0x10},
    {"HUGE_FILE_SUPPORT_ENABLED", 0x20},
}};
constexpr std::array<FlagName, 2> kFileContentsFlagNames{{{"SIZE", 0x1}, {"RANGE", 0x2}}};

// Writes the partial header of a body of `body_len` bytes, refusing a body that dataLen cannot hold.
EncodeResult<void> write_header(std::string_view closure_context, WriteCursor& dst, ClipboardPduFlags flags,
                                std::size_t body_len) {
    // The check must come before the cast, which would keep only the low 32 bits: a body of
    // 4294967296 bytes would be announced as 0.
    if (body_len > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::invalid_field_err_with_source<EncodeError>(
            closure_context, "dataLen", "out of range integral type conversion", dst.pos(),
            marlrdp_core::int_conversion_error()));
    }
    // The inner parentheses keep the comma inside the braces from splitting the macro's argument.
    MARLRDP_TRY_VOID((PartialHeader{flags, static_cast<std::uint32_t>(body_len)}.encode(dst)));
    return {};
}

// One of the two bits is set in either case, though the data and file contents decoders look only
// at RESPONSE_FAIL.
ClipboardPduFlags response_flags(bool is_error) {
    return is_error ? ClipboardPduFlag::RESPONSE_FAIL : ClipboardPduFlag::RESPONSE_OK;
}

// Takes dataLen bytes of the body.
DecodeResult<std::span<const std::uint8_t>> read_body(std::string_view context, ReadCursor& src, std::uint32_t len) {
    // len comes from the wire, so it is checked against the bytes left before the slice is taken.
    // The result is a view of the source, not a copy.
    MARLRDP_ENSURE_SIZE(context, src, len);
    return src.read_slice(len);
}

}  // namespace

// ---- flag texts ----

std::string to_string(ClipboardPduFlags flags) { return flags_to_string(flags.bits(), kPduFlagNames); }
std::string to_string(ClipboardGeneralCapabilityFlags flags) {
    return flags_to_string(flags.bits(), kGeneralFlagNames);
}
std::string to_string(FileContentsFlags flags) { return flags_to_string(flags.bits(), kFileContentsFlagNames); }

std::optional<ClipboardPduFlags> parse_clipboard_pdu_flags(std::string_view text) {
    auto bits = parse_flags(text, kPduFlagNames);
    // The parsed value can be wider than the 16-bit flag field. Larger values are refused because
    // the cast would change their meaning: 0x10001 would become 0x0001, RESPONSE_OK.
    if (!bits || *bits > 0xFFFF) return std::nullopt;
    return ClipboardPduFlags::from_bits(static_cast<std::uint16_t>(*bits));
}
std::optional<ClipboardGeneralCapabilityFlags> parse_general_capability_flags(std::string_view text) {
    auto bits = parse_flags(text, kGeneralFlagNames);
    if (!bits) return std::nullopt;
    return ClipboardGeneralCapabilityFlags::from_bits(*bits);
}
std::optional<FileContentsFlags> parse_file_contents_flags(std::string_view text) {
    auto bits = parse_flags(text, kFileContentsFlagNames);
    if (!bits) return std::nullopt;
    return FileContentsFlags::from_bits(*bits);
}

// ---- PartialHeader ----

EncodeResult<void> PartialHeader::encode(WriteCursor& dst) const {
    // data_length is written as it stands. The caller has to make it match the body that follows,
    // either through write_header() or with a fixed size.
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("PartialHeader"), dst, kSize);
    dst.write_u16(message_flags.bits());
    dst.write_u32(data_length);
    return {};
}

DecodeResult<PartialHeader> PartialHeader::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("PartialHeader"), src, kSize);
    PartialHeader h;
    h.message_flags = ClipboardPduFlags::from_bits(src.read_u16());
    h.data_length = src.read_u32();
    return h;
}

// ---- capabilities ----

std::string ClipboardProtocolVersion::debug_string() const {
    // A version other than the two known ones keeps its number and prints it, for example
    // Unknown(7).
    if (value_ == kV1) return "V1";
    if (value_ == kV2) return "V2";
    return "Unknown(" + std::to_string(value_) + ")";
}

EncodeResult<void> CapabilitySet::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("capabilities::CapabilitySet"), dst, kSize);
    dst.write_u16(1);  // CB_CAPSTYPE_GENERAL
    // The length field counts the whole set including the type and the length itself: 2 + 2 + 4 +
    // 4 = 12 bytes.
    dst.write_u16(static_cast<std::uint16_t>(kSize));
    dst.write_u32(general.version.wire_value());
    dst.write_u32(general.general_flags.bits());
    return {};
}

DecodeResult<CapabilitySet> CapabilitySet::decode(ReadCursor& src) {
    // Only the first four bytes are required at this point, so a set of another type is reported
    // as an invalid type even when fewer than eight bytes follow it.
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("capabilities::CapabilitySet"), src, 4);
    const std::uint16_t type = src.read_u16();
    src.advance(2);  // lengthCapability: not checked
    // Another type is an error, not something to skip, so a single such set makes the whole
    // capabilities message fail to decode.
    if (type != 1) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            CLIPRDR_DECODE_CTX("capabilities::CapabilitySet"), "capabilitySetType",
            "invalid clipboard capability set type", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("capabilities::GeneralCapabilitySet"), src, 8);
    CapabilitySet set;
    set.general.version = ClipboardProtocolVersion::from_wire(src.read_u32());
    set.general.general_flags = ClipboardGeneralCapabilityFlags::from_bits(src.read_u32());
    return set;
}

Capabilities Capabilities::create(ClipboardProtocolVersion version, ClipboardGeneralCapabilityFlags flags) {
    return Capabilities{{CapabilitySet{GeneralCapabilitySet{version, flags}}}};
}

// Only the first set counts, here and in version() and downgrade(). Without a set there are no
// flags, while version() reports nullopt.
ClipboardGeneralCapabilityFlags Capabilities::flags() const {
    return capabilities.empty() ? ClipboardGeneralCapabilityFlags{} : capabilities.front().general.general_flags;
}

std::optional<ClipboardProtocolVersion> Capabilities::version() const {
    if (capabilities.empty()) return std::nullopt;
    return capabilities.front().general.version;
}

// Reduces this side to what both sides support. Flags are intersected, so 0x3E against 0x06 leaves
// 0x06, and versions that differ fall back to V1. A side without a set counts as V1 with no flags.
// The result is one set, whatever number either side had before.
void Capabilities::downgrade(const Capabilities& peer) {
    const GeneralCapabilitySet none{ClipboardProtocolVersion::V1(), {}};
    const GeneralCapabilitySet mine = capabilities.empty() ? none : capabilities.front().general;
    const GeneralCapabilitySet theirs = peer.capabilities.empty() ? none : peer.capabilities.front().general;
    GeneralCapabilitySet result;
    result.general_flags = mine.general_flags & theirs.general_flags;
    result.version = mine.version == theirs.version ? mine.version : ClipboardProtocolVersion::V1();
    capabilities = {CapabilitySet{result}};
}

EncodeResult<void> Capabilities::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("capabilities::Capabilities"), dst, size());
    // The announced length covers the count, the padding and the sets, but not the header itself.
    MARLRDP_TRY_VOID(write_header(CLIPRDR_ENCODE_CTX("capabilities::Capabilities") "::{{closure}}", dst, {},
                                  size() - PartialHeader::kSize));
    if (capabilities.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>("CLIPRDR_CAPS", "cCapabilitiesSets",
                                                                        "too many elements", dst.pos()));
    }
    dst.write_u16(static_cast<std::uint16_t>(capabilities.size()));
    dst.write_u16(0);  // pad1
    for (const auto& set : capabilities) MARLRDP_TRY_VOID(set.encode(dst));
    return {};
}

DecodeResult<Capabilities> Capabilities::decode(ReadCursor& src) {
    // The header is read to move past it. Its length is not used; the element count decides how
    // much is read.
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    (void)header;
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("capabilities::Capabilities"), src, 4);
    const std::uint16_t count = src.read_u16();
    src.advance(2);  // pad1
    Capabilities caps;
    // The count comes from the wire, so the reservation is limited to the sets that can fit in the
    // bytes left: a count of 65535 with 24 bytes remaining reserves 2. The loop then fails on the
    // first set that is cut short.
    caps.capabilities.reserve(std::min<std::size_t>(count, src.remaining() / CapabilitySet::kSize));
    for (std::uint16_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto set, CapabilitySet::decode(src));
        caps.capabilities.push_back(set);
    }
    return caps;
}

// ---- format list ----

namespace {

// At most `max_bytes` of UTF-8 text, cut between characters.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. If it is a continuation byte, the cut would split a character and moves back to where
    // that character starts. With a limit of 31 and a two-byte character at bytes 30 and 31, the
    // cut ends at 30.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

EncodeResult<FormatList> FormatList::new_unicode(const std::vector<ClipboardFormat>& formats, bool use_long_names) {
    return new_impl(formats, use_long_names, false);
}

EncodeResult<FormatList> FormatList::new_ascii(const std::vector<ClipboardFormat>& formats, bool use_long_names) {
    return new_impl(formats, use_long_names, true);
}

// Builds the body in one of two layouts. Long names give entries of variable length, each an id,
// the full name and a terminator; short names give fixed 36-byte entries with a 32-byte name
// field, where longer names are cut. A format without a name is written like one with an empty
// name, so the difference is lost on the wire.
EncodeResult<FormatList> FormatList::new_impl(const std::vector<ClipboardFormat>& formats, bool use_long_names,
                                              bool use_ascii) {
    std::vector<std::uint8_t> out;
    // Stores a little-endian value over existing bytes, so the buffer must already reach at + 4.
    // That is why the long layout resizes first and the short one allocates all entries up front.
    auto put_u32 = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    if (use_long_names) {
        for (const auto& f : formats) {
            const std::size_t at = out.size();
            out.resize(at + 4);
            put_u32(at, f.id.value);
            const std::string_view name = f.name ? std::string_view(*f.name) : std::string_view();
            if (use_ascii) {
                // The name's bytes are copied unchanged; choosing the ASCII form does not convert
                // or check characters.
                out.insert(out.end(), name.begin(), name.end());
                out.push_back(0);
            } else {
                const auto units = marlrdp_pdu::utils::to_utf16_bytes(name);
                out.insert(out.end(), units.begin(), units.end());
                // A UTF-16 terminator is one zero code unit, hence two bytes.
                out.push_back(0);
                out.push_back(0);
            }
        }
    } else {
        constexpr std::size_t kEntry = 36;
        // Filling with zeros supplies both the name terminators and the padding, so the code below
        // writes only ids and name characters.
        out.assign(kEntry * formats.size(), 0);
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const auto& f = formats[i];
            const std::size_t at = kEntry * i;
            put_u32(at, f.id.value);
            if (!f.name) continue;
            if (use_ascii) {
                // 31 of the 32 name bytes may be used, which leaves at least one zero as the
                // terminator.
                const auto name = truncate_utf8(*f.name, 31);
                std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
            } else {
                auto units = marlrdp_pdu::utf16::encode_utf16_units(*f.name);
                // The field holds 16 code units, and 15 of them may be used so that a zero unit
                // remains. If units 14 and 15 form a surrogate pair, the limit of 15 would keep
                // only its first half, so n drops to 14.
                std::size_t n = std::min<std::size_t>(units.size(), 15);
                // Never leave the high half of a surrogate pair without its low half.
                if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
                for (std::size_t u = 0; u < n; ++u) {
                    out[at + 4 + 2 * u] = static_cast<std::uint8_t>(units[u] & 0xFF);
                    out[at + 4 + 2 * u + 1] = static_cast<std::uint8_t>(units[u] >> 8);
                }
            }
        }
    }
    return FormatList{CowBytes::owned(std::move(out)), use_ascii};
}

// The list does not record which layout its bytes use, so the caller must pass the value that was
// agreed with the peer. The character encoding, in contrast, comes from use_ascii. One name that
// fails to decode fails the whole call, and no partial list is returned.
marlrdp_pdu::PduResult<std::vector<ClipboardFormat>> FormatList::get_formats(bool use_long_names) const {
    constexpr std::string_view kCtx = "marlrdp_cliprdr::pdu::format_list::FormatList<'_>::get_formats::{{closure}}";
    const auto encoding = use_ascii ? StringEncoding::Ansi : StringEncoding::Utf16;
    const auto bytes = format_data.view();
    std::vector<ClipboardFormat> formats;
    auto make = [](std::uint32_t id, std::string name) {
        return ClipboardFormat(ClipboardFormatId{id}).with_name(std::move(name));
    };
    if (use_long_names) {
        // The smallest entry is a format id and an empty name's terminator.
        const std::size_t min_entry = 4 + (use_ascii ? 1 : 2);
        ReadCursor src(bytes);
        // Bytes too few for another entry end the loop without an error, so up to 4 bytes in ASCII
        // form or 5 in UTF-16 are ignored at the end.
        while (src.remaining() >= min_entry) {
            const std::uint32_t id = src.read_u32();
            MARLRDP_TRY_MAP(auto name, marlrdp_pdu::utils::read_string_from_cursor(src, encoding, true),
                            marlrdp_pdu::pdu_decode_error, kCtx);
            formats.push_back(make(id, std::move(name)));
        }
    } else {
        constexpr std::size_t kEntry = 36;
        // The division drops an incomplete last entry: 80 bytes give two entries and 8 ignored
        // bytes.
        const std::size_t count = bytes.size() / kEntry;
        formats.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each entry gets its own cursor, so a name without a terminator cannot run on into
            // the next entry's id, and the next entry starts at its fixed offset however short the
            // name was.
            ReadCursor entry(bytes.subspan(kEntry * i, kEntry));
            const std::uint32_t id = entry.read_u32();
            MARLRDP_TRY_MAP(auto name, marlrdp_pdu::utils::read_string_from_cursor(entry, encoding, true),
                            marlrdp_pdu::pdu_decode_error, kCtx);
            formats.push_back(make(id, std::move(name)));
        }
    }
    return formats;
}

EncodeResult<void> FormatList::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("format_list::FormatList<'_>"), dst, size());
    // ASCII_NAMES is the only flag written, and decode() restores use_ascii from it. The long or
    // short layout is not marked in the message.
    const ClipboardPduFlags flags = use_ascii ? ClipboardPduFlags(ClipboardPduFlag::ASCII_NAMES) : ClipboardPduFlags{};
    MARLRDP_TRY_VOID(write_header(CLIPRDR_ENCODE_CTX("format_list::FormatList<'_>") "::{{closure}}", dst, flags,
                                  format_data.size()));
    dst.write_slice(format_data.view());
    return {};
}

DecodeResult<FormatList> FormatList::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    MARLRDP_TRY_ASSIGN(auto body,
                       read_body(CLIPRDR_DECODE_CTX("format_list::FormatList<'_>"), src, header.data_length));
    // The body is kept as a view of the source and is not parsed here; malformed entries show up
    // only in get_formats().
    return FormatList{CowBytes::borrowed(body), header.message_flags.contains(ClipboardPduFlag::ASCII_NAMES)};
}

// Detaches the list from the source buffer, for callers that keep it after the buffer is gone.
DecodeResult<FormatList> FormatList::decode_owned(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto list, decode(src));
    return list.into_owned();
}

EncodeResult<void> FormatListResponseCodec::encode(FormatListResponse r, WriteCursor& dst) {
    // The response is a header alone, with the outcome in its flags and a length of 0.
    return PartialHeader{r == FormatListResponse::Ok ? ClipboardPduFlag::RESPONSE_OK : ClipboardPduFlag::RESPONSE_FAIL,
                         0}
        .encode(dst);
}

DecodeResult<FormatListResponse> FormatListResponseCodec::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    // The whole flag word is compared, not single bits, so 0x0003 or 0x0005 is rejected even
    // though it contains RESPONSE_OK.
    switch (header.message_flags.bits()) {
        case 0x0001:
            return FormatListResponse::Ok;
        case 0x0002:
            return FormatListResponse::Fail;
        default:
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CLIPRDR_DECODE_CTX("format_list::FormatListResponse"),
                                                         "msgFlags", "invalid format list message flags", src.pos()));
    }
}

// ---- format data ----

EncodeResult<void> FormatDataRequest::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("format_data::FormatDataRequest"), dst, size());
    MARLRDP_TRY_VOID((PartialHeader{{}, 4}.encode(dst)));
    dst.write_u32(requested_format.value);
    return {};
}

DecodeResult<FormatDataRequest> FormatDataRequest::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    (void)header;
    // Four bytes are required here whatever length the header announced.
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("format_data::FormatDataRequest"), src, 4);
    return FormatDataRequest{ClipboardFormatId{src.read_u32()}};
}

// Copies the bytes as they are and adds a one-byte terminator; nothing is converted to a code
// page.
FormatDataResponse FormatDataResponse::new_string(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return new_data(std::move(bytes));
}

// The terminator is a whole UTF-16 code unit, so "x" becomes four bytes: one unit for the letter
// and one for the zero.
FormatDataResponse FormatDataResponse::new_unicode_string(std::string_view text) {
    auto bytes = marlrdp_pdu::utils::to_utf16_bytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return new_data(std::move(bytes));
}

// The response does not say which format it carries. The caller must remember what it requested
// and choose this reader, to_unicode_string() or one of the others accordingly.
DecodeResult<std::string> FormatDataResponse::to_string() const {
    return marlrdp_pdu::utils::decode_string(data.view(), StringEncoding::Ansi, true);
}

DecodeResult<std::string> FormatDataResponse::to_unicode_string() const {
    return marlrdp_pdu::utils::decode_string(data.view(), StringEncoding::Utf16, true);
}

EncodeResult<void> FormatDataResponse::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("format_data::FormatDataResponse<'_>"), dst, size());
    MARLRDP_TRY_VOID(write_header(CLIPRDR_ENCODE_CTX("format_data::FormatDataResponse<'_>") "::{{closure}}", dst,
                                  response_flags(is_error), data.size()));
    dst.write_slice(data.view());
    return {};
}

DecodeResult<FormatDataResponse> FormatDataResponse::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    MARLRDP_TRY_ASSIGN(auto body,
                       read_body(CLIPRDR_DECODE_CTX("format_data::FormatDataResponse<'_>"), src, header.data_length));
    // Only RESPONSE_FAIL marks an error, so a message with neither response bit reads as a
    // success. The body is kept in both cases.
    return FormatDataResponse{CowBytes::borrowed(body), header.message_flags.contains(ClipboardPduFlag::RESPONSE_FAIL)};
}

DecodeResult<FormatDataResponse> FormatDataResponse::decode_owned(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto r, decode(src));
    return r.into_owned();
}

// ---- temporary directory ----

EncodeResult<ClientTemporaryDirectory> ClientTemporaryDirectory::create(std::string_view path) {
    // The field has a fixed size on the wire, and starting from zeros pads whatever follows the
    // path. The cursor spans just this field, so writing cannot go past it, and a failed write is
    // returned to the caller.
    std::vector<std::uint8_t> field(kPathSize, 0);
    WriteCursor dst(field);
    MARLRDP_TRY_VOID(marlrdp_pdu::utils::write_string_to_cursor(dst, path, StringEncoding::Utf16, true));
    return ClientTemporaryDirectory{CowBytes::owned(std::move(field))};
}

DecodeResult<std::string> ClientTemporaryDirectory::temporary_directory_path() const {
    auto text = marlrdp_pdu::utils::decode_string(path_field.view(), StringEncoding::Utf16, true);
    // The underlying decode error is replaced by one that names the field. It carries no position
    // because no message cursor is at hand.
    if (!text) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_cliprdr::pdu::client_temporary_directory::ClientTemporaryDirectory<'_>::temporary_directory_path::"
            "{{closure}}",
            "wszTempDir", "failed to decode temp dir path", std::nullopt));
    }
    return std::move(*text);
}

EncodeResult<void> ClientTemporaryDirectory::encode(WriteCursor& dst) const {
    constexpr std::string_view kCtx = CLIPRDR_ENCODE_CTX("client_temporary_directory::ClientTemporaryDirectory<'_>");
    MARLRDP_ENSURE_SIZE(kCtx, dst, size());
    // create() and decode() produce a field of this size, but the member can also be filled
    // directly. The header below announces kPathSize, so any other size would make it disagree
    // with the data.
    if (path_field.size() != kPathSize) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(kCtx, "wszTempDir", "path field must be 520 bytes", dst.pos()));
    }
    MARLRDP_TRY_VOID((PartialHeader{{}, static_cast<std::uint32_t>(kPathSize)}.encode(dst)));
    dst.write_slice(path_field.view());
    return {};
}

DecodeResult<ClientTemporaryDirectory> ClientTemporaryDirectory::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    (void)header;
    // The path field is taken at its fixed size, and the length in the header plays no part. Its
    // text is not checked until temporary_directory_path().
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("client_temporary_directory::ClientTemporaryDirectory<'_>"), src, kPathSize);
    return ClientTemporaryDirectory{CowBytes::borrowed(src.read_slice(kPathSize))};
}

DecodeResult<ClientTemporaryDirectory> ClientTemporaryDirectory::decode_owned(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto r, decode(src));
    return r.into_owned();
}

// ---- locks ----

EncodeResult<void> LockDataId::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("lock::LockDataId"), dst, size());
    MARLRDP_TRY_VOID((PartialHeader{{}, 4}.encode(dst)));
    dst.write_u32(clip_data_id);
    return {};
}

DecodeResult<LockDataId> LockDataId::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    (void)header;
    MARLRDP_ENSURE_SIZE(CLIPRDR_DECODE_CTX("lock::LockDataId"), src, 4);
    return LockDataId{src.read_u32()};
}

// ---- file contents ----

EncodeResult<void> FileContentsRequest::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("file_contents::FileContentsRequest"), dst, size());
    // The length follows from size(), which has to count the optional data_id: 24 bytes without it
    // and 28 with it. decode() relies on this length to know whether the id is there.
    MARLRDP_TRY_VOID((PartialHeader{{}, static_cast<std::uint32_t>(size() - PartialHeader::kSize)}.encode(dst)));
    dst.write_u32(stream_id);
    dst.write_i32(index);
    dst.write_u32(flags.bits());
    // The 64-bit position travels as two 32-bit halves, low half first: 0x100000002 is written as
    // 2 and then 1.
    const auto [low, high] = marlrdp_pdu::utils::split_u64(position);
    dst.write_u32(low);
    dst.write_u32(high);
    dst.write_u32(requested_size);
    if (data_id) dst.write_u32(*data_id);
    return {};
}

DecodeResult<FileContentsRequest> FileContentsRequest::decode(ReadCursor& src) {
    constexpr std::string_view kCtx = CLIPRDR_DECODE_CTX("file_contents::FileContentsRequest");
    constexpr std::string_view kClosureCtx = CLIPRDR_DECODE_CTX("file_contents::FileContentsRequest") "::{{closure}}";
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    // The header length is the only sign of the optional id. 24 or less means none, and anything
    // above 24 requires the full 28 bytes.
    const bool has_data_id = header.data_length > 24;
    MARLRDP_ENSURE_SIZE(kCtx, src, has_data_id ? 28 : 24);
    FileContentsRequest r;
    r.stream_id = src.read_u32();
    r.index = src.read_i32();
    r.flags = FileContentsFlags::from_bits(src.read_u32());
    const std::uint32_t low = src.read_u32();
    const std::uint32_t high = src.read_u32();
    r.position = marlrdp_pdu::utils::combine_u64(low, high);
    r.requested_size = src.read_u32();
    if (has_data_id) r.data_id = src.read_u32();

    // All fields are read before the first check, so a rejected request has been consumed and the
    // error position lies after its last field.
    auto fail = [&src](std::string_view context, std::string_view field, std::string_view reason) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(context, field, reason, src.pos()));
    };
    if (r.index < 0) return fail(kCtx, "lindex", "file index must be non-negative per MS-RDPECLIP 2.2.5.3");
    // A SIZE request must ask for 8 bytes at position 0, since its answer is one 64-bit number.
    // For RANGE, the position and size are accepted as sent, so whoever serves the request has to
    // compare them with the file.
    if (r.flags.contains(FileContentsFlag::SIZE)) {
        if (r.flags.contains(FileContentsFlag::RANGE)) {
            return fail(kClosureCtx, "dwFlags", "SIZE and RANGE flags are mutually exclusive per MS-RDPECLIP 2.2.5.3");
        }
        if (r.requested_size != 8) {
            return fail(kCtx, "cbRequested", "SIZE request must have cbRequested=8 per MS-RDPECLIP 2.2.5.3");
        }
        if (r.position != 0) return fail(kCtx, "position", "SIZE request must have position=0 per MS-RDPECLIP 2.2.5.3");
    } else if (!r.flags.contains(FileContentsFlag::RANGE)) {
        return fail(kClosureCtx, "dwFlags", "exactly one of SIZE or RANGE must be set");
    }
    return r;
}

// Writes the size as 8 little-endian bytes, so 258 gives 2, 1 and six zeros. data_as_size() is the
// matching reader.
FileContentsResponse FileContentsResponse::new_size_response(std::uint32_t stream_id, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    return new_data(stream_id, std::move(bytes));
}

DecodeResult<std::uint64_t> FileContentsResponse::data_as_size() const {
    // The response does not say whether it answers SIZE or RANGE. An 8-byte piece of a file would
    // pass this check too, so the caller must know from stream_id what was asked.
    if (data.size() != 8) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "marlrdp_cliprdr::pdu::file_contents::FileContentsResponse<'_>::data_as_size", "requestedFileContentsData",
            "SIZE response must be exactly 8 bytes per MS-RDPECLIP 2.2.5.4", std::nullopt));
    }
    ReadCursor src(data.view());
    return src.read_u64();
}

EncodeResult<void> FileContentsResponse::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(CLIPRDR_ENCODE_CTX("file_contents::FileContentsResponse<'_>"), dst, size());
    // The announced length includes the 4-byte stream id, so 10 bytes of file data give 14.
    MARLRDP_TRY_VOID(write_header(CLIPRDR_ENCODE_CTX("file_contents::FileContentsResponse<'_>") "::{{closure}}", dst,
                                  response_flags(is_error), 4 + data.size()));
    dst.write_u32(stream_id);
    dst.write_slice(data.view());
    return {};
}

DecodeResult<FileContentsResponse> FileContentsResponse::decode(ReadCursor& src) {
    constexpr std::string_view kCtx = CLIPRDR_DECODE_CTX("file_contents::FileContentsResponse<'_>");
    MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
    // The length must cover the stream id. Without this check the subtraction below would wrap
    // around, turning a length of 3 into a slice of 4294967295 bytes.
    if (header.data_length < 4) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(kCtx, "requestedFileContentsData",
                                                                        "invalid data size", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(kCtx, src, header.data_length);
    FileContentsResponse r;
    r.stream_id = src.read_u32();
    r.data = CowBytes::borrowed(src.read_slice(header.data_length - 4));
    r.is_error = header.message_flags.contains(ClipboardPduFlag::RESPONSE_FAIL);
    return r;
}

DecodeResult<FileContentsResponse> FileContentsResponse::decode_owned(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(auto r, decode(src));
    return r.into_owned();
}

// ---- ClipboardPdu ----

namespace {
// Merges several lambdas into one visitor by inheriting their call operators. A lambda for an
// exact type wins over one taking const auto&, which the visitors below use as the fallback.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// There is no fallback lambda here, so a new alternative in value does not compile until it is
// given a message type.
ClipboardMessageType ClipboardPdu::message_type() const {
    using T = ClipboardMessageType;
    return std::visit(Overloaded{
                          [](const MonitorReady&) { return T::MonitorReady; },
                          [](const FormatList&) { return T::FormatList; },
                          [](const FormatListResponse&) { return T::FormatListResponse; },
                          [](const FormatDataRequest&) { return T::FormatDataRequest; },
                          [](const FormatDataResponse&) { return T::FormatDataResponse; },
                          [](const ClientTemporaryDirectory&) { return T::TemporaryDirectory; },
                          [](const Capabilities&) { return T::Capabilities; },
                          [](const FileContentsRequest&) { return T::FileContentsRequest; },
                          [](const FileContentsResponse&) { return T::FileContentsResponse; },
                          [](const LockData&) { return T::LockData; },
                          [](const UnlockData&) { return T::UnlockData; },
                      },
                      value);
}

// The four bodies that can hold borrowed bytes are converted, and the others are simply copied. A
// new body type with borrowed data needs its own lambda, because the fallback would accept it
// without calling into_owned().
ClipboardPdu ClipboardPdu::into_owned() const {
    return std::visit(Overloaded{
                          [](const FormatList& v) { return ClipboardPdu(v.into_owned()); },
                          [](const FormatDataResponse& v) { return ClipboardPdu(v.into_owned()); },
                          [](const ClientTemporaryDirectory& v) { return ClipboardPdu(v.into_owned()); },
                          [](const FileContentsResponse& v) { return ClipboardPdu(v.into_owned()); },
                          [this](const auto&) { return *this; },
                      },
                      value);
}

std::size_t ClipboardPdu::size() const {
    // The 2 is the message type field. The special cases are alternatives without a size() of
    // their own: MonitorReady is only a header, the format list response is an enum measured by
    // its codec, and the lock messages wrap an id.
    return 2 + std::visit(Overloaded{
                              [](const MonitorReady&) { return PartialHeader::kSize; },
                              [](const FormatListResponse& r) { return FormatListResponseCodec::size(r); },
                              [](const LockData& l) { return l.id.size(); },
                              [](const UnlockData& l) { return l.id.size(); },
                              [](const auto& body) { return body.size(); },
                          },
                          value);
}

EncodeResult<void> ClipboardPdu::encode(WriteCursor& dst) const {
    // Only the type field is checked here; the body encoders check their own room. If one of them
    // fails, the type has already been written to dst.
    MARLRDP_ENSURE_SIZE("<marlrdp_cliprdr::pdu::ClipboardPdu<'_> as marlrdp_core::encode::Encode>::encode", dst, 2);
    dst.write_u16(static_cast<std::uint16_t>(message_type()));
    return std::visit(Overloaded{
                          [&dst](const MonitorReady&) { return PartialHeader{}.encode(dst); },
                          [&dst](const FormatListResponse& r) { return FormatListResponseCodec::encode(r, dst); },
                          [&dst](const LockData& l) { return l.id.encode(dst); },
                          [&dst](const UnlockData& l) { return l.id.encode(dst); },
                          [&dst](const auto& body) { return body.encode(dst); },
                      },
                      value);
}

// Picks the decoder by message type. Variable data in the result still points into the buffer
// behind src, and bytes after the message are left unread without an error.
DecodeResult<ClipboardPdu> ClipboardPdu::decode(ReadCursor& src) {
    constexpr std::string_view kCtx =
        "<marlrdp_cliprdr::pdu::ClipboardPdu<'_> as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_ENSURE_SIZE(kCtx, src, 2);
    const std::uint16_t type = src.read_u16();
    // Lifts the result of a body decoder into a ClipboardPdu, passing an error on unchanged, so
    // each case below stays a single call.
    auto wrap = [](auto r) -> DecodeResult<ClipboardPdu> {
        if (!r) return std::unexpected(std::move(r).error());
        return ClipboardPdu(std::move(*r));
    };
    switch (static_cast<ClipboardMessageType>(type)) {
        case ClipboardMessageType::MonitorReady: {
            // The header must be present, but neither its flags nor its length are looked at.
            MARLRDP_TRY_ASSIGN(auto header, PartialHeader::decode(src));
            (void)header;
            return ClipboardPdu(MonitorReady{});
        }
        case ClipboardMessageType::FormatList:
            return wrap(FormatList::decode(src));
        case ClipboardMessageType::FormatListResponse:
            return wrap(FormatListResponseCodec::decode(src));
        case ClipboardMessageType::FormatDataRequest:
            return wrap(FormatDataRequest::decode(src));
        case ClipboardMessageType::FormatDataResponse:
            return wrap(FormatDataResponse::decode(src));
        case ClipboardMessageType::TemporaryDirectory:
            return wrap(ClientTemporaryDirectory::decode(src));
        case ClipboardMessageType::Capabilities:
            return wrap(Capabilities::decode(src));
        case ClipboardMessageType::FileContentsRequest:
            return wrap(FileContentsRequest::decode(src));
        case ClipboardMessageType::FileContentsResponse:
            return wrap(FileContentsResponse::decode(src));
        case ClipboardMessageType::LockData: {
            MARLRDP_TRY_ASSIGN(auto id, LockDataId::decode(src));
            return ClipboardPdu(LockData{id});
        }
        case ClipboardMessageType::UnlockData: {
            MARLRDP_TRY_ASSIGN(auto id, LockDataId::decode(src));
            return ClipboardPdu(UnlockData{id});
        }
    }
    // The switch has no default, so a type value that matches none of the cases arrives here and
    // is reported as unknown.
    return std::unexpected(
        marlrdp_core::invalid_field<DecodeError>(kCtx, "msgType", "unknown clipboard PDU type", src.pos()));
}

}  // namespace marlrdp_cliprdr::pdu
