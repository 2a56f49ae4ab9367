// Structured format data carried by a Format Data Response (MS-RDPECLIP 2.2.5.2.3 to 2.2.5.2.3.1):
// the packed file list of "FileGroupDescriptorW", the palette and the packed metafile.
//
// FormatDataResponse::new_file_list / to_file_list (pdu.h) build and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_cliprdr::pdu {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

enum class ClipboardFileFlag : std::uint32_t {
    ATTRIBUTES = 0x4,
    LAST_WRITE_TIME = 0x20,
    FILE_SIZE = 0x40,
    SHOW_PROGRESS_UI = 0x4000,
};
MARLRDP_BITFLAGS_OPERATORS(ClipboardFileFlag)
using ClipboardFileFlags = marlrdp_core::BitFlags<ClipboardFileFlag>;

enum class ClipboardFileAttribute : std::uint32_t {
    READONLY = 0x1,
    HIDDEN = 0x2,
    SYSTEM = 0x4,
    DIRECTORY = 0x10,
    ARCHIVE = 0x20,
    NORMAL = 0x80,
};
MARLRDP_BITFLAGS_OPERATORS(ClipboardFileAttribute)
using ClipboardFileAttributes = marlrdp_core::BitFlags<ClipboardFileAttribute>;

// A plain number on the wire; the named values are the published mapping modes.
enum class PackedMetafileMappingModeValue : std::uint32_t {
    TEXT = 1,
    LO_METRIC = 2,
    HI_METRIC = 3,
    LO_ENGLISH = 4,
    HI_ENGLISH = 5,
    TWIPS = 6,
    ISOTROPIC = 7,
    ANISOTROPIC = 8,
};
using PackedMetafileMappingMode = marlrdp_core::BitFlags<PackedMetafileMappingModeValue>;

std::string to_string(ClipboardFileFlags flags);
std::string to_string(ClipboardFileAttributes flags);
std::string to_string(PackedMetafileMappingMode mode);
std::optional<ClipboardFileFlags> parse_clipboard_file_flags(std::string_view text);
std::optional<ClipboardFileAttributes> parse_clipboard_file_attributes(std::string_view text);

// One CLIPRDR_FILEDESCRIPTOR (592 bytes).
struct FileDescriptor {
    static constexpr std::size_t kSize = 592;
    static constexpr std::size_t kNameLength = 520;  // bytes of cFileName

    std::optional<ClipboardFileAttributes> attributes;
    std::optional<std::uint64_t> last_write_time;
    std::optional<std::uint64_t> file_size;
    std::string name;
    std::optional<std::string> relative_path;

    static constexpr std::string_view NAME = "CLIPRDR_FILEDESCRIPTOR";
    std::size_t size() const { return kSize; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FileDescriptor> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<FileDescriptor> decode_owned(ReadCursor& src) { return decode(src); }
    // The name as written on the wire: relative_path "\" name, or name alone.
    std::string wire_name() const;
    std::string debug_string() const;
    bool operator==(const FileDescriptor&) const = default;
};

// CLIPRDR_FILELIST: cItems then the descriptors.
struct PackedFileList {
    static constexpr std::uint32_t kMaxItems = 100000;

    std::vector<FileDescriptor> files;

    static constexpr std::string_view NAME = "CLIPRDR_FILELIST";
    std::size_t size() const { return 4 + FileDescriptor::kSize * files.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<PackedFileList> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<PackedFileList> decode_owned(ReadCursor& src) { return decode(src); }
    bool operator==(const PackedFileList&) const = default;
};

struct PaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t extra = 0;
    bool operator==(const PaletteEntry&) const = default;
};

// CLIPRDR_PALETTE: entries back to back, no count.
struct ClipboardPalette {
    std::vector<PaletteEntry> entries;

    static constexpr std::string_view NAME = "CLIPRDR_PALETTE";
    std::size_t size() const { return 4 * entries.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    // Takes every complete group of four of the remaining bytes; cannot fail.
    [[nodiscard]] static DecodeResult<ClipboardPalette> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<ClipboardPalette> decode_owned(ReadCursor& src) { return decode(src); }
    bool operator==(const ClipboardPalette&) const = default;
};

// CLIPRDR_MFPICT: mapping mode, extents, then the metafile bytes (borrowed when decoded).
struct PackedMetafile {
    PackedMetafileMappingMode mapping_mode;
    std::uint32_t x_ext = 0;
    std::uint32_t y_ext = 0;
    marlrdp_core::CowBytes data;

    static constexpr std::string_view NAME = "CLIPRDR_MFPICT";
    std::size_t size() const { return 12 + data.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    // Consumes the rest of the input as the metafile data.
    [[nodiscard]] static DecodeResult<PackedMetafile> decode(ReadCursor& src);
    PackedMetafile into_owned() const;
    bool operator==(const PackedMetafile&) const = default;
};

}  // namespace marlrdp_cliprdr::pdu
