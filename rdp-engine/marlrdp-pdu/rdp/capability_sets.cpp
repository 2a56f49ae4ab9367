/*
 * Encodes and decodes capability sets and the Demand Active and Confirm Active bodies that list
 * them. A set is a four-byte header, type and total length, and a body whose layout depends on the
 * type. Encoding visits the variant once for the size and once for the bytes, so body_size and
 * encode_body must agree for each set. Decoding cuts the declared length out into its own cursor,
 * so a set cannot read into the next one. DemandActive runs through the sets in order and holds
 * them against a combined length; the server PDU puts an id behind it, the client PDU one in
 * front.
 */
#include "marlrdp-pdu/rdp/capability_sets.h"

#include <limits>
#include <type_traits>

#include "marlrdp-pdu/rdp/detail/text.h"

namespace marlrdp_pdu::rdp::capability_sets {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

constexpr std::string_view CTX_SET_DECODE = "CapabilitySet::decode";
constexpr std::string_view CTX_SET_ENCODE = "CapabilitySet::encode";

// Recognizes the sets that are kept as raw bytes. The specialization matches RawSet<N> for any N,
// so one branch in body_size and one in encode_body serve them all.
template <typename T>
struct IsRawSet : std::false_type {};
template <std::uint16_t N>
struct IsRawSet<RawSet<N>> : std::true_type {};

// Fixed body sizes (after the 4-byte header).
constexpr std::size_t GENERAL_BODY = 20;
// Each size must equal the sum of the writes in encode_body. Here that is eleven 16-bit fields and
// two single bytes, 22 + 2 = 24.
constexpr std::size_t BITMAP_BODY = 24;
// 30 bytes up to the order flags, 2 for the flags, 32 for order_support and 20 behind it.
constexpr std::size_t ORDER_BODY = 84;
// 24 bytes of zeros, then three cache entries of 4 bytes each.
constexpr std::size_t BITMAP_CACHE_BODY = 36;
// The size as written; decode also accepts 4 bytes, without the last field.
constexpr std::size_t POINTER_BODY = 6;
// 20 bytes of numeric fields and the 64-byte IME file name.
constexpr std::size_t INPUT_BODY = 84;
// Ten glyph cache entries and one fragment cache entry of 4 bytes each, then 4 bytes for the
// support level and padding.
constexpr std::size_t GLYPH_CACHE_BODY = 48;
constexpr std::size_t OFFSCREEN_BODY = 8;
// 4 + 1 + 2 bytes; nothing pads the single byte in the middle.
constexpr std::size_t WINDOW_LIST_BODY = 7;

// Gives the number of bytes that encode_body writes for the same value. It feeds both the length
// field and the room check, so a mismatch would make a reader look for the next set at the wrong
// place.
std::size_t body_size(const CapabilitySet::Variant& v) {
    return std::visit(
        [](const auto& s) -> std::size_t {
            using T = std::decay_t<decltype(s)>;
            if constexpr (IsRawSet<T>::value || std::is_same_v<T, BitmapCacheV3> || std::is_same_v<T, Unknown>) {
                return s.data.size();
            } else if constexpr (std::is_same_v<T, General>) {
                return GENERAL_BODY;
            } else if constexpr (std::is_same_v<T, Bitmap>) {
                return BITMAP_BODY;
            } else if constexpr (std::is_same_v<T, Order>) {
                return ORDER_BODY;
            } else if constexpr (std::is_same_v<T, BitmapCache>) {
                return BITMAP_CACHE_BODY;
            } else if constexpr (std::is_same_v<T, Pointer>) {
                return POINTER_BODY;
            } else if constexpr (std::is_same_v<T, Sound>) {
                return 4;
            } else if constexpr (std::is_same_v<T, Input>) {
                return INPUT_BODY;
            } else if constexpr (std::is_same_v<T, Brush>) {
                return 4;
            } else if constexpr (std::is_same_v<T, GlyphCache>) {
                return GLYPH_CACHE_BODY;
            } else if constexpr (std::is_same_v<T, OffscreenBitmapCache>) {
                return OFFSCREEN_BODY;
            } else if constexpr (std::is_same_v<T, VirtualChannel>) {
                // An unset chunk_size shortens the body; no zero is written in its place.
                return s.chunk_size ? 8 : 4;
            } else if constexpr (std::is_same_v<T, MultiFragmentUpdate>) {
                return 4;
            } else if constexpr (std::is_same_v<T, LargePointer>) {
                return 2;
            } else if constexpr (std::is_same_v<T, SurfaceCommands>) {
                return 8;
            } else if constexpr (std::is_same_v<T, BitmapCodecs>) {
                // One count byte, then a 16-byte GUID, an id byte, a 16-bit length and the
                // properties for each codec. Two codecs with 1 and 0 property bytes give 1 + 20 +
                // 19 = 40.
                std::size_t n = 1;
                for (const Codec& c : s.codecs) n += 16 + 1 + 2 + c.properties.size();
                return n;
            } else if constexpr (std::is_same_v<T, FrameAcknowledge>) {
                return 4;
            } else if constexpr (std::is_same_v<T, Rail>) {
                return 4;
            } else if constexpr (std::is_same_v<T, WindowList>) {
                return WINDOW_LIST_BODY;
            } else {
                // sizeof is never 0, and the condition depends on T, so this fires just for a type
                // that no branch above handles. A new alternative in the variant stops the build
                // here until it has a size.
                static_assert(sizeof(T) == 0, "missing capability set");
            }
        },
        v);
}

// Serves bitmap cache entries and glyph cache definitions alike, four bytes each.
void write_cache_entry(WriteCursor& dst, const CacheEntry& e) {
    dst.write_u16(e.entries);
    dst.write_u16(e.max_cell_size);
}
// Does not check the room; callers have tested the size of the whole body first.
CacheEntry read_cache_entry(ReadCursor& src) {
    CacheEntry e;
    e.entries = src.read_u16();
    e.max_cell_size = src.read_u16();
    return e;
}

// Writes the body; the caller checked the room.
void encode_body(const CapabilitySet::Variant& v, WriteCursor& dst) {
    // A new alternative needs a branch here as well as in body_size, and the two must describe the
    // same number of bytes.
    std::visit(
        [&dst](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            // Raw bodies go out byte for byte, so a set that was decoded this way is encoded
            // unchanged.
            if constexpr (IsRawSet<T>::value || std::is_same_v<T, BitmapCacheV3> || std::is_same_v<T, Unknown>) {
                dst.write_slice(s.data);
            } else if constexpr (std::is_same_v<T, General>) {
                dst.write_u16(static_cast<std::uint16_t>(s.major_platform_type));
                dst.write_u16(static_cast<std::uint16_t>(s.minor_platform_type));
                // Comes from the constant; the version that a peer sent is kept on the decoded
                // struct but not written back.
                dst.write_u16(PROTOCOL_VERSION);
                dst.write_u16(0);  // pad2octetsA
                dst.write_u16(0);  // generalCompressionTypes
                dst.write_u16(s.extra_flags);
                dst.write_u16(0);  // updateCapabilityFlag
                dst.write_u16(0);  // remoteUnshareFlag
                dst.write_u16(0);  // generalCompressionLevel
                // Decode takes any non-zero byte as true, so a received 2 would be written back as
                // 1.
                dst.write_u8(s.refresh_rect_support ? 1 : 0);
                dst.write_u8(s.suppress_output_support ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Bitmap>) {
                dst.write_u16(s.pref_bits_per_pix);
                // The constants in this branch have no member in Bitmap. Decode skips these
                // fields, so what a peer sent there is not kept for a later encode.
                dst.write_u16(1);  // receive1BitPerPixel
                dst.write_u16(1);  // receive4BitsPerPixel
                dst.write_u16(1);  // receive8BitsPerPixel
                dst.write_u16(s.desktop_width);
                dst.write_u16(s.desktop_height);
                dst.write_u16(0);  // pad2octets
                dst.write_u16(s.desktop_resize_flag ? 1 : 0);
                dst.write_u16(1);  // bitmapCompressionFlag
                dst.write_u8(0);   // highColorFlags
                dst.write_u8(s.drawing_flags);
                dst.write_u16(1);  // multipleRectangleSupport
                dst.write_u16(0);  // pad2octetsB
            } else if constexpr (std::is_same_v<T, Order>) {
                // The first seven fields, up to numberFonts, are fixed and take 30 bytes, the same
                // distance that decode_body skips to reach the order flags.
                for (int i = 0; i < 16; ++i) dst.write_u8(0);  // terminalDescriptor
                dst.write_u32(0);                              // pad4octetsA
                dst.write_u16(1);                              // desktopSaveXGranularity
                dst.write_u16(20);                             // desktopSaveYGranularity
                dst.write_u16(0);                              // pad2octetsA
                dst.write_u16(1);                              // maximumOrderLevel
                dst.write_u16(0);                              // numberFonts
                dst.write_u16(s.order_flags);
                dst.write_array(s.order_support);
                dst.write_u16(0);  // textFlags
                dst.write_u16(s.order_support_ex_flags);
                dst.write_u32(0);  // pad4octetsB
                dst.write_u32(s.desktop_save_size);
                dst.write_u16(0);  // pad2octetsC
                dst.write_u16(0);  // pad2octetsD
                dst.write_u16(s.text_ansi_code_page);
                dst.write_u16(0);  // pad2octetsE
            } else if constexpr (std::is_same_v<T, BitmapCache>) {
                // These 24 bytes hold nothing that BitmapCache stores; they keep the entries at
                // the offset where decode looks for them.
                for (int i = 0; i < 6; ++i) dst.write_u32(0);
                for (const CacheEntry& e : s.caches) write_cache_entry(dst, e);
            } else if constexpr (std::is_same_v<T, Pointer>) {
                dst.write_u16(1);  // colorPointerFlag
                dst.write_u16(s.color_pointer_cache_size);
                dst.write_u16(s.pointer_cache_size);
            } else if constexpr (std::is_same_v<T, Sound>) {
                dst.write_u16(s.flags);
                dst.write_u16(0);
            } else if constexpr (std::is_same_v<T, Input>) {
                dst.write_u16(s.input_flags);
                dst.write_u16(0);
                dst.write_u32(s.keyboard_layout);
                // An unset type goes out as 0 and decode turns 0 back into unset, so the two
                // states survive a round trip.
                dst.write_u32(s.keyboard_type ? static_cast<std::uint32_t>(*s.keyboard_type) : 0);
                dst.write_u32(s.keyboard_subtype);
                dst.write_u32(s.keyboard_function_key);
                // The field has a fixed width whatever the length of the name; the 84 bytes of
                // INPUT_BODY count on 20 + 64.
                detail::write_utf16_fixed(dst, s.keyboard_ime_filename, 64);
            } else if constexpr (std::is_same_v<T, Brush>) {
                dst.write_u32(s.support_level);
            } else if constexpr (std::is_same_v<T, GlyphCache>) {
                for (const CacheDefinition& e : s.glyph_cache) write_cache_entry(dst, e);
                write_cache_entry(dst, s.frag_cache);
                dst.write_u16(static_cast<std::uint16_t>(s.glyph_support_level));
                dst.write_u16(0);
            } else if constexpr (std::is_same_v<T, OffscreenBitmapCache>) {
                dst.write_u32(s.is_supported ? 1 : 0);
                dst.write_u16(s.cache_size);
                dst.write_u16(s.cache_entries);
            } else if constexpr (std::is_same_v<T, VirtualChannel>) {
                dst.write_u32(s.flags);
                // Must be the same test as in body_size, or the length field and the body would
                // differ by four bytes.
                if (s.chunk_size) dst.write_u32(*s.chunk_size);
            } else if constexpr (std::is_same_v<T, MultiFragmentUpdate>) {
                dst.write_u32(s.max_request_size);
            } else if constexpr (std::is_same_v<T, LargePointer>) {
                dst.write_u16(s.flags);
            } else if constexpr (std::is_same_v<T, SurfaceCommands>) {
                dst.write_u32(s.flags);
                dst.write_u32(0);
            } else if constexpr (std::is_same_v<T, BitmapCodecs>) {
                // The narrowing casts in this branch lose nothing, because CapabilitySet::encode
                // has already refused more than 255 codecs and any set above 65535 bytes, which
                // also limits the properties of each codec.
                dst.write_u8(static_cast<std::uint8_t>(s.codecs.size()));
                for (const Codec& c : s.codecs) {
                    dst.write_array(c.guid);
                    dst.write_u8(c.id);
                    dst.write_u16(static_cast<std::uint16_t>(c.properties.size()));
                    dst.write_slice(c.properties);
                }
            } else if constexpr (std::is_same_v<T, FrameAcknowledge>) {
                dst.write_u32(s.max_unacknowledged_frame_count);
            } else if constexpr (std::is_same_v<T, Rail>) {
                dst.write_u32(s.support_level);
            } else if constexpr (std::is_same_v<T, WindowList>) {
                dst.write_u32(s.support_level);
                dst.write_u8(s.num_icon_caches);
                dst.write_u16(s.num_icon_cache_entries);
            }
        },
        v);
}

// The need passed in is what the next step wants from the bytes still left. In the codec loop that
// is less than the whole body.
DecodeError short_body(ReadCursor& body, std::size_t need) {
    return marlrdp_core::not_enough_bytes<DecodeError>(CTX_SET_DECODE, body.remaining(), need, body.pos());
}

// Decodes the body of a set of the given type (the cursor spans exactly the body).
DecodeResult<CapabilitySet> decode_body(std::uint16_t type, ReadCursor& body) {
    // Copies the rest of the body into a vector, so the set owns its bytes and does not depend on
    // the input buffer. An empty body gives an empty vector.
    const auto raw = [&body]() { auto s = body.read_remaining(); return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Looks at what is left now and not at the original size, so it also serves to detect optional
    // fields partway through a body.
    const auto need = [&body](std::size_t n) { return body.remaining() >= n; };
    switch (type) {
        case General::TYPE: {
            // A minimum, not an exact size: extra bytes from a longer body are ignored, and the
            // outer cursor has already moved past them.
            if (!need(GENERAL_BODY)) return std::unexpected(short_body(body, GENERAL_BODY));
            General s;
            // The casts do not check the range, so code that switches on these enums must allow
            // for values without a named enumerator.
            s.major_platform_type = static_cast<MajorPlatformType>(body.read_u16());
            s.minor_platform_type = static_cast<MinorPlatformType>(body.read_u16());
            s.protocol_version = body.read_u16();
            // Skips pad2octetsA and generalCompressionTypes.
            body.advance(4);
            s.extra_flags = body.read_u16();
            // Skips the update capability, remote unshare and compression level fields, two bytes
            // each.
            body.advance(6);
            s.refresh_rect_support = body.read_u8() != 0;
            s.suppress_output_support = body.read_u8() != 0;
            return CapabilitySet{s};
        }
        case Bitmap::TYPE: {
            if (!need(BITMAP_BODY)) return std::unexpected(short_body(body, BITMAP_BODY));
            Bitmap s;
            s.pref_bits_per_pix = body.read_u16();
            body.advance(6);
            s.desktop_width = body.read_u16();
            s.desktop_height = body.read_u16();
            body.advance(2);
            s.desktop_resize_flag = body.read_u16() != 0;
            // Two bytes of bitmapCompressionFlag and one of highColorFlags. The skip is odd
            // because drawing_flags is the second byte of a pair.
            body.advance(3);
            s.drawing_flags = body.read_u8();
            body.advance(4);
            return CapabilitySet{s};
        }
        case Order::TYPE: {
            if (!need(ORDER_BODY)) return std::unexpected(short_body(body, ORDER_BODY));
            Order s;
            // The terms follow the fields that encode_body writes ahead of the order flags:
            // descriptor, padding, two granularities, padding, order level and font count, 30
            // bytes in all.
            body.advance(16 + 4 + 2 + 2 + 2 + 2 + 2);
            s.order_flags = body.read_u16();
            s.order_support = body.read_array<32>();
            body.advance(2);
            s.order_support_ex_flags = body.read_u16();
            body.advance(4);
            s.desktop_save_size = body.read_u32();
            body.advance(4);
            s.text_ansi_code_page = body.read_u16();
            body.advance(2);
            return CapabilitySet{s};
        }
        case BitmapCache::TYPE: {
            if (!need(BITMAP_CACHE_BODY)) return std::unexpected(short_body(body, BITMAP_CACHE_BODY));
            BitmapCache s;
            body.advance(24);
            // Iterates by reference to fill the array in place; the fixed size of the array, not
            // the input, sets how many entries are read.
            for (CacheEntry& e : s.caches) e = read_cache_entry(body);
            return CapabilitySet{s};
        }
        case Pointer::TYPE: {
            // Four bytes are enough, because pointer_cache_size at the end may be missing and then
            // keeps its default. Encode writes all six.
            if (!need(4)) return std::unexpected(short_body(body, 4));
            Pointer s;
            body.advance(2);  // colorPointerFlag
            s.color_pointer_cache_size = body.read_u16();
            if (need(2)) s.pointer_cache_size = body.read_u16();
            return CapabilitySet{s};
        }
        case Sound::TYPE: {
            // The flags are enough; the two bytes that encode writes after them may be absent.
            if (!need(2)) return std::unexpected(short_body(body, 2));
            Sound s;
            s.flags = body.read_u16();
            return CapabilitySet{s};
        }
        case Input::TYPE: {
            if (!need(INPUT_BODY)) return std::unexpected(short_body(body, INPUT_BODY));
            Input s;
            s.input_flags = body.read_u16();
            body.advance(2);
            s.keyboard_layout = body.read_u32();
            const std::uint32_t kt = body.read_u32();
            // Zero means that no type was given, so it leaves the optional unset and is not cast
            // to an enumerator.
            if (kt != 0) s.keyboard_type = static_cast<KeyboardType>(kt);
            s.keyboard_subtype = body.read_u32();
            s.keyboard_function_key = body.read_u32();
            s.keyboard_ime_filename = detail::utf16le_to_utf8(body.read_slice(64));
            return CapabilitySet{s};
        }
        case Brush::TYPE: {
            if (!need(4)) return std::unexpected(short_body(body, 4));
            Brush s;
            s.support_level = body.read_u32();
            return CapabilitySet{s};
        }
        case GlyphCache::TYPE: {
            if (!need(GLYPH_CACHE_BODY)) return std::unexpected(short_body(body, GLYPH_CACHE_BODY));
            GlyphCache s;
            for (CacheDefinition& e : s.glyph_cache) e = read_cache_entry(body);
            s.frag_cache = read_cache_entry(body);
            s.glyph_support_level = static_cast<GlyphSupportLevel>(body.read_u16());
            body.advance(2);
            return CapabilitySet{s};
        }
        case OffscreenBitmapCache::TYPE: {
            if (!need(OFFSCREEN_BODY)) return std::unexpected(short_body(body, OFFSCREEN_BODY));
            OffscreenBitmapCache s;
            s.is_supported = body.read_u32() != 0;
            s.cache_size = body.read_u16();
            s.cache_entries = body.read_u16();
            return CapabilitySet{s};
        }
        case VirtualChannel::TYPE: {
            if (!need(4)) return std::unexpected(short_body(body, 4));
            VirtualChannel s;
            s.flags = body.read_u32();
            // A peer may leave out the chunk size. With 5 to 7 bytes in the body it counts as
            // missing, and the odd bytes are ignored.
            if (need(4)) s.chunk_size = body.read_u32();
            return CapabilitySet{s};
        }
        case MultiFragmentUpdate::TYPE: {
            if (!need(4)) return std::unexpected(short_body(body, 4));
            MultiFragmentUpdate s;
            s.max_request_size = body.read_u32();
            return CapabilitySet{s};
        }
        case LargePointer::TYPE: {
            if (!need(2)) return std::unexpected(short_body(body, 2));
            LargePointer s;
            s.flags = body.read_u16();
            return CapabilitySet{s};
        }
        case SurfaceCommands::TYPE: {
            // Asks for the flags alone, though encode also writes a second 32-bit word behind
            // them.
            if (!need(4)) return std::unexpected(short_body(body, 4));
            SurfaceCommands s;
            s.flags = body.read_u32();
            return CapabilitySet{s};
        }
        case BitmapCodecs::TYPE: {
            if (!need(1)) return std::unexpected(short_body(body, 1));
            BitmapCodecs s;
            const std::uint8_t count = body.read_u8();
            // Each round checks its own fixed part and then its properties, so a count larger than
            // the body can hold ends in an error and not in a shortened list. A count of 0 gives
            // an empty list.
            for (std::uint8_t i = 0; i < count; ++i) {
                // 16 bytes of GUID, one of id and two of property length.
                if (!need(19)) return std::unexpected(short_body(body, 19));
                Codec c;
                c.guid = body.read_array<16>();
                c.id = body.read_u8();
                const std::uint16_t len = body.read_u16();
                if (!need(len)) return std::unexpected(short_body(body, len));
                auto p = body.read_slice(len);
                // A copy, so the codec stays valid after the input buffer is gone.
                c.properties.assign(p.begin(), p.end());
                s.codecs.push_back(std::move(c));
            }
            return CapabilitySet{s};
        }
        case FrameAcknowledge::TYPE: {
            if (!need(4)) return std::unexpected(short_body(body, 4));
            FrameAcknowledge s;
            s.max_unacknowledged_frame_count = body.read_u32();
            return CapabilitySet{s};
        }
        case Rail::TYPE: {
            if (!need(4)) return std::unexpected(short_body(body, 4));
            Rail s;
            s.support_level = body.read_u32();
            return CapabilitySet{s};
        }
        case WindowList::TYPE: {
            if (!need(WINDOW_LIST_BODY)) return std::unexpected(short_body(body, WINDOW_LIST_BODY));
            WindowList s;
            s.support_level = body.read_u32();
            s.num_icon_caches = body.read_u8();
            s.num_icon_cache_entries = body.read_u16();
            return CapabilitySet{s};
        }
        // These sets are not parsed further. The number is part of the C++ type, as T::TYPE, so
        // only the bytes need storing.
        case BitmapCacheRev2::TYPE: return CapabilitySet{BitmapCacheRev2{raw()}};
        case Control::TYPE: return CapabilitySet{Control{raw()}};
        case WindowActivation::TYPE: return CapabilitySet{WindowActivation{raw()}};
        case Share::TYPE: return CapabilitySet{Share{raw()}};
        case Font::TYPE: return CapabilitySet{Font{raw()}};
        case BitmapCacheHostSupport::TYPE: return CapabilitySet{BitmapCacheHostSupport{raw()}};
        case DesktopComposition::TYPE: return CapabilitySet{DesktopComposition{raw()}};
        case ColorCache::TYPE: return CapabilitySet{ColorCache{raw()}};
        case DrawNineGridCache::TYPE: return CapabilitySet{DrawNineGridCache{raw()}};
        case DrawGdiPlus::TYPE: return CapabilitySet{DrawGdiPlus{raw()}};
        // An unlisted type is not an error. Its number and bytes are kept, so the other sets still
        // decode and this one can be encoded again unchanged.
        default: return CapabilitySet{Unknown{type, raw()}};
    }
}

}  // namespace

// Two alternatives carry their number at run time; the rest give the constant of their class, the
// same one that decode_body switches on.
std::uint16_t CapabilitySet::capability_type() const {
    return std::visit(
        [](const auto& s) -> std::uint16_t {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, BitmapCacheV3> || std::is_same_v<T, Unknown>) {
                return s.capability_type;
            } else {
                return T::TYPE;
            }
        },
        value);
}

// Includes the header, as the length field on the wire does.
std::size_t CapabilitySet::size() const { return CAPABILITY_SET_HEADER_SIZE + body_size(value); }

EncodeResult<void> CapabilitySet::encode(WriteCursor& dst) const {
    const std::size_t n = size();
    // The length field has 16 bits and counts the header, which leaves at most 65531 bytes for the
    // body. This comes ahead of any write, so a refused set leaves the output untouched.
    if (n > std::numeric_limits<std::uint16_t>::max()) {
        return std::unexpected(
            marlrdp_core::invalid_field<EncodeError>(CTX_SET_ENCODE, "lengthCapability", "too many elements", dst.pos()));
    }
    if (const auto* codecs = get_if<BitmapCodecs>()) {
        // The total length does not cover this limit: 256 codecs without properties take 4 + 1 +
        // 256 * 19 = 4869 bytes, yet their count no longer fits in its single byte.
        if (codecs->codecs.size() > 0xFF) {
            return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_SET_ENCODE, "bitmapCodecCount",
                                                                            "too many elements", dst.pos()));
        }
    }
    MARLRDP_ENSURE_SIZE(CTX_SET_ENCODE, dst, n);
    dst.write_u16(capability_type());
    dst.write_u16(static_cast<std::uint16_t>(n));
    encode_body(value, dst);
    return {};
}

