// Capability sets (MS-RDPBCGR 2.2.7, MS-RDPEGDI 2.2.1, MS-RDPRFX 2.2.1.3, MS-RDPERP 2.2.1.1) and
// the Demand Active / Confirm Active bodies that carry them (MS-RDPBCGR 2.2.1.13).
//
// Every set is framed by a 4-byte header {capabilitySetType u16, lengthCapability u16 (header
// included)}. The sets the client fills or reads have fields; the others keep their body bytes as
// received and write them back unchanged. A set of an unknown type decodes to `Unknown`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::rdp::capability_sets {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

inline constexpr std::size_t CAPABILITY_SET_HEADER_SIZE = 4;

// osMajorType of the General set. Values without a name are kept.
enum class MajorPlatformType : std::uint16_t {
    Unspecified = 0,
    Windows = 1,
    Os2 = 2,
    Macintosh = 3,
    Unix = 4,
    IOs = 5,
    OsX = 6,
    Android = 7,
    ChromeOs = 8,
};
enum class MinorPlatformType : std::uint16_t {
    Unspecified = 0,
    Windows31X = 1,
    Windows95 = 2,
    WindowsNT = 3,
    Os2V21 = 4,
    PowerPc = 5,
    Macintosh = 6,
    NativeXServer = 7,
    PseudoXServer = 8,
    WindowsRt = 9,
};

struct GeneralExtraFlags {
    static constexpr std::uint16_t FASTPATH_OUTPUT_SUPPORTED = 0x0001;
    static constexpr std::uint16_t LONG_CREDENTIALS_SUPPORTED = 0x0004;
    static constexpr std::uint16_t AUTORECONNECT_SUPPORTED = 0x0008;
    static constexpr std::uint16_t ENC_SALTED_CHECKSUM = 0x0010;
    static constexpr std::uint16_t NO_BITMAP_COMPRESSION_HDR = 0x0400;
};

inline constexpr std::uint16_t PROTOCOL_VERSION = 0x0200;

struct General {
    static constexpr std::uint16_t TYPE = 0x0001;
    MajorPlatformType major_platform_type = MajorPlatformType::Unspecified;
    MinorPlatformType minor_platform_type = MinorPlatformType::Unspecified;
    std::uint16_t protocol_version = PROTOCOL_VERSION;  // as received; the encoder writes 0x0200
    std::uint16_t extra_flags = 0;                       // GeneralExtraFlags
    bool refresh_rect_support = false;
    bool suppress_output_support = false;
    bool operator==(const General&) const = default;
};

struct BitmapDrawingFlags {
    static constexpr std::uint8_t ALLOW_DYNAMIC_COLOR_FIDELITY = 0x02;
    static constexpr std::uint8_t ALLOW_COLOR_SUBSAMPLING = 0x04;
    static constexpr std::uint8_t ALLOW_SKIP_ALPHA = 0x08;
    static constexpr std::uint8_t UNUSED_FLAG = 0x10;
};

struct Bitmap {
    static constexpr std::uint16_t TYPE = 0x0002;
    std::uint16_t pref_bits_per_pix = 0;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    bool desktop_resize_flag = false;
    std::uint8_t drawing_flags = 0;  // BitmapDrawingFlags
    bool operator==(const Bitmap&) const = default;
};

struct OrderFlags {
    static constexpr std::uint16_t NEGOTIATE_ORDER_SUPPORT = 0x0002;
    static constexpr std::uint16_t ZERO_BOUNDS_DELTAS_SUPPORT = 0x0008;
    static constexpr std::uint16_t COLOR_INDEX_SUPPORT = 0x0020;
    static constexpr std::uint16_t SOLID_PATTERN_BRUSH_ONLY = 0x0040;
    static constexpr std::uint16_t ORDER_FLAGS_EXTRA_FLAGS = 0x0080;
};

