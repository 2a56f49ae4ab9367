/*
 * Encodes and decodes the structured payloads of a format data response: file lists, palettes and
 * metafiles. Each type writes itself to a cursor and reads itself back, checking the room for its
 * fixed part first so that the single reads and writes after it need no checks. The
 * FormatDataResponse functions at the end wrap these codecs: the new_ ones encode a value into the
 * response's bytes, and the to_ ones run a fresh cursor over those bytes. The flag tables at the
 * top serve the text forms.
 */
#include "marlrdp-cliprdr/format_data.h"

#include <array>
#include <limits>

#include "marlrdp-cliprdr/flags_text.h"
#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/padding.h"
#include "marlrdp-pdu/utf16.h"
#include "marlrdp-pdu/utils.h"

namespace marlrdp_cliprdr::pdu {

using marlrdp_core::CowBytes;
using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// These context strings go into the size checks and field errors, so a failure names the type and
// direction it came from.
constexpr std::string_view kDescriptorDecodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::file_list::FileDescriptor as marlrdp_core::decode::Decode<'_>>::decode";
constexpr std::string_view kDescriptorEncodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::file_list::FileDescriptor as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kListDecodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::file_list::PackedFileList as marlrdp_core::decode::Decode<'_>>::decode";
constexpr std::string_view kListEncodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::file_list::PackedFileList as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kPaletteEncodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::palette::ClipboardPalette as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kMetafileDecodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::metafile::PackedMetafile<'_> as marlrdp_core::decode::Decode<'_>>::decode";
constexpr std::string_view kMetafileEncodeCtx =
    "<marlrdp_cliprdr::pdu::format_data::metafile::PackedMetafile<'_> as marlrdp_core::encode::Encode>::encode";

// One table serves both printing and parsing, so the two directions cannot drift apart; its order
// is the order of the printed names.
constexpr std::array<FlagName, 4> kFileFlagNames{{
    {"ATTRIBUTES", 0x4},
    {"LAST_WRITE_TIME", 0x20},
    {"FILE_SIZE", 0x40},
    {"SHOW_PROGRESS_UI", 0x4000},
}};
constexpr std::array<FlagName, 6> kFileAttributeNames{{
    {"READONLY", 0x1},
    {"HIDDEN", 0x2},
    {"SYSTEM", 0x4},
    {"DIRECTORY", 0x10},
    {"ARCHIVE", 0x20},
    {"NORMAL", 0x80},
}};
// Used for printing only; the mapping mode has no parser here.
constexpr std::array<FlagName, 8> kMappingModeNames{{
    {"TEXT", 1},
    {"LO_METRIC", 2},
    {"HI_METRIC", 3},
    {"LO_ENGLISH", 4},
    {"HI_ENGLISH", 5},
    {"TWIPS", 6},
    {"ISOTROPIC", 7},
    {"ANISOTROPIC", 8},
}};

}  // namespace

std::string to_string(ClipboardFileFlags flags) { return flags_to_string(flags.bits(), kFileFlagNames); }
std::string to_string(ClipboardFileAttributes flags) { return flags_to_string(flags.bits(), kFileAttributeNames); }
std::string to_string(PackedMetafileMappingMode mode) { return flags_to_string(mode.bits(), kMappingModeNames); }

std::optional<ClipboardFileFlags> parse_clipboard_file_flags(std::string_view text) {
    auto bits = parse_flags(text, kFileFlagNames);
    if (!bits) return std::nullopt;
    return ClipboardFileFlags::from_bits(*bits);
}

std::optional<ClipboardFileAttributes> parse_clipboard_file_attributes(std::string_view text) {
    auto bits = parse_flags(text, kFileAttributeNames);
    if (!bits) return std::nullopt;
    return ClipboardFileAttributes::from_bits(*bits);
}

// ---- FileDescriptor ----

std::string FileDescriptor::wire_name() const {
    // An empty relative_path is treated like a missing one, otherwise the wire name would start
    // with a backslash.
    if (relative_path && !relative_path->empty()) return *relative_path + "\\" + name;
    return name;
}

std::string FileDescriptor::debug_string() const {
    // Takes the formatter as a parameter so that one lambda can print optionals of different
    // types.
    auto opt = [](const auto& v, auto show) { return v ? "Some(" + show(*v) + ")" : std::string("None"); };
    std::string out = "FileDescriptor { attributes: ";
    out += opt(attributes, [](ClipboardFileAttributes a) { return to_string(a); });
    out += ", last_write_time: ";
    out += opt(last_write_time, [](std::uint64_t v) { return std::to_string(v); });
    out += ", file_size: ";
    out += opt(file_size, [](std::uint64_t v) { return std::to_string(v); });
    out += ", name: \"" + name + "\", relative_path: ";
    out += opt(relative_path, [](const std::string& v) { return "\"" + v + "\""; });
    out += " }";
    return out;
}

