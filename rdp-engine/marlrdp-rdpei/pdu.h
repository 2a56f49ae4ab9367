// The messages of the multi-touch and pen input channel "Microsoft::Windows::RDS::Input"
// (MS-RDPEI 2.2.3), and `RdpeiPdu`, the one message type both channel processors speak.
//
//   marlrdp_core::ReadCursor src(payload);
//   auto pdu = RdpeiPdu::decode(src);                  // consumes exactly one pduLength
//   TouchEventPdu touch{encode_time, {TouchFrame{0, {contact}}}};
//   auto bytes = marlrdp_core::encode_vec(RdpeiPdu{std::move(touch)});
//
// Event ids, versions and flag values are MS-RDPEI's. In memory the numbers are plain integers;
// their variable-length encodings (pdu/varint.h) are range-checked when a PDU is encoded, and
// every value decodes inside its range. Decoding drops flag bits that have no name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_rdpei::pdu {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

enum class RdpInputEventId : std::uint16_t {
    EVENTID_SC_READY = 0x0001,
    EVENTID_CS_READY = 0x0002,
    EVENTID_TOUCH = 0x0003,
    EVENTID_SUSPEND_INPUT = 0x0004,
    EVENTID_RESUME_INPUT = 0x0005,
    EVENTID_DISMISS_HOVERING_TOUCH_CONTACT = 0x0006,
    EVENTID_PEN = 0x0008,
};
// Any other value: InvalidField "eventId" "unknown RDPINPUT event id".
[[nodiscard]] DecodeResult<RdpInputEventId> event_id_from_u16(std::uint16_t value);

enum class RdpInputProtocolVersion : std::uint32_t {
    V100 = 0x00010000,
    V101 = 0x00010001,
    V200 = 0x00020000,
    V300 = 0x00030000,
};
// Any other value: InvalidField "protocolVersion" "unknown RDPINPUT protocol version".
[[nodiscard]] DecodeResult<RdpInputProtocolVersion> protocol_version_from_u32(std::uint32_t value);
std::string_view to_string(RdpInputProtocolVersion version);  // "V100" ... "V300"

// Flag sets. Each has a name table (below) for its textual forms.
enum class ScReadyFeature : std::uint32_t { MULTIPEN_INJECTION_SUPPORTED = 0x1 };
enum class CsReadyFlag : std::uint32_t {
    SHOW_TOUCH_VISUALS = 0x1,
    DISABLE_TIMESTAMP_INJECTION = 0x2,
    ENABLE_MULTIPEN_INJECTION = 0x4,
};
enum class TouchContactFlag : std::uint32_t {
    DOWN = 0x01,
    UPDATE = 0x02,
    UP = 0x04,
    INRANGE = 0x08,
    INCONTACT = 0x10,
    CANCELED = 0x20,
};
enum class PenContactFlag : std::uint32_t {
    DOWN = 0x01,
    UPDATE = 0x02,
    UP = 0x04,
    INRANGE = 0x08,
    INCONTACT = 0x10,
    CANCELED = 0x20,
};
enum class TouchContactDataFlag : std::uint16_t {
    CONTACTRECT_PRESENT = 0x1,
    ORIENTATION_PRESENT = 0x2,
    PRESSURE_PRESENT = 0x4,
};
enum class PenContactDataFlag : std::uint16_t {
    PENFLAGS_PRESENT = 0x01,
    PRESSURE_PRESENT = 0x02,
    ROTATION_PRESENT = 0x04,
    TILTX_PRESENT = 0x08,
    TILTY_PRESENT = 0x10,
};
enum class PenFlag : std::uint32_t { BARREL_PRESSED = 0x1, ERASER_PRESSED = 0x2, INVERTED = 0x4 };

MARLRDP_BITFLAGS_OPERATORS(ScReadyFeature)
MARLRDP_BITFLAGS_OPERATORS(CsReadyFlag)
MARLRDP_BITFLAGS_OPERATORS(TouchContactFlag)
MARLRDP_BITFLAGS_OPERATORS(PenContactFlag)
MARLRDP_BITFLAGS_OPERATORS(TouchContactDataFlag)
MARLRDP_BITFLAGS_OPERATORS(PenContactDataFlag)
MARLRDP_BITFLAGS_OPERATORS(PenFlag)