struct Order {
    static constexpr std::uint16_t TYPE = 0x0003;
    std::uint16_t order_flags = 0;  // OrderFlags
    std::array<std::uint8_t, 32> order_support{};
    std::uint16_t order_support_ex_flags = 0;
    std::uint32_t desktop_save_size = 0;
    std::uint16_t text_ansi_code_page = 0;
    bool operator==(const Order&) const = default;
};

struct CacheEntry {
    std::uint16_t entries = 0;
    std::uint16_t max_cell_size = 0;
    bool operator==(const CacheEntry&) const = default;
};

// Bitmap Cache, revision 1.
struct BitmapCache {
    static constexpr std::uint16_t TYPE = 0x0004;
    std::array<CacheEntry, 3> caches{};
    bool operator==(const BitmapCache&) const = default;
};

// A set whose body the engine does not interpret: kept as received and written back unchanged.
template <std::uint16_t Type>
struct RawSet {
    static constexpr std::uint16_t TYPE = Type;
    std::vector<std::uint8_t> data;  // the body, after the 4-byte header
    bool operator==(const RawSet&) const = default;
};

using BitmapCacheRev2 = RawSet<0x0013>;

struct Pointer {
    static constexpr std::uint16_t TYPE = 0x0008;
    std::uint16_t color_pointer_cache_size = 0;
    std::uint16_t pointer_cache_size = 0;  // 0 when an old peer's 8-byte set leaves it out
    bool operator==(const Pointer&) const = default;
};

struct SoundFlags {
    static constexpr std::uint16_t BEEPS = 0x0001;
};
struct Sound {
    static constexpr std::uint16_t TYPE = 0x000C;
    std::uint16_t flags = 0;
    bool operator==(const Sound&) const = default;
};

struct InputFlags {
    static constexpr std::uint16_t SCANCODES = 0x0001;
    static constexpr std::uint16_t MOUSEX = 0x0004;
    static constexpr std::uint16_t FASTPATH_INPUT = 0x0008;
    static constexpr std::uint16_t UNICODE = 0x0010;
    static constexpr std::uint16_t FASTPATH_INPUT_2 = 0x0020;
    static constexpr std::uint16_t UNUSED_1 = 0x0040;
    static constexpr std::uint16_t MOUSE_RELATIVE = 0x0080;
    static constexpr std::uint16_t TS_MOUSE_HWHEEL = 0x0100;
    static constexpr std::uint16_t TS_QOE_TIMESTAMPS = 0x0200;
};

enum class KeyboardType : std::uint32_t {
    IbmPcXt = 1,
    OlivettiIco = 2,
    IbmPcAt = 3,
    IbmEnhanced = 4,
    Nokia1050 = 5,
    Nokia9140 = 6,
    Japanese = 7,
};

struct Input {
    static constexpr std::uint16_t TYPE = 0x000D;
    std::uint16_t input_flags = 0;  // InputFlags; written as given
    std::uint32_t keyboard_layout = 0;
    std::optional<KeyboardType> keyboard_type;  // absent: 0 on the wire
    std::uint32_t keyboard_subtype = 0;
    std::uint32_t keyboard_function_key = 0;
    std::string keyboard_ime_filename;  // 32 UTF-16 units on the wire, zero-padded
    bool operator==(const Input&) const = default;
};

struct Brush {
    static constexpr std::uint16_t TYPE = 0x000F;
    static constexpr std::uint32_t DEFAULT = 0;
    static constexpr std::uint32_t COLOR_8X8 = 1;
    static constexpr std::uint32_t COLOR_FULL = 2;
    std::uint32_t support_level = DEFAULT;
    bool operator==(const Brush&) const = default;
};

using CacheDefinition = CacheEntry;

enum class GlyphSupportLevel : std::uint16_t { None = 0, Partial = 1, Full = 2, Encode = 3 };