DecodeResult<CapabilitySet> CapabilitySet::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX_SET_DECODE, src, CAPABILITY_SET_HEADER_SIZE);
    const std::uint16_t type = src.read_u16();
    const std::uint16_t length = src.read_u16();
    // The declared length counts the four header bytes, so a smaller value would make the
    // subtraction below wrap. A length of exactly 4 is accepted and gives an empty body.
    if (length < CAPABILITY_SET_HEADER_SIZE) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            CTX_SET_DECODE, "lengthCapability", "shorter than the capability set header", src.pos()));
    }
    const std::size_t body_len = length - CAPABILITY_SET_HEADER_SIZE;
    MARLRDP_ENSURE_SIZE(CTX_SET_DECODE, src, body_len);
    // Takes the whole body off src before decoding it. src then stands at the next set whatever
    // decode_body leaves unread, and a short body fails inside this set without borrowing bytes
    // from its neighbour.
    ReadCursor body(src.read_slice(body_len));
    return decode_body(type, body);
}

namespace {
constexpr std::string_view CTX_DA_DECODE = "DemandActive::decode";
constexpr std::string_view CTX_DA_ENCODE = "DemandActive::encode";

// Gives the value of the combined length field: count and padding, then each set with its own
// header. Sets of 24 and 8 bytes give 4 + 24 + 8 = 36.
std::size_t combined_caps_len(const DemandActive& pdu) {
    std::size_t n = 4;  // numberCapabilities, pad2Octets
    for (const CapabilitySet& c : pdu.capability_sets) n += c.size();
    return n;
}
}  // namespace

