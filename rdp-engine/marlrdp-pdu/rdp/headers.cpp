/*
 * Turns Share Control and Share Data messages into bytes and back. On receive,
 * decode_share_control bounds the body by totalLength and picks a decoder from the low four bits
 * of pduType; a data PDU then goes through ShareDataHeader::decode, which either keeps a
 * compressed body raw or hands it to ShareDataPdu::decode_with_type. On send, the encode_share_*
 * helpers wrap the body in the same layers and pass the result to the MCS encoder. Length fields
 * are written before the bodies they describe, so size() and encode() of a body must agree.
 * Uninterpreted bodies are spans, so the received buffer must outlive the decoded result.
 */
#include "marlrdp-pdu/rdp/headers.h"

#include <limits>
#include <type_traits>

namespace marlrdp_pdu::rdp::headers {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// ---- BasicSecurityHeader ----

EncodeResult<void> BasicSecurityHeader::encode(WriteCursor& dst) const {
    // One check for all 4 bytes covers both writes below, so a short buffer is refused before the
    // flags go out.
    MARLRDP_ENSURE_SIZE("BasicSecurityHeader::encode", dst, SIZE);
    dst.write_u16(flags.bits());
    dst.write_u16(0);  // flagsHi
    return {};
}

// Takes the flags as they come, without testing for combinations, and steps over the upper half so
// that the cursor ends at the data behind the header.
DecodeResult<BasicSecurityHeader> BasicSecurityHeader::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("BasicSecurityHeader::decode", src, SIZE);
    BasicSecurityHeader h;
    h.flags = SecurityFlags::from_bits(src.read_u16());
    src.advance(2);
    return h;
}

// ---- small bodies ----

EncodeResult<void> FrameAcknowledgePdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("FrameAcknowledgePdu::encode", dst, 4);
    dst.write_u32(frame_id);
    return {};
}

DecodeResult<FrameAcknowledgePdu> FrameAcknowledgePdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("FrameAcknowledgePdu::decode", src, 4);
    return FrameAcknowledgePdu{src.read_u32()};
}

// The first byte doubles as the presence marker for the rectangle: size() is 12 with one and 4
// without, and decode relies on the same link.
EncodeResult<void> SuppressOutputPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("SuppressOutputPdu::encode", dst, size());
    dst.write_u8(desktop_rect ? 1 : 0);
    // Three padding bytes bring the fixed part to 4 bytes; decode skips them without looking at
    // their values.
    dst.write_u8(0);
    dst.write_u16(0);
    if (desktop_rect) MARLRDP_TRY_VOID(desktop_rect->encode(dst));
    return {};
}

// Accepts 0 (no rectangle follows) and 1 (a rectangle follows). Another value is an error, because
// it would leave open whether the next 8 bytes belong to this PDU.
DecodeResult<SuppressOutputPdu> SuppressOutputPdu::decode(ReadCursor& src) {
    // Covers the fixed part only, since whether a rectangle follows is not known until the first
    // byte has been read.
    MARLRDP_ENSURE_SIZE("SuppressOutputPdu::decode", src, 4);
    const std::uint8_t allow = src.read_u8();
    src.advance(3);
    SuppressOutputPdu pdu;
    if (allow == 1) {
        MARLRDP_TRY_ASSIGN(pdu.desktop_rect, geometry::InclusiveRectangle::decode(src));
    } else if (allow != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>("SuppressOutputPdu::decode", "allowDisplayUpdates",
                                                                        "invalid value", src.pos()));
    }
    return pdu;
}