// The fixed layout is 4 + 32 + 4 + 16 + 8 + 4 + 4 + 520 = 592 bytes, so the one check at the top
// covers every write below. decode must walk the same offsets.
EncodeResult<void> FileDescriptor::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kDescriptorEncodeCtx, dst, kSize);
    // SHOW_PROGRESS_UI is set on every descriptor written, and decode does not keep it. The other
    // flags record which optionals hold a value: a missing size and a size of 0 both write zero,
    // and only FILE_SIZE tells them apart.
    ClipboardFileFlags flags = ClipboardFileFlag::SHOW_PROGRESS_UI;
    if (attributes) flags |= ClipboardFileFlag::ATTRIBUTES;
    if (last_write_time) flags |= ClipboardFileFlag::LAST_WRITE_TIME;
    if (file_size) flags |= ClipboardFileFlag::FILE_SIZE;
    dst.write_u32(flags.bits());
    marlrdp_core::write_padding(dst, 32);
    dst.write_u32(attributes ? attributes->bits() : 0);
    marlrdp_core::write_padding(dst, 16);
    dst.write_u64(last_write_time.value_or(0));
    const auto [low, high] = marlrdp_pdu::utils::split_u64(file_size.value_or(0));
    // The high half goes first, unlike the 64-bit time above: a size of 0x100000002 is written as
    // 1, then 2.
    dst.write_u32(high);
    dst.write_u32(low);

    const auto units = marlrdp_pdu::utf16::encode_utf16_units(wire_name());
    // The extra unit reserves room for the terminator. A name of 259 UTF-16 units takes exactly
    // 520 bytes and passes; 260 units need 522 and fail. The limit applies to the joined path, not
    // to name alone, and by this point the 72 bytes before the name are already in dst.
    if (2 * (units.size() + 1) > kNameLength) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            kDescriptorEncodeCtx, "cFileName", "encoded wire name exceeds NAME_LENGTH (520 bytes)", dst.pos()));
    }
    for (auto u : units) dst.write_u16(u);
    // Fills the field to its full width so that the next descriptor starts in the right place;
    // "a.txt" uses 10 bytes and leaves 510.
    marlrdp_core::write_padding(dst, kNameLength - 2 * units.size());
    return {};
}

DecodeResult<FileDescriptor> FileDescriptor::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(kDescriptorDecodeCtx, src, kSize);
    FileDescriptor d;
    const auto flags = ClipboardFileFlags::from_bits(src.read_u32());
    src.advance(32);
    // Each field is read even when its flag is clear, because its bytes are present either way and
    // skipping the read would shift all later ones. The flag only decides whether the value is
    // kept.
    const std::uint32_t attributes = src.read_u32();
    if (flags.contains(ClipboardFileFlag::ATTRIBUTES)) d.attributes = ClipboardFileAttributes::from_bits(attributes);
    src.advance(16);
    const std::uint64_t time = src.read_u64();
    if (flags.contains(ClipboardFileFlag::LAST_WRITE_TIME)) d.last_write_time = time;
    const std::uint32_t high = src.read_u32();
    const std::uint32_t low = src.read_u32();
    if (flags.contains(ClipboardFileFlag::FILE_SIZE)) d.file_size = marlrdp_pdu::utils::combine_u64(low, high);
    // Taking the whole field as a slice moves src past all 520 bytes, however short the string
    // inside is. Any folders stay in d.name with their backslashes; relative_path is not filled in
    // here.
    ReadCursor name_field(src.read_slice(kNameLength));
    MARLRDP_TRY_ASSIGN(d.name, marlrdp_pdu::utils::read_string_from_cursor(
                                   name_field, marlrdp_pdu::utils::StringEncoding::Utf16, true));
    return d;
}

// ---- PackedFileList ----

EncodeResult<void> PackedFileList::encode(WriteCursor& dst) const {
    // Covers the count only, as each descriptor checks its own 592 bytes. If one fails, the count
    // and the descriptors before it are already in dst.
    MARLRDP_ENSURE_SIZE(kListEncodeCtx, dst, 4);
    if (files.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>("CLIPRDR_FILELIST", "cItems", dst.pos()));
    }
    dst.write_u32(static_cast<std::uint32_t>(files.size()));
    for (const auto& f : files) MARLRDP_TRY_VOID(f.encode(dst));
    return {};
}

