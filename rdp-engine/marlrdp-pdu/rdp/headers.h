// Security headers, the Share Control and Share Data headers and every slow-path data PDU they
// carry (MS-RDPBCGR 2.2.8.1.1), with the MCS-level helpers that read and write them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/geometry.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/capability_sets.h"
#include "marlrdp-pdu/rdp/finalization_messages.h"
#include "marlrdp-pdu/rdp/server_error_info.h"
#include "marlrdp-pdu/rdp/session_info.h"

namespace marlrdp_pdu::rdp::headers {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;
using Bytes = std::span<const std::uint8_t>;

enum class SecurityFlag : std::uint16_t {
    Exchange = 0x0001,
    TransportReq = 0x0002,
    TransportRsp = 0x0004,
    Encrypt = 0x0008,
    ResetSeqno = 0x0010,
    IgnoreSeqno = 0x0020,
    InfoPkt = 0x0040,
    LicensePkt = 0x0080,
    LicenseEncrypt = 0x0200,
    RedirectionPkt = 0x0400,
    SecureChecksum = 0x0800,
    AutodetectReq = 0x1000,
    AutodetectRsp = 0x2000,
    Heartbeat = 0x4000,
    FlagsHiValid = 0x8000,
};
using SecurityFlags = marlrdp_core::BitFlags<SecurityFlag>;
MARLRDP_BITFLAGS_OPERATORS(SecurityFlag)

// TS_SECURITY_HEADER: flags, then flagsHi (written 0, ignored on read).
struct BasicSecurityHeader {
    static constexpr std::size_t SIZE = 4;
    SecurityFlags flags;