EncodeResult<void> RefreshRectanglePdu::encode(WriteCursor& dst) const {
    // The count travels in one byte, so the range is tested before the cast below: 256 areas would
    // otherwise be written as a count of 0 with 256 rectangles behind it.
    if (areas_to_refresh.empty() || areas_to_refresh.size() > 0xFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>("RefreshRectanglePdu::encode", "numberOfAreas",
                                                                        "must be 1 to 255", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE("RefreshRectanglePdu::encode", dst, size());
    dst.write_u8(static_cast<std::uint8_t>(areas_to_refresh.size()));
    dst.write_u8(0);
    dst.write_u16(0);
    for (const auto& r : areas_to_refresh) MARLRDP_TRY_VOID(r.encode(dst));
    return {};
}

// Reads the count, then that many rectangles in wire order. Unlike encode, it accepts a count of 0
// and yields an empty list, so such a value cannot be encoded again.
DecodeResult<RefreshRectanglePdu> RefreshRectanglePdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("RefreshRectanglePdu::decode", src, 4);
    const std::uint8_t n = src.read_u8();
    src.advance(3);
    // Checks the whole list at once, so a count larger than the input can back fails before the
    // vector grows. With n = 3 this asks for 24 bytes, and at most for 255 * 8 = 2040.
    MARLRDP_ENSURE_SIZE("RefreshRectanglePdu::decode", src, std::size_t{n} * 8);
    RefreshRectanglePdu pdu;
    for (std::uint8_t i = 0; i < n; ++i) {
        MARLRDP_TRY_ASSIGN(auto r, geometry::InclusiveRectangle::decode(src));
        pdu.areas_to_refresh.push_back(r);
    }
    return pdu;
}

// ---- ShareDataPdu ----

namespace {

// These two concepts sort the variant's alternatives by member name: raw bodies have `bytes`,
// parsed ones have `pdu`, and the two shutdown messages have neither. A new alternative must
// follow this naming, or size() and encode() will treat it as empty.
template <typename T>
concept HasBytes = requires(const T& t) { t.bytes; };
template <typename T>
concept HasPdu = requires(const T& t) { t.pdu; };

// Maps an alternative to its pduType2 at compile time; this is the inverse of the switch in
// decode_with_type, so both need the same entry when a type is added. The P:: prefix matters
// because many enumerators share their name with a struct. Compressed has no branch here, since
// its type is known only at run time.
template <typename T>
constexpr std::uint8_t type_of() {
    using P = ShareDataPdu;
    using enum ShareDataPduType;
    ShareDataPduType t{};
    if constexpr (std::is_same_v<T, P::Synchronize>) t = Synchronize;
    else if constexpr (std::is_same_v<T, P::Control>) t = Control;
    else if constexpr (std::is_same_v<T, P::FontList>) t = FontList;
    else if constexpr (std::is_same_v<T, P::FontMap>) t = FontMap;
    else if constexpr (std::is_same_v<T, P::MonitorLayout>) t = MonitorLayoutPdu;
    else if constexpr (std::is_same_v<T, P::SaveSessionInfo>) t = SaveSessionInfo;
    else if constexpr (std::is_same_v<T, P::FrameAcknowledge>) t = FrameAcknowledgePdu;
    else if constexpr (std::is_same_v<T, P::ServerSetErrorInfo>) t = SetErrorInfoPdu;
    else if constexpr (std::is_same_v<T, P::Input>) t = Input;
    else if constexpr (std::is_same_v<T, P::ShutdownRequest>) t = ShutdownRequest;
    else if constexpr (std::is_same_v<T, P::ShutdownDenied>) t = ShutdownDenied;
    else if constexpr (std::is_same_v<T, P::SuppressOutput>) t = SuppressOutput;
    else if constexpr (std::is_same_v<T, P::RefreshRectangle>) t = RefreshRectangle;
    else if constexpr (std::is_same_v<T, P::Update>) t = Update;
    else if constexpr (std::is_same_v<T, P::Pointer>) t = Pointer;
    else if constexpr (std::is_same_v<T, P::PlaySound>) t = PlaySound;
    else if constexpr (std::is_same_v<T, P::SetKeyboardIndicators>) t = SetKeyboardIndicators;
    else if constexpr (std::is_same_v<T, P::BitmapCachePersistentList>) t = BitmapCachePersistentList;
    else if constexpr (std::is_same_v<T, P::BitmapCacheErrorPdu>) t = BitmapCacheErrorPdu;
    else if constexpr (std::is_same_v<T, P::SetKeyboardImeStatus>) t = SetKeyboardImeStatus;
    else if constexpr (std::is_same_v<T, P::OffscreenCacheErrorPdu>) t = OffscreenCacheErrorPdu;
    else if constexpr (std::is_same_v<T, P::DrawNineGridErrorPdu>) t = DrawNineGridErrorPdu;
    else if constexpr (std::is_same_v<T, P::DrawGdiPusErrorPdu>) t = DrawGdiPlusErrorPdu;
    else if constexpr (std::is_same_v<T, P::ArcStatusPdu>) t = ArcStatusPdu;
    else if constexpr (std::is_same_v<T, P::StatusInfoPdu>) t = StatusInfoPdu;
    else static_assert(sizeof(T) == 0);
    return static_cast<std::uint8_t>(t);
}

// Same chain as type_of but with a branch for Compressed too. The final static_assert depends on
// T, so it fires only when an alternative without a text is instantiated. The returned views point
// at string literals and stay valid for the whole run.
template <typename T>
constexpr std::string_view name_of() {
    using P = ShareDataPdu;
    if constexpr (std::is_same_v<T, P::Synchronize>) return "Synchronize PDU";
    else if constexpr (std::is_same_v<T, P::Control>) return "Control PDU";
    else if constexpr (std::is_same_v<T, P::FontList>) return "FontList PDU";
    else if constexpr (std::is_same_v<T, P::FontMap>) return "Font Map PDU";
    else if constexpr (std::is_same_v<T, P::MonitorLayout>) return "Monitor Layout PDU";
    else if constexpr (std::is_same_v<T, P::SaveSessionInfo>) return "Save session info PDU";
    else if constexpr (std::is_same_v<T, P::FrameAcknowledge>) return "Frame Acknowledge PDU";
    else if constexpr (std::is_same_v<T, P::ServerSetErrorInfo>) return "Server Set Error Info PDU";
    else if constexpr (std::is_same_v<T, P::Input>) return "Server Input PDU";
    else if constexpr (std::is_same_v<T, P::ShutdownRequest>) return "Shutdown Request PDU";
    else if constexpr (std::is_same_v<T, P::ShutdownDenied>) return "Shutdown Denied PDU";
    else if constexpr (std::is_same_v<T, P::SuppressOutput>) return "Suppress Output PDU";
    else if constexpr (std::is_same_v<T, P::RefreshRectangle>) return "Refresh Rectangle PDU";
    else if constexpr (std::is_same_v<T, P::Update>) return "Update PDU";
    else if constexpr (std::is_same_v<T, P::Pointer>) return "Pointer PDU";
    else if constexpr (std::is_same_v<T, P::PlaySound>) return "Play Sound PDU";
    else if constexpr (std::is_same_v<T, P::SetKeyboardIndicators>) return "Set Keyboard Indicators PDU";
    else if constexpr (std::is_same_v<T, P::BitmapCachePersistentList>) return "Bitmap Cache Persistent List PDU";
    else if constexpr (std::is_same_v<T, P::BitmapCacheErrorPdu>) return "Bitmap Cache Error PDU";
    else if constexpr (std::is_same_v<T, P::SetKeyboardImeStatus>) return "Set Keyboard IME Status PDU";
    else if constexpr (std::is_same_v<T, P::OffscreenCacheErrorPdu>) return "Offscreen Cache Error PDU";
    else if constexpr (std::is_same_v<T, P::DrawNineGridErrorPdu>) return "Draw Nine Grid Error PDU";
    else if constexpr (std::is_same_v<T, P::DrawGdiPusErrorPdu>) return "Draw GDI PUS Error PDU";
    else if constexpr (std::is_same_v<T, P::ArcStatusPdu>) return "Auto-Reconnect Status PDU";
    else if constexpr (std::is_same_v<T, P::StatusInfoPdu>) return "Status Info PDU";
    else if constexpr (std::is_same_v<T, P::Compressed>) return "Compressed Share Data PDU";
    else static_assert(sizeof(T) == 0);
}

}  // namespace

// Compressed must be split off with if constexpr: a plain if would still instantiate
// type_of<Compressed>() and hit its static_assert.
std::uint8_t ShareDataPdu::pdu_type() const {
    return std::visit(
        [](const auto& v) -> std::uint8_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Compressed>) return v.pdu_type;
            else return type_of<T>();
        },
        value);
}

