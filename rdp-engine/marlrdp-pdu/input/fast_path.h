// Fast-path input PDU (TS_FP_INPUT_PDU, MS-RDPBCGR 2.2.8.1.2) with 1 to 255 events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-pdu/input/mouse.h"

namespace marlrdp_pdu::input::fast_path {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// These go into the low 5 bits of the event header byte, so a new flag must not exceed 0x10.
struct KeyboardFlags {
    static constexpr std::uint8_t RELEASE = 0x01;
    static constexpr std::uint8_t EXTENDED = 0x02;
    static constexpr std::uint8_t EXTENDED1 = 0x04;
};

// Lock states that SyncEvent carries in its header byte. SCROLL_LOCK and NUM_LOCK together are
// 0x03, which with event code 3 gives the byte 0x63.
struct SynchronizeFlags {
    static constexpr std::uint8_t SCROLL_LOCK = 0x01;
    static constexpr std::uint8_t NUM_LOCK = 0x02;
    static constexpr std::uint8_t CAPS_LOCK = 0x04;
    static constexpr std::uint8_t KANA_LOCK = 0x08;
};

// One input event of any kind. Adding a kind takes a new alternative in value and matching
// branches in size(), encode() and decode().
struct FastPathInputEvent {
    struct KeyboardEvent {
        std::uint8_t flags = 0;  // KeyboardFlags
        std::uint8_t scan_code = 0;
        bool operator==(const KeyboardEvent&) const = default;
    };
    struct UnicodeKeyboardEvent {
        std::uint8_t flags = 0;  // KeyboardFlags::RELEASE
        std::uint16_t unicode_code = 0;
        bool operator==(const UnicodeKeyboardEvent&) const = default;
    };
    // The wheel rotation is kept in the pdu's own field and merged into the flags only on the
    // wire, so the low 9 bits of pdu.flags are overwritten when a wheel flag is set.
    struct MouseEvent {
        MousePdu pdu;
        bool operator==(const MouseEvent&) const = default;
    };
    struct MouseEventEx {
        MouseXPdu pdu;
        bool operator==(const MouseEventEx&) const = default;
    };
    struct MouseEventRel {
        MouseRelPdu pdu;
        bool operator==(const MouseEventRel&) const = default;
    };
    struct QoeEvent {
        std::uint32_t timestamp_ms = 0;
        bool operator==(const QoeEvent&) const = default;
    };
    struct SyncEvent {
        std::uint8_t flags = 0;  // SynchronizeFlags
        bool operator==(const SyncEvent&) const = default;
    };
    // The order of alternatives does not determine the wire code: UnicodeKeyboardEvent has index 1
    // but is sent as code 4. It does decide the default, an all-zero KeyboardEvent.
    std::variant<KeyboardEvent, UnicodeKeyboardEvent, MouseEvent, MouseEventEx, MouseEventRel, QoeEvent, SyncEvent> value;

    std::string_view name() const { return "FastPathInputEvent"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<FastPathInputEvent> decode(ReadCursor& src);
    bool operator==(const FastPathInputEvent&) const = default;
};

// The constructor is private, so a list gets in only through create() or decode(), which both
// enforce 1 to 255 events.
class FastPathInput {
public:
    static constexpr std::size_t MAX_EVENTS = 255;

    // 1 to 255 events, else Other "invalid number of input events".
    static marlrdp_error::Result<FastPathInput, marlrdp_core::EncodeError> create(
        std::vector<FastPathInputEvent> events);

    // Read-only, so callers cannot change the number of events behind the class's back. The
    // reference is valid only while this object lives.
    const std::vector<FastPathInputEvent>& events() const { return events_; }

    std::string_view name() const { return "FastPathInput"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<FastPathInput> decode(ReadCursor& src);
    bool operator==(const FastPathInput&) const = default;

private:
    // Checks nothing itself: the caller must have established the event count first.
    explicit FastPathInput(std::vector<FastPathInputEvent> events) : events_(std::move(events)) {}
    std::vector<FastPathInputEvent> events_;
};

}  // namespace marlrdp_pdu::input::fast_path