using ScReadyFeatures = marlrdp_core::BitFlags<ScReadyFeature>;
using CsReadyFlags = marlrdp_core::BitFlags<CsReadyFlag>;
using TouchContactFlags = marlrdp_core::BitFlags<TouchContactFlag>;
using PenContactFlags = marlrdp_core::BitFlags<PenContactFlag>;
using TouchContactDataFlags = marlrdp_core::BitFlags<TouchContactDataFlag>;
using PenContactDataFlags = marlrdp_core::BitFlags<PenContactDataFlag>;
using PenFlags = marlrdp_core::BitFlags<PenFlag>;

// The named flags of a set, for its textual forms.
template <typename E>
struct FlagName {
    std::string_view name;
    E flag;
};
template <typename E>
struct FlagTable;

#define MARLRDP_RDPEI_FLAG_TABLE(E, TypeName)              \
    template <>                                            \
    struct FlagTable<E> {                                  \
        static constexpr std::string_view TYPE = TypeName; \
        static std::span<const FlagName<E>> names();       \
    };
MARLRDP_RDPEI_FLAG_TABLE(ScReadyFeature, "ScReadyFeatures")
MARLRDP_RDPEI_FLAG_TABLE(CsReadyFlag, "CsReadyFlags")
MARLRDP_RDPEI_FLAG_TABLE(TouchContactFlag, "TouchContactFlags")
MARLRDP_RDPEI_FLAG_TABLE(PenContactFlag, "PenContactFlags")
MARLRDP_RDPEI_FLAG_TABLE(TouchContactDataFlag, "TouchContactDataFlags")
MARLRDP_RDPEI_FLAG_TABLE(PenContactDataFlag, "PenContactDataFlags")
MARLRDP_RDPEI_FLAG_TABLE(PenFlag, "PenFlags")
#undef MARLRDP_RDPEI_FLAG_TABLE

// The flag of that name, if any.
template <typename E>
std::optional<E> flag_from_name(std::string_view name) {
    for (const auto& f : FlagTable<E>::names()) {
        if (f.name == name) return f.flag;
    }
    return std::nullopt;
}
// "CsReadyFlags(SHOW_TOUCH_VISUALS | DISABLE_TIMESTAMP_INJECTION)"; an empty set "CsReadyFlags(0x0)".
template <typename E>
std::string debug_string(marlrdp_core::BitFlags<E> flags);
// "SHOW_TOUCH_VISUALS | 0x80": the names, then any unnamed bits as one hexadecimal literal.
template <typename E>
std::string display_string(marlrdp_core::BitFlags<E> flags);
// The display form back; none for an unknown name or a malformed literal.
template <typename E>
std::optional<marlrdp_core::BitFlags<E>> parse_flags(std::string_view text);

// Touch contact states MS-RDPEI allows (3.1.1.1): UPDATE|INRANGE, UP|INRANGE,
// DOWN|INRANGE|INCONTACT, UPDATE|INRANGE|INCONTACT, and UPDATE or UP with or without CANCELED.
// The touch form refuses any other bit; the pen form judges only the six defined bits.
bool is_legal(TouchContactFlags flags);
bool is_legal(PenContactFlags flags);

struct RdpInputHeader {
    static constexpr std::size_t SIZE = 6;
    RdpInputEventId event_id = RdpInputEventId::EVENTID_SC_READY;
    std::uint32_t pdu_length = SIZE;

    [[nodiscard]] static DecodeResult<RdpInputHeader> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "RdpInputHeader"; }
    std::size_t size() const { return SIZE; }
    bool operator==(const RdpInputHeader&) const = default;
};

// EVENTID_SC_READY (server to client).
struct ScReadyPdu {
    RdpInputProtocolVersion protocol_version = RdpInputProtocolVersion::V300;
    std::optional<ScReadyFeatures> supported_features;

    [[nodiscard]] static DecodeResult<ScReadyPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "ScReadyPdu"; }
    std::size_t size() const { return supported_features ? 14 : 10; }
    bool operator==(const ScReadyPdu&) const = default;
};

// EVENTID_CS_READY (client to server).
struct CsReadyPdu {
    CsReadyFlags flags;
    RdpInputProtocolVersion protocol_version = RdpInputProtocolVersion::V300;
    std::uint16_t max_touch_contacts = 0;

    [[nodiscard]] static DecodeResult<CsReadyPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "CsReadyPdu"; }
    std::size_t size() const { return 16; }
    bool operator==(const CsReadyPdu&) const = default;
};

// EVENTID_SUSPEND_INPUT or EVENTID_RESUME_INPUT: the header alone.
struct HeaderOnlyPdu {
    RdpInputEventId event_id = RdpInputEventId::EVENTID_SUSPEND_INPUT;