// The leading 4 are the two length fields, which the combined length does not count.
std::size_t DemandActive::size() const { return 4 + source_descriptor.size() + combined_caps_len(*this); }

EncodeResult<void> DemandActive::encode(WriteCursor& dst) const {
    const std::size_t combined = combined_caps_len(*this);
    // Descriptor length, combined length and set count each have a 16-bit field. All three limits
    // are checked before anything is written and share one error.
    if (source_descriptor.size() > 0xFFFF || combined > 0xFFFF || capability_sets.size() > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_DA_ENCODE, "lengthCombinedCapabilities",
                                                                        "too many elements", dst.pos()));
    }
    // Covers the two lengths, the descriptor, the count and the padding. Each set checks its own
    // room later, so a buffer that is too small can fail after earlier sets have been written.
    MARLRDP_ENSURE_SIZE(CTX_DA_ENCODE, dst, 4 + source_descriptor.size() + 4);
    dst.write_u16(static_cast<std::uint16_t>(source_descriptor.size()));
    dst.write_u16(static_cast<std::uint16_t>(combined));
    // The characters go out exactly as stored, with no terminator added; one that the peer expects
    // has to be part of the string.
    dst.write_slice(std::span(reinterpret_cast<const std::uint8_t*>(source_descriptor.data()), source_descriptor.size()));
    dst.write_u16(static_cast<std::uint16_t>(capability_sets.size()));
    dst.write_u16(0);
    for (const CapabilitySet& c : capability_sets) MARLRDP_TRY_VOID(c.encode(dst));
    return {};
}