std::string_view ShareDataPdu::name() const {
    return std::visit([](const auto& v) { return name_of<std::decay_t<decltype(v)>>(); }, value);
}

// The enclosing headers compute their length fields from this value, so each branch has to match
// what encode writes for the same alternative. SaveSessionInfo also has a `pdu` member and is
// therefore tested before HasPdu; its 0 is a placeholder, as encode refuses that alternative.
std::size_t ShareDataPdu::size() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (HasBytes<T>) return v.bytes.size();
            else if constexpr (std::is_same_v<T, SaveSessionInfo>) return 0;  // received only
            else if constexpr (HasPdu<T>) return v.pdu.size();
            else return 0;
        },
        value);
}

// Follows the same branch order as size(). Raw bodies, Compressed included, are copied out
// unchanged, parsed ones encode themselves, and the shutdown messages succeed without writing
// anything.
EncodeResult<void> ShareDataPdu::encode(WriteCursor& dst) const {
    return std::visit(
        [&dst](const auto& v) -> EncodeResult<void> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (HasBytes<T>) {
                MARLRDP_ENSURE_SIZE("ShareDataPdu::encode", dst, v.bytes.size());
                dst.write_slice(v.bytes);
                return {};
            } else if constexpr (std::is_same_v<T, SaveSessionInfo>) {
                return std::unexpected(marlrdp_core::other<EncodeError>("ShareDataPdu::encode",
                                                                        "Save Session Info is only received"));
            } else if constexpr (HasPdu<T>) {
                return v.pdu.encode(dst);
            } else {
                return {};
            }
        },
        value);
}