struct GlyphCache {
    static constexpr std::uint16_t TYPE = 0x0010;
    std::array<CacheDefinition, 10> glyph_cache{};
    CacheDefinition frag_cache{};
    GlyphSupportLevel glyph_support_level = GlyphSupportLevel::None;
    bool operator==(const GlyphCache&) const = default;
};

struct OffscreenBitmapCache {
    static constexpr std::uint16_t TYPE = 0x0011;
    bool is_supported = false;
    std::uint16_t cache_size = 0;
    std::uint16_t cache_entries = 0;
    bool operator==(const OffscreenBitmapCache&) const = default;
};

struct VirtualChannelFlags {
    static constexpr std::uint32_t NO_COMPRESSION = 0;
    static constexpr std::uint32_t COMPRESSION_SERVER_TO_CLIENT = 1;
    static constexpr std::uint32_t COMPRESSION_CLIENT_TO_SERVER_8K = 2;
};
struct VirtualChannel {
    static constexpr std::uint16_t TYPE = 0x0014;
    std::uint32_t flags = 0;
    std::optional<std::uint32_t> chunk_size;
    bool operator==(const VirtualChannel&) const = default;
};

using Control = RawSet<0x0005>;
using WindowActivation = RawSet<0x0007>;
using Share = RawSet<0x0009>;
using Font = RawSet<0x000E>;
using BitmapCacheHostSupport = RawSet<0x0012>;
using DesktopComposition = RawSet<0x0019>;

struct MultiFragmentUpdate {
    static constexpr std::uint16_t TYPE = 0x001A;
    std::uint32_t max_request_size = 0;
    bool operator==(const MultiFragmentUpdate&) const = default;
};

struct LargePointerFlags {
    static constexpr std::uint16_t UP_TO_96X96_PIXELS = 0x0001;
    static constexpr std::uint16_t UP_TO_384X384_PIXELS = 0x0002;
};
struct LargePointer {
    static constexpr std::uint16_t TYPE = 0x001B;
    std::uint16_t flags = 0;
    bool operator==(const LargePointer&) const = default;
};

struct CmdFlags {
    static constexpr std::uint32_t SET_SURFACE_BITS = 0x0002;
    static constexpr std::uint32_t FRAME_MARKER = 0x0010;
    static constexpr std::uint32_t STREAM_SURFACE_BITS = 0x0040;
};
struct SurfaceCommands {
    static constexpr std::uint16_t TYPE = 0x001C;
    std::uint32_t flags = 0;  // CmdFlags
    bool operator==(const SurfaceCommands&) const = default;
};

// One entry of the Bitmap Codecs set: the GUID in wire order (three little-endian parts then eight
// bytes), the codec id and the codec-specific properties as carried.
struct Codec {
    std::array<std::uint8_t, 16> guid{};
    std::uint8_t id = 0;
    std::vector<std::uint8_t> properties;
    bool operator==(const Codec&) const = default;
};

// Wire-order GUIDs of the codecs named by MS-RDPBCGR and MS-RDPRFX.
inline constexpr std::array<std::uint8_t, 16> GUID_NSCODEC = {0xB9, 0x1B, 0x8D, 0xCA, 0x0F, 0x00, 0x4F, 0x15,
                                                              0x58, 0x9F, 0xAE, 0x2D, 0x1A, 0x87, 0xE2, 0xD6};
inline constexpr std::array<std::uint8_t, 16> GUID_REMOTEFX = {0x12, 0x2F, 0x77, 0x76, 0x72, 0xBD, 0x63, 0x44,
                                                               0xAF, 0xB3, 0xB7, 0x3C, 0x9C, 0x6F, 0x78, 0x86};
inline constexpr std::array<std::uint8_t, 16> GUID_IMAGE_REMOTEFX = {0xD4, 0xCC, 0x44, 0x27, 0x8A, 0x9D, 0x74, 0x4E,
                                                                     0x80, 0x3C, 0x0E, 0xCB, 0xEE, 0xA1, 0x9C, 0x54};