    std::string_view name() const { return "BasicSecurityHeader"; }
    std::size_t size() const { return SIZE; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<BasicSecurityHeader> decode(ReadCursor& src);
    bool operator==(const BasicSecurityHeader&) const = default;
};

enum class ShareControlPduType : std::uint8_t {
    DemandActivePdu = 0x1,
    ConfirmActivePdu = 0x3,
    DeactivateAllPdu = 0x6,
    DataPdu = 0x7,
    ServerRedirect = 0xA,
};

enum class ShareDataPduType : std::uint8_t {
    Update = 0x02,
    Control = 0x14,
    Pointer = 0x1B,
    Input = 0x1C,
    Synchronize = 0x1F,
    RefreshRectangle = 0x21,
    PlaySound = 0x22,
    SuppressOutput = 0x23,
    ShutdownRequest = 0x24,
    ShutdownDenied = 0x25,
    SaveSessionInfo = 0x26,
    FontList = 0x27,
    FontMap = 0x28,
    SetKeyboardIndicators = 0x29,
    BitmapCachePersistentList = 0x2B,
    BitmapCacheErrorPdu = 0x2C,
    SetKeyboardImeStatus = 0x2D,
    OffscreenCacheErrorPdu = 0x2E,
    SetErrorInfoPdu = 0x2F,
    DrawNineGridErrorPdu = 0x30,
    DrawGdiPlusErrorPdu = 0x31,
    ArcStatusPdu = 0x32,
    StatusInfoPdu = 0x36,
    MonitorLayoutPdu = 0x37,
    FrameAcknowledgePdu = 0x38,
};

// Bulk compression flags byte of the Share Data header (MS-RDPBCGR 3.1.8.2.1).
struct CompressionFlags {
    static constexpr std::uint8_t TYPE_MASK = 0x0F;
    static constexpr std::uint8_t COMPRESSED = 0x20;
    static constexpr std::uint8_t AT_FRONT = 0x40;
    static constexpr std::uint8_t FLUSHED = 0x80;
};

enum class StreamPriority : std::uint8_t { Undefined = 0, Low = 1, Medium = 2, High = 4 };

// Frame Acknowledge (MS-RDPRFX 2.2.3.1).
struct FrameAcknowledgePdu {
    std::uint32_t frame_id = 0;
    std::string_view name() const { return "FrameAcknowledgePdu"; }
    std::size_t size() const { return 4; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<FrameAcknowledgePdu> decode(ReadCursor& src);
    bool operator==(const FrameAcknowledgePdu&) const = default;
};

// Suppress Output (MS-RDPBCGR 2.2.11.3.1): the rectangle is present exactly when updates are allowed.
struct SuppressOutputPdu {
    std::optional<geometry::InclusiveRectangle> desktop_rect;  // present = ALLOW_DISPLAY_UPDATES
    std::string_view name() const { return "SuppressOutputPdu"; }
    std::size_t size() const { return 4 + (desktop_rect ? 8 : 0); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<SuppressOutputPdu> decode(ReadCursor& src);
    bool operator==(const SuppressOutputPdu&) const = default;
};

// Refresh Rect (MS-RDPBCGR 2.2.11.2.1): 1 to 255 areas.
struct RefreshRectanglePdu {
    std::vector<geometry::InclusiveRectangle> areas_to_refresh;
    std::string_view name() const { return "RefreshRectanglePdu"; }
    std::size_t size() const { return 4 + areas_to_refresh.size() * 8; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<RefreshRectanglePdu> decode(ReadCursor& src);
    bool operator==(const RefreshRectanglePdu&) const = default;
};

// One slow-path data PDU body, by its pduType2. Bodies the engine does not interpret are kept as
// views of the received bytes (written back as they are).
struct ShareDataPdu {
    struct Synchronize { finalization_messages::SynchronizePdu pdu; bool operator==(const Synchronize&) const = default; };
    struct Control { finalization_messages::ControlPdu pdu; bool operator==(const Control&) const = default; };
    struct FontList { finalization_messages::FontPdu pdu; bool operator==(const FontList&) const = default; };
    struct FontMap { finalization_messages::FontPdu pdu; bool operator==(const FontMap&) const = default; };
    struct MonitorLayout { finalization_messages::MonitorLayoutPdu pdu; bool operator==(const MonitorLayout&) const = default; };
    struct SaveSessionInfo { session_info::SaveSessionInfoPdu pdu; bool operator==(const SaveSessionInfo&) const = default; };
    struct FrameAcknowledge { FrameAcknowledgePdu pdu; bool operator==(const FrameAcknowledge&) const = default; };
    struct ServerSetErrorInfo { server_error_info::ServerSetErrorInfoPdu pdu; bool operator==(const ServerSetErrorInfo&) const = default; };
    struct Input { Bytes bytes; bool operator==(const Input& o) const { return eq(bytes, o.bytes); } };
    struct ShutdownRequest { bool operator==(const ShutdownRequest&) const = default; };
    struct ShutdownDenied { bool operator==(const ShutdownDenied&) const = default; };
    struct SuppressOutput { SuppressOutputPdu pdu; bool operator==(const SuppressOutput&) const = default; };
    struct RefreshRectangle { RefreshRectanglePdu pdu; bool operator==(const RefreshRectangle&) const = default; };
    struct Update { Bytes bytes; bool operator==(const Update& o) const { return eq(bytes, o.bytes); } };
    struct Pointer { Bytes bytes; bool operator==(const Pointer& o) const { return eq(bytes, o.bytes); } };
    struct PlaySound { Bytes bytes; bool operator==(const PlaySound& o) const { return eq(bytes, o.bytes); } };
    struct SetKeyboardIndicators { Bytes bytes; bool operator==(const SetKeyboardIndicators& o) const { return eq(bytes, o.bytes); } };
    struct BitmapCachePersistentList { Bytes bytes; bool operator==(const BitmapCachePersistentList& o) const { return eq(bytes, o.bytes); } };
    struct BitmapCacheErrorPdu { Bytes bytes; bool operator==(const BitmapCacheErrorPdu& o) const { return eq(bytes, o.bytes); } };
    struct SetKeyboardImeStatus { Bytes bytes; bool operator==(const SetKeyboardImeStatus& o) const { return eq(bytes, o.bytes); } };
    struct OffscreenCacheErrorPdu { Bytes bytes; bool operator==(const OffscreenCacheErrorPdu& o) const { return eq(bytes, o.bytes); } };
    struct DrawNineGridErrorPdu { Bytes bytes; bool operator==(const DrawNineGridErrorPdu& o) const { return eq(bytes, o.bytes); } };
    struct DrawGdiPusErrorPdu { Bytes bytes; bool operator==(const DrawGdiPusErrorPdu& o) const { return eq(bytes, o.bytes); } };
    struct ArcStatusPdu { Bytes bytes; bool operator==(const ArcStatusPdu& o) const { return eq(bytes, o.bytes); } };
    struct StatusInfoPdu { Bytes bytes; bool operator==(const StatusInfoPdu& o) const { return eq(bytes, o.bytes); } };
    // A body received with PACKET_COMPRESSED, kept undecoded with its pduType2.
    struct Compressed {
        std::uint8_t pdu_type = 0;
        Bytes bytes;
        bool operator==(const Compressed& o) const { return pdu_type == o.pdu_type && eq(bytes, o.bytes); }
    };