// Parsed types read what they need from the cursor, and bytes they leave over are not reported
// here. Raw types take everything up to the end, which is why the caller must pass a cursor that
// already stops at the end of the body.
DecodeResult<ShareDataPdu> ShareDataPdu::decode_with_type(std::uint8_t pdu_type, ReadCursor& src) {
    using enum ShareDataPduType;
    // Called only inside the raw cases, because it uses up the cursor. The result is a view, not a
    // copy.
    const auto rest = [&src]() { return src.read_remaining(); };
    // Casting an arbitrary byte is well defined because the enum has a fixed underlying type.
    // There is no default label: an unknown value matches no case and reaches the error after the
    // switch.
    switch (static_cast<ShareDataPduType>(pdu_type)) {
        case Synchronize: {
            MARLRDP_TRY_ASSIGN(auto p, finalization_messages::SynchronizePdu::decode(src));
            // The ShareDataPdu:: qualifier is required, since `using enum` makes the bare name
            // mean the enumerator within this function.
            return ShareDataPdu{ShareDataPdu::Synchronize{p}};
        }
        case Control: {
            MARLRDP_TRY_ASSIGN(auto p, finalization_messages::ControlPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::Control{p}};
        }
        case FontList: {
            MARLRDP_TRY_ASSIGN(auto p, finalization_messages::FontPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::FontList{p}};
        }
        case FontMap: {
            MARLRDP_TRY_ASSIGN(auto p, finalization_messages::FontPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::FontMap{p}};
        }
        case MonitorLayoutPdu: {
            MARLRDP_TRY_ASSIGN(auto p, finalization_messages::MonitorLayoutPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::MonitorLayout{std::move(p)}};
        }
        case SaveSessionInfo: {
            MARLRDP_TRY_ASSIGN(auto p, session_info::SaveSessionInfoPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::SaveSessionInfo{std::move(p)}};
        }
        case FrameAcknowledgePdu: {
            MARLRDP_TRY_ASSIGN(auto p, headers::FrameAcknowledgePdu::decode(src));
            return ShareDataPdu{ShareDataPdu::FrameAcknowledge{p}};
        }
        case SetErrorInfoPdu: {
            MARLRDP_TRY_ASSIGN(auto p, server_error_info::ServerSetErrorInfoPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::ServerSetErrorInfo{p}};
        }
        case Input: return ShareDataPdu{ShareDataPdu::Input{rest()}};
        // The shutdown messages have no body, so the cursor is left untouched.
        case ShutdownRequest: return ShareDataPdu{ShareDataPdu::ShutdownRequest{}};
        case ShutdownDenied: return ShareDataPdu{ShareDataPdu::ShutdownDenied{}};
        case SuppressOutput: {
            MARLRDP_TRY_ASSIGN(auto p, SuppressOutputPdu::decode(src));
            return ShareDataPdu{ShareDataPdu::SuppressOutput{p}};
        }
        case RefreshRectangle: {
            MARLRDP_TRY_ASSIGN(auto p, RefreshRectanglePdu::decode(src));
            return ShareDataPdu{ShareDataPdu::RefreshRectangle{std::move(p)}};
        }
        case Update: return ShareDataPdu{ShareDataPdu::Update{rest()}};
        case Pointer: return ShareDataPdu{ShareDataPdu::Pointer{rest()}};
        case PlaySound: return ShareDataPdu{ShareDataPdu::PlaySound{rest()}};
        case SetKeyboardIndicators: return ShareDataPdu{ShareDataPdu::SetKeyboardIndicators{rest()}};
        case BitmapCachePersistentList: return ShareDataPdu{ShareDataPdu::BitmapCachePersistentList{rest()}};
        case BitmapCacheErrorPdu: return ShareDataPdu{ShareDataPdu::BitmapCacheErrorPdu{rest()}};
        case SetKeyboardImeStatus: return ShareDataPdu{ShareDataPdu::SetKeyboardImeStatus{rest()}};
        case OffscreenCacheErrorPdu: return ShareDataPdu{ShareDataPdu::OffscreenCacheErrorPdu{rest()}};
        case DrawNineGridErrorPdu: return ShareDataPdu{ShareDataPdu::DrawNineGridErrorPdu{rest()}};
        case DrawGdiPlusErrorPdu: return ShareDataPdu{ShareDataPdu::DrawGdiPusErrorPdu{rest()}};
        case ArcStatusPdu: return ShareDataPdu{ShareDataPdu::ArcStatusPdu{rest()}};
        case StatusInfoPdu: return ShareDataPdu{ShareDataPdu::StatusInfoPdu{rest()}};
    }
    return std::unexpected(marlrdp_core::unsupported_value<DecodeError>("ShareDataPdu::decode_with_type", "pduType2",
                                                                         std::to_string(pdu_type), src.pos()));
}