DecodeResult<PackedFileList> PackedFileList::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(kListDecodeCtx, src, 4);
    const std::uint32_t count = src.read_u32();
    // The count comes from the input, so it is bounded before it drives the reservation and the
    // loop.
    if (count > kMaxItems) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            kListDecodeCtx, "cItems", "file count exceeds maximum of 100000", src.pos()));
    }
    PackedFileList list;
    // Reserves no more than the input can hold: a count of 100000 with 1184 bytes left reserves 2
    // entries. The loop still runs to count, so the third decode then fails and the whole list is
    // refused.
    list.files.reserve(std::min<std::size_t>(count, src.remaining() / FileDescriptor::kSize));
    for (std::uint32_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto d, FileDescriptor::decode(src));
        list.files.push_back(std::move(d));
    }
    return list;
}

// ---- ClipboardPalette ----

EncodeResult<void> ClipboardPalette::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kPaletteEncodeCtx, dst, size());
    for (const auto& e : entries) {
        dst.write_u8(e.red);
        dst.write_u8(e.green);
        dst.write_u8(e.blue);
        dst.write_u8(e.extra);
    }
    return {};
}

// The count is derived from the remaining bytes, so the reads cannot run past the end. With 10
// bytes left it reads 2 entries and leaves 2 bytes unread; empty input gives an empty palette.
DecodeResult<ClipboardPalette> ClipboardPalette::decode(ReadCursor& src) {
    ClipboardPalette p;
    const std::size_t count = src.remaining() / 4;
    p.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PaletteEntry e;
        e.red = src.read_u8();
        e.green = src.read_u8();
        e.blue = src.read_u8();
        e.extra = src.read_u8();
        p.entries.push_back(e);
    }
    return p;
}

// ---- PackedMetafile ----

EncodeResult<void> PackedMetafile::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kMetafileEncodeCtx, dst, size());
    dst.write_u32(mapping_mode.bits());
    dst.write_u32(x_ext);
    dst.write_u32(y_ext);
    dst.write_slice(data.view());
    return {};
}

DecodeResult<PackedMetafile> PackedMetafile::decode(ReadCursor& src) {
    // Three 32-bit fields make up the 12 bytes. The data after them may be empty.
    MARLRDP_ENSURE_SIZE(kMetafileDecodeCtx, src, 12);
    PackedMetafile m;
    m.mapping_mode = PackedMetafileMappingMode::from_bits(src.read_u32());
    m.x_ext = src.read_u32();
    m.y_ext = src.read_u32();
    // The data still points into the buffer behind src, so that buffer must outlive the result
    // unless into_owned is called.
    m.data = CowBytes::borrowed(src.read_remaining());
    return m;
}

PackedMetafile PackedMetafile::into_owned() const { return {mapping_mode, x_ext, y_ext, data.into_owned()}; }

// ---- FormatDataResponse constructors and readers ----

EncodeResult<FormatDataResponse> FormatDataResponse::new_file_list(const PackedFileList& list) {
    // An encoding error, such as a name over 259 units, is returned here and no response is built.
    MARLRDP_TRY_ASSIGN(auto bytes, marlrdp_core::encode_vec(list));
    return new_data(std::move(bytes));
}

DecodeResult<PackedFileList> FormatDataResponse::to_file_list() const {
    // The cursor is local, so bytes after the last counted descriptor are ignored without an
    // error.
    ReadCursor src(data.view());
    return PackedFileList::decode(src);
}

EncodeResult<FormatDataResponse> FormatDataResponse::new_palette(const ClipboardPalette& palette) {
    MARLRDP_TRY_ASSIGN(auto bytes, marlrdp_core::encode_vec(palette));
    return new_data(std::move(bytes));
}

DecodeResult<ClipboardPalette> FormatDataResponse::to_palette() const {
    ReadCursor src(data.view());
    return ClipboardPalette::decode(src);
}

EncodeResult<FormatDataResponse> FormatDataResponse::new_metafile(const PackedMetafile& metafile) {
    MARLRDP_TRY_ASSIGN(auto bytes, marlrdp_core::encode_vec(metafile));
    return new_data(std::move(bytes));
}

DecodeResult<PackedMetafile> FormatDataResponse::to_metafile() const {
    // The metafile borrows the bytes this response's data refers to; call into_owned on it before
    // they go away.
    ReadCursor src(data.view());
    return PackedMetafile::decode(src);
}

}  // namespace marlrdp_cliprdr::pdu