inline constexpr std::array<std::uint8_t, 16> GUID_IGNORE = {0xA6, 0x51, 0x43, 0x9C, 0x35, 0x35, 0xAE, 0x42,
                                                             0x91, 0x0C, 0xCD, 0xFC, 0xE5, 0x76, 0x0B, 0x58};

struct BitmapCodecs {
    static constexpr std::uint16_t TYPE = 0x001D;
    std::vector<Codec> codecs;
    bool operator==(const BitmapCodecs&) const = default;
};

struct FrameAcknowledge {
    static constexpr std::uint16_t TYPE = 0x001E;
    std::uint32_t max_unacknowledged_frame_count = 0;
    bool operator==(const FrameAcknowledge&) const = default;
};

using ColorCache = RawSet<0x000A>;
using DrawNineGridCache = RawSet<0x0015>;
using DrawGdiPlus = RawSet<0x0016>;

struct Rail {
    static constexpr std::uint16_t TYPE = 0x0017;
    std::uint32_t support_level = 0;
    bool operator==(const Rail&) const = default;
};

struct WindowList {
    static constexpr std::uint16_t TYPE = 0x0018;
    std::uint32_t support_level = 0;
    std::uint8_t num_icon_caches = 0;
    std::uint16_t num_icon_cache_entries = 0;
    bool operator==(const WindowList&) const = default;
};

// The revision 3 bitmap cache has no capability-set type of its own in the published documents
// (it is negotiated through the Order and Bitmap Codecs sets); this holds such a set's type code
// and body for a caller that builds one. The decoder never produces it.
struct BitmapCacheV3 {
    std::uint16_t capability_type = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const BitmapCacheV3&) const = default;
};

// A set of a type this module does not know, kept whole.
struct Unknown {
    std::uint16_t capability_type = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const Unknown&) const = default;
};

struct CapabilitySet {
    using Variant = std::variant<General, Bitmap, Order, BitmapCache, BitmapCacheRev2, Pointer, Sound, Input, Brush,
                                 GlyphCache, OffscreenBitmapCache, VirtualChannel, Control, WindowActivation, Share,
                                 Font, BitmapCacheHostSupport, DesktopComposition, MultiFragmentUpdate, LargePointer,
                                 SurfaceCommands, BitmapCodecs, FrameAcknowledge, ColorCache, DrawNineGridCache,
                                 DrawGdiPlus, Rail, WindowList, BitmapCacheV3, Unknown>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    std::uint16_t capability_type() const;

    std::string_view name() const { return "CapabilitySet"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<CapabilitySet> decode(ReadCursor& src);
    bool operator==(const CapabilitySet&) const = default;
};

// The body shared by the Demand Active and Confirm Active PDUs: lengthSourceDescriptor,
// lengthCombinedCapabilities, sourceDescriptor, numberCapabilities, pad, the sets.
struct DemandActive {
    std::string source_descriptor;  // ANSI bytes as received
    std::vector<CapabilitySet> capability_sets;

    std::string_view name() const { return "DemandActive"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<DemandActive> decode(ReadCursor& src);
    bool operator==(const DemandActive&) const = default;
};

// Server Demand Active: the body followed by the server's session id (ignored; written as 0).
struct ServerDemandActive {
    DemandActive pdu;

    std::string_view name() const { return "ServerDemandActive"; }
    std::size_t size() const { return pdu.size() + 4; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerDemandActive> decode(ReadCursor& src);
    bool operator==(const ServerDemandActive&) const = default;
};

// Client Confirm Active: originatorID (the server channel id 0x03EA) then the body.
struct ClientConfirmActive {
    std::uint16_t originator_id = 0x03EA;
    DemandActive pdu;

    std::string_view name() const { return "ClientConfirmActive"; }
    std::size_t size() const { return pdu.size() + 2; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientConfirmActive> decode(ReadCursor& src);
    bool operator==(const ClientConfirmActive&) const = default;
};

}  // namespace marlrdp_pdu::rdp::capability_sets