// ---- ShareDataHeader ----

EncodeResult<void> ShareDataHeader::encode(WriteCursor& dst) const {
    const std::size_t body = share_data_pdu.size();
    // uncompressedLength has 16 bits and counts 4 header bytes plus the body, so the largest body
    // that passes is 65531 bytes. Under a Share Control header the tighter limit on its
    // totalLength applies as well.
    if (body + 4 > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>("ShareDataHeader::encode", "uncompressedLength",
                                                                        "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE("ShareDataHeader::encode", dst, 8);
    dst.write_u8(0);  // pad1
    dst.write_u8(static_cast<std::uint8_t>(stream_priority));
    // The 4 stands for the header bytes from the type byte onward: type, compression byte and the
    // 2-byte compressedLength. A Frame Acknowledge body of 4 bytes gives 8 here.
    dst.write_u16(static_cast<std::uint16_t>(body + 4));
    dst.write_u8(share_data_pdu.pdu_type());
    // Each field is masked to its own nibble, so a stray bit in one cannot spill into the other;
    // decode splits the byte the same way.
    dst.write_u8(static_cast<std::uint8_t>((compression_flags & 0xF0) | (compression_type & 0x0F)));
    dst.write_u16(0);  // compressedLength
    return share_data_pdu.encode(dst);
}

// Expects a cursor limited to this one PDU, because the body is taken to be everything after the 8
// header bytes.
DecodeResult<ShareDataHeader> ShareDataHeader::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("ShareDataHeader::decode", src, 8);
    ShareDataHeader h;
    src.advance(1);  // pad1
    // The byte is stored without a range check, so stream_priority can hold a value that matches
    // no enumerator.
    h.stream_priority = static_cast<StreamPriority>(src.read_u8());
    src.advance(2);  // uncompressedLength: the bounds come from totalLength
    const std::uint8_t pdu_type = src.read_u8();
    const std::uint8_t compressed_type = src.read_u8();
    src.advance(2);  // compressedLength
    h.compression_flags = compressed_type & 0xF0;
    h.compression_type = compressed_type & 0x0F;
    // Tested before any decoding, because compressed bytes do not have the layout that the type
    // implies. For a compression byte of 0x21 the flags are 0x20 and the type is 1, so the body is
    // kept as Compressed together with its pduType2.
    if (h.compression_flags & CompressionFlags::COMPRESSED) {
        h.share_data_pdu = ShareDataPdu{ShareDataPdu::Compressed{pdu_type, src.read_remaining()}};
        return h;
    }
    ReadCursor body(src.read_remaining());
    MARLRDP_TRY_ASSIGN(h.share_data_pdu, ShareDataPdu::decode_with_type(pdu_type, body));
    return h;
}

// ---- ServerDeactivateAll ----

EncodeResult<void> ServerDeactivateAll::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("ServerDeactivateAll::encode", dst, 3);
    dst.write_u16(1);
    dst.write_u8(0);
    return {};
}