DecodeResult<DemandActive> DemandActive::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX_DA_DECODE, src, 4);
    // Both lengths come before the data they describe, with the descriptor between them and the
    // sets.
    const std::uint16_t source_len = src.read_u16();
    const std::uint16_t combined_len = src.read_u16();
    MARLRDP_ENSURE_SIZE(CTX_DA_DECODE, src, source_len);
    auto source = src.read_slice(source_len);
    DemandActive pdu;
    pdu.source_descriptor.assign(source.begin(), source.end());
    // The combined length includes the count and its padding. At 4 or more, the two steps that
    // read them below stay within it.
    if (combined_len < 4) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            CTX_DA_DECODE, "lengthCombinedCapabilities", "shorter than its count and padding", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX_DA_DECODE, src, combined_len);
    // The position where the sets must end, taken before the count is read because the length
    // includes it. At position 10 with a combined length of 36, the end is 46.
    const std::size_t end = src.pos() + combined_len;
    const std::uint16_t count = src.read_u16();
    src.advance(2);
    for (std::uint16_t i = 0; i < count; ++i) {
        // This call is limited by src and not by end, so a set can run into bytes that follow the
        // list. The test below catches that before the set is stored.
        MARLRDP_TRY_ASSIGN(CapabilitySet set, CapabilitySet::decode(src));
        if (src.pos() > end) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                CTX_DA_DECODE, "lengthCombinedCapabilities", "capability sets run past the declared length", src.pos()));
        }
        pdu.capability_sets.push_back(std::move(set));
    }
    // Whatever the declared length covers beyond the counted sets is padding.
    if (src.pos() < end) src.advance(end - src.pos());
    return pdu;
}