    using Variant = std::variant<Synchronize, Control, FontList, FontMap, MonitorLayout, SaveSessionInfo,
                                 FrameAcknowledge, ServerSetErrorInfo, Input, ShutdownRequest, ShutdownDenied,
                                 SuppressOutput, RefreshRectangle, Update, Pointer, PlaySound, SetKeyboardIndicators,
                                 BitmapCachePersistentList, BitmapCacheErrorPdu, SetKeyboardImeStatus,
                                 OffscreenCacheErrorPdu, DrawNineGridErrorPdu, DrawGdiPusErrorPdu, ArcStatusPdu,
                                 StatusInfoPdu, Compressed>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    // pduType2 of the body (for Compressed the type it was received with).
    std::uint8_t pdu_type() const;
    // "Synchronize PDU", "Control PDU", ... (the texts used in error messages).
    std::string_view name() const;
    std::size_t size() const;  // the body only
    EncodeResult<void> encode(WriteCursor& dst) const;
    // Decodes a body of the given pduType2 spanning the whole cursor (an uncompressed body).
    static DecodeResult<ShareDataPdu> decode_with_type(std::uint8_t pdu_type, ReadCursor& src);
    bool operator==(const ShareDataPdu&) const = default;

private:
    static bool eq(Bytes a, Bytes b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }
};

// The Share Data header fields after the share id, and the body.
struct ShareDataHeader {
    ShareDataPdu share_data_pdu;
    StreamPriority stream_priority = StreamPriority::Low;
    std::uint8_t compression_flags = 0;  // CompressionFlags bits (high nibble)
    std::uint8_t compression_type = 0;   // low nibble of compressedType

    std::string_view name() const { return "ShareDataHeader"; }
    std::size_t size() const { return 12 - 4 + share_data_pdu.size(); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    // Reads the header (after the share id) and the body up to the end of the cursor.
    static DecodeResult<ShareDataHeader> decode(ReadCursor& src);
    bool operator==(const ShareDataHeader&) const = default;
};

// Server Deactivate All (after the share id): a source descriptor, usually one zero byte.
struct ServerDeactivateAll {
    std::string_view name() const { return "ServerDeactivateAll"; }
    std::size_t size() const { return 3; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerDeactivateAll> decode(ReadCursor& src);
    bool operator==(const ServerDeactivateAll&) const = default;
};

struct ShareControlPdu {
    using ServerDemandActive = capability_sets::ServerDemandActive;
    using ClientConfirmActive = capability_sets::ClientConfirmActive;
    using Data = ShareDataHeader;
    using ServerDeactivateAll = headers::ServerDeactivateAll;
    using Variant = std::variant<ServerDemandActive, ClientConfirmActive, Data, ServerDeactivateAll>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    ShareControlPduType pdu_type() const;
    std::string_view name() const;
    bool operator==(const ShareControlPdu&) const = default;
};

// TS_SHARECONTROLHEADER with the share id and the PDU it carries.
struct ShareControlHeader {
    static constexpr std::size_t HEADER_SIZE = 6 + 4;  // totalLength, pduType, pduSource, shareId
    ShareControlPdu share_control_pdu;
    std::uint16_t pdu_source = 0;
    std::uint32_t share_id = 0;

    std::string_view name() const { return "ShareControlHeader"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    // Consumes totalLength bytes (all that remain when totalLength is 0, shorter than the header, or
    // runs past the input).
    static DecodeResult<ShareControlHeader> decode(ReadCursor& src);
    bool operator==(const ShareControlHeader&) const = default;
};

// What decode_share_control yields.
struct ShareControlCtx {
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;
    std::uint32_t share_id = 0;
    std::uint16_t pdu_source = 0;
    ShareControlPdu pdu;
};

struct ShareDataCtx {
    std::uint16_t initiator_id = 0;
    std::uint16_t channel_id = 0;
    std::uint32_t share_id = 0;
    std::uint16_t pdu_source = 0;
    ShareDataPdu pdu;
};

// Share Control header and PDU from received user data.
DecodeResult<ShareControlCtx> decode_share_control(std::uint16_t initiator_id, std::uint16_t channel_id,
                                                   std::span<const std::uint8_t> user_data);
// As above; a Share Control PDU that is not a Data PDU is an error.
DecodeResult<ShareDataCtx> decode_share_data(std::uint16_t initiator_id, std::uint16_t channel_id,
                                             std::span<const std::uint8_t> user_data);

// The same from a decoded Send Data Indication.
DecodeResult<ShareControlCtx> decode_share_control(const mcs::SendDataIndicationCtx& ctx);
DecodeResult<ShareDataCtx> decode_share_data(const mcs::SendDataIndicationCtx& ctx);

// Appends TPKT / X.224 Data / MCS Send Data Request {initiator, channel} / Share Control header
// (PDU source = initiator) / the PDU to buf; returns the byte count.
EncodeResult<std::size_t> encode_share_control(std::uint16_t initiator_id, std::uint16_t channel_id,
                                               std::uint32_t share_id, ShareControlPdu pdu, marlrdp_core::WriteBuf& buf);
// As above for a data PDU under a Share Data header (stream priority low, uncompressed).
EncodeResult<std::size_t> encode_share_data(std::uint16_t initiator_id, std::uint16_t channel_id, std::uint32_t share_id,
                                            ShareDataPdu pdu, marlrdp_core::WriteBuf& buf);

// A short text naming the PDU, for error messages: the Share Control PDU's name, for a Data PDU
// its data type, for Set Error Info also the error's description.
std::string describe_unexpected_share_control_pdu(const ShareControlPdu& pdu);

}  // namespace marlrdp_pdu::rdp::headers