// Has no failing path: the struct holds no data, so the descriptor is only skipped.
DecodeResult<ServerDeactivateAll> ServerDeactivateAll::decode(ReadCursor& src) {
    // lengthSourceDescriptor and sourceDescriptor; tolerated when missing or short.
    if (src.remaining() >= 2) {
        const std::uint16_t len = src.read_u16();
        // The skip is capped at what is left. A stated length of 5 with 1 byte remaining advances
        // by 1 instead of running past the end.
        src.advance(len <= src.remaining() ? len : src.remaining());
    } else {
        src.advance(src.remaining());
    }
    return ServerDeactivateAll{};
}

// ---- ShareControlPdu / ShareControlHeader ----

ShareControlPduType ShareControlPdu::pdu_type() const {
    switch (value.index()) {
        case 0: return ShareControlPduType::DemandActivePdu;
        case 1: return ShareControlPduType::ConfirmActivePdu;
        case 2: return ShareControlPduType::DataPdu;
        default: return ShareControlPduType::DeactivateAllPdu;
    }
}

std::string_view ShareControlPdu::name() const {
    switch (value.index()) {
        case 0: return "Server Demand Active PDU";
        case 1: return "Client Confirm Active PDU";
        case 2: return "Data PDU";
        default: return "Server Deactivate All PDU";
    }
}

// Counts the 10 header bytes as well, since totalLength covers the whole PDU. For a Frame
// Acknowledge it is 10 + 8 + 4 = 22.
std::size_t ShareControlHeader::size() const {
    return HEADER_SIZE + std::visit([](const auto& p) { return p.size(); }, share_control_pdu.value);
}

// Computes the total first because it leads the header. The size check covers the header alone and
// the body does its own, so a failure there leaves the header bytes in dst.
EncodeResult<void> ShareControlHeader::encode(WriteCursor& dst) const {
    const std::size_t total = size();
    // Stricter than the 16-bit field: totals above 32767 are refused, which keeps the top bit of
    // totalLength clear.
    if (total > 0x7FFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>("ShareControlHeader::encode", "totalLength",
                                                                        "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE("ShareControlHeader::encode", dst, HEADER_SIZE);
    dst.write_u16(static_cast<std::uint16_t>(total));
    // The type occupies the low nibble and 0x0010 is set above it, so a data PDU (0x7) goes out as
    // 0x0017. Decode masks with 0x000F and does not check the upper bits.
    dst.write_u16(static_cast<std::uint16_t>(0x0010 | static_cast<std::uint16_t>(share_control_pdu.pdu_type())));
    dst.write_u16(pdu_source);
    dst.write_u32(share_id);
    return std::visit([&dst](const auto& p) { return p.encode(dst); }, share_control_pdu.value);
}

DecodeResult<ShareControlHeader> ShareControlHeader::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ShareControlHeader::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, HEADER_SIZE);
    const std::size_t start = src.pos();
    // Taken before the first read, because totalLength counts the header's own bytes and must be
    // compared with the input from the same starting point.
    const std::size_t available = src.remaining();
    const std::uint16_t total = src.read_u16();
    const std::uint16_t pdu_type = src.read_u16();
    ShareControlHeader h;
    h.pdu_source = src.read_u16();
    h.share_id = src.read_u32();
    // Both outcomes are at least HEADER_SIZE, thanks to the size check above, so the subtraction
    // below cannot wrap. With 40 bytes available, a total of 18 gives an 8-byte body and leaves 22
    // bytes in src, while a total of 0 gives a 30-byte body.
    const std::size_t len = (total >= HEADER_SIZE && total <= available) ? total : available;
    ReadCursor body(src.read_slice(len - HEADER_SIZE));
    (void)start;
    // The case values are those of ShareControlPduType. ServerRedirect (0xA) has no alternative in
    // the variant and ends in the unsupported-value error like an unknown type.
    switch (pdu_type & 0x000F) {
        case 0x1: {
            MARLRDP_TRY_ASSIGN(auto p, capability_sets::ServerDemandActive::decode(body));
            h.share_control_pdu.value = std::move(p);
            break;
        }
        case 0x3: {
            MARLRDP_TRY_ASSIGN(auto p, capability_sets::ClientConfirmActive::decode(body));
            h.share_control_pdu.value = std::move(p);
            break;
        }
        case 0x6: {
            MARLRDP_TRY_ASSIGN(auto p, ServerDeactivateAll::decode(body));
            h.share_control_pdu.value = p;
            break;
        }
        case 0x7: {
            MARLRDP_TRY_ASSIGN(auto p, ShareDataHeader::decode(body));
            h.share_control_pdu.value = std::move(p);
            break;
        }
        default:
            return std::unexpected(marlrdp_core::unsupported_value<DecodeError>(CTX, "pduType",
                                                                                 std::to_string(pdu_type & 0x000F), src.pos()));
    }
    return h;
}