// The body checks its own room, so four bytes remain to be checked here. If they are missing, the
// body has already been written when the error returns.
EncodeResult<void> ServerDemandActive::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(pdu.encode(dst));
    MARLRDP_ENSURE_SIZE("ServerDemandActive::encode", dst, 4);
    dst.write_u32(0);  // sessionId
    return {};
}

// One to three bytes behind the body are left on the cursor and not treated as an error.
DecodeResult<ServerDemandActive> ServerDemandActive::decode(ReadCursor& src) {
    MARLRDP_TRY_ASSIGN(DemandActive body, DemandActive::decode(src));
    // The session id is ignored; some servers leave it out.
    if (src.remaining() >= 4) src.advance(4);
    return ServerDemandActive{std::move(body)};
}

// Carries the same body as the server PDU, but its id stands in front and is written from the
// struct.
EncodeResult<void> ClientConfirmActive::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("ClientConfirmActive::encode", dst, 2);
    dst.write_u16(originator_id);
    return pdu.encode(dst);
}

// The originator id is stored as received, with no check of its value. Bytes behind the body stay
// on the cursor for the caller.
DecodeResult<ClientConfirmActive> ClientConfirmActive::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("ClientConfirmActive::decode", src, 2);
    ClientConfirmActive out;
    out.originator_id = src.read_u16();
    MARLRDP_TRY_ASSIGN(out.pdu, DemandActive::decode(src));
    return out;
}

}  // namespace marlrdp_pdu::rdp::capability_sets