    [[nodiscard]] static DecodeResult<HeaderOnlyPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "HeaderOnlyPdu"; }
    std::size_t size() const { return RdpInputHeader::SIZE; }
    bool operator==(const HeaderOnlyPdu&) const = default;
};

// EVENTID_DISMISS_HOVERING_TOUCH_CONTACT (client to server).
struct DismissHoveringTouchContactPdu {
    std::uint8_t contact_id = 0;

    [[nodiscard]] static DecodeResult<DismissHoveringTouchContactPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DismissHoveringTouchContactPdu"; }
    std::size_t size() const { return 7; }
    bool operator==(const DismissHoveringTouchContactPdu&) const = default;
};

// RDPINPUT_TOUCH_CONTACT. The optional fields are written exactly when fields_present names them.
struct TouchContact {
    std::uint8_t contact_id = 0;
    TouchContactDataFlags fields_present;
    std::int32_t x = 0;
    std::int32_t y = 0;
    TouchContactFlags contact_flags;
    std::optional<std::int16_t> contact_rect_left;
    std::optional<std::int16_t> contact_rect_top;
    std::optional<std::int16_t> contact_rect_right;
    std::optional<std::int16_t> contact_rect_bottom;
    std::optional<std::uint32_t> orientation;
    std::optional<std::uint32_t> pressure;

    [[nodiscard]] static DecodeResult<TouchContact> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "TouchContact"; }
    std::size_t size() const;
    bool operator==(const TouchContact&) const = default;
};

// RDPINPUT_TOUCH_FRAME.
struct TouchFrame {
    std::uint64_t frame_offset = 0;
    std::vector<TouchContact> contacts;

    [[nodiscard]] static DecodeResult<TouchFrame> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "TouchFrame"; }
    std::size_t size() const;
    bool operator==(const TouchFrame&) const = default;
};

// EVENTID_TOUCH (client to server).
struct TouchEventPdu {
    std::uint32_t encode_time = 0;
    std::vector<TouchFrame> frames;

    [[nodiscard]] static DecodeResult<TouchEventPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "TouchEventPdu"; }
    // The bytes after the header.
    std::size_t payload_size() const;
    std::size_t size() const { return RdpInputHeader::SIZE + payload_size(); }
    bool operator==(const TouchEventPdu&) const = default;
};

// RDPINPUT_PEN_CONTACT.
struct PenContact {
    std::uint8_t device_id = 0;
    PenContactDataFlags fields_present;
    std::int32_t x = 0;
    std::int32_t y = 0;
    PenContactFlags contact_flags;
    std::optional<PenFlags> pen_flags;
    std::optional<std::uint32_t> pressure;
    std::optional<std::uint16_t> rotation;
    std::optional<std::int16_t> tilt_x;
    std::optional<std::int16_t> tilt_y;

    [[nodiscard]] static DecodeResult<PenContact> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "PenContact"; }
    std::size_t size() const;
    bool operator==(const PenContact&) const = default;
};

// RDPINPUT_PEN_FRAME.
struct PenFrame {
    std::uint64_t frame_offset = 0;
    std::vector<PenContact> contacts;

    [[nodiscard]] static DecodeResult<PenFrame> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "PenFrame"; }
    std::size_t size() const;
    bool operator==(const PenFrame&) const = default;
};

// EVENTID_PEN (client to server).
struct PenEventPdu {
    std::uint32_t encode_time = 0;
    std::vector<PenFrame> frames;

    [[nodiscard]] static DecodeResult<PenEventPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "PenEventPdu"; }
    std::size_t payload_size() const;
    std::size_t size() const { return RdpInputHeader::SIZE + payload_size(); }
    bool operator==(const PenEventPdu&) const = default;
};

struct SuspendInput {
    bool operator==(const SuspendInput&) const = default;
};
struct ResumeInput {
    bool operator==(const ResumeInput&) const = default;
};

// One message of the channel; also the DVC message the processors send.
struct RdpeiPdu {
    std::variant<ScReadyPdu, CsReadyPdu, TouchEventPdu, SuspendInput, ResumeInput, DismissHoveringTouchContactPdu,
                 PenEventPdu>
        value;

    // Exactly pduLength bytes: bytes inside it after the PDU's fields are skipped.
    [[nodiscard]] static DecodeResult<RdpeiPdu> decode(ReadCursor& src);
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "RdpeiPdu"; }
    std::size_t size() const;
    bool operator==(const RdpeiPdu&) const = default;
};

}  // namespace marlrdp_rdpei::pdu