// The channel and initiator ids are not checked against anything; they are passed through so that
// the caller can see where the PDU came from. Bytes after the first PDU in user_data are not
// examined.
DecodeResult<ShareControlCtx> decode_share_control(std::uint16_t initiator_id, std::uint16_t channel_id,
                                                   std::span<const std::uint8_t> user_data) {
    ReadCursor src(user_data);
    MARLRDP_TRY_ASSIGN(ShareControlHeader h, ShareControlHeader::decode(src));
    return ShareControlCtx{initiator_id, channel_id, h.share_id, h.pdu_source, std::move(h.share_control_pdu)};
}

// Keeps just the body of the Share Data header. A caller that needs the stream priority or the
// compression fields has to use decode_share_control instead.
DecodeResult<ShareDataCtx> decode_share_data(std::uint16_t initiator_id, std::uint16_t channel_id,
                                             std::span<const std::uint8_t> user_data) {
    MARLRDP_TRY_ASSIGN(ShareControlCtx ctx, decode_share_control(initiator_id, channel_id, user_data));
    // Uses std::get_if directly because the get_if member returns a const pointer, from which the
    // body below could not be moved.
    auto* data = std::get_if<ShareDataHeader>(&ctx.pdu.value);
    if (!data) {
        // There is no cursor at this level, so the error carries no offset.
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>("decode_share_data", "pduType",
                                                                        "not a Share Data PDU", std::nullopt));
    }
    return ShareDataCtx{ctx.initiator_id, ctx.channel_id, ctx.share_id, ctx.pdu_source, std::move(data->share_data_pdu)};
}

// The result may hold views into ctx.user_data, so the bytes behind it must stay alive, though ctx
// itself need not.
DecodeResult<ShareControlCtx> decode_share_control(const mcs::SendDataIndicationCtx& ctx) {
    return decode_share_control(ctx.initiator_id, ctx.channel_id, ctx.user_data);
}

DecodeResult<ShareDataCtx> decode_share_data(const mcs::SendDataIndicationCtx& ctx) {
    return decode_share_data(ctx.initiator_id, ctx.channel_id, ctx.user_data);
}

EncodeResult<std::size_t> encode_share_control(std::uint16_t initiator_id, std::uint16_t channel_id,
                                               std::uint32_t share_id, ShareControlPdu pdu, marlrdp_core::WriteBuf& buf) {
    // Filled by position: PDU, pdu_source, share_id. The initiator id thus serves twice, as the
    // PDU source here and as the MCS initiator in the call below.
    const ShareControlHeader header{std::move(pdu), initiator_id, share_id};
    return mcs::encode_send_data_request(initiator_id, channel_id, header, buf);
}

EncodeResult<std::size_t> encode_share_data(std::uint16_t initiator_id, std::uint16_t channel_id, std::uint32_t share_id,
                                            ShareDataPdu pdu, marlrdp_core::WriteBuf& buf) {
    // The two zeros are the compression flags and type, so the receiver is told that the body is
    // plain. The object is not const so that it can be moved into the Share Control PDU.
    ShareDataHeader data{std::move(pdu), StreamPriority::Low, 0, 0};
    return encode_share_control(initiator_id, channel_id, share_id, ShareControlPdu{std::move(data)}, buf);
}

// For a data PDU carrying Set Error Info the result has the form "Data PDU (Server Set Error Info
// PDU: description)"; other data PDUs stop after the name, and non-data PDUs give the bare name.
std::string describe_unexpected_share_control_pdu(const ShareControlPdu& pdu) {
    const auto* data = pdu.get_if<ShareDataHeader>();
    if (!data) return std::string(pdu.name());
    std::string out = "Data PDU (";
    out += data->share_data_pdu.name();
    if (const auto* e = data->share_data_pdu.get_if<ShareDataPdu::ServerSetErrorInfo>()) {
        out += ": ";
        out += e->pdu.error_info.description();
    }
    out += ")";
    return out;
}

}  // namespace marlrdp_pdu::rdp::headers
