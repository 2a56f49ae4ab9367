/*
 * Translates keyboard, mouse, timestamp and synchronize events between a variant and wire bytes,
 * and packs lists of them into one PDU. An event starts with a byte holding its code in the top 3
 * bits and its flags in the low 5; the body layout depends on the code. The PDU puts a header, a
 * length of one or two bytes and, above 15 events, a count byte in front of the events. The size()
 * methods feed both the buffer checks and the written length, so a change to what an event writes
 * must be made in its size() too.
 */
#include "marlrdp-pdu/input/fast_path.h"

#include "marlrdp-error/result.h"

namespace marlrdp_pdu::input::fast_path {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

// Codes must fit in 3 bits, since event_header() shifts them by 5. The remaining value, 7, has no
// event and decode() rejects it.
enum : std::uint8_t {
    EVENT_SCANCODE = 0x0,
    EVENT_MOUSE = 0x1,
    EVENT_MOUSEX = 0x2,
    EVENT_SYNC = 0x3,
    EVENT_UNICODE = 0x4,
    EVENT_MOUSEREL = 0x5,
    EVENT_QOETIMESTAMP = 0x6,
};

// Code 4 with flag 1 gives 0x80 | 0x01 = 0x81. Flag bits above 0x1F are dropped so they cannot
// spill into the code.
std::uint8_t event_header(std::uint8_t code, std::uint8_t flags) {
    return static_cast<std::uint8_t>((code << 5) | (flags & 0x1F));
}

// If either bit is set, encode() and decode() treat the low 9 bits of the pointer flags as a
// signed rotation.
constexpr std::uint16_t WHEEL_FLAGS = PointerFlags::VERTICAL_WHEEL | PointerFlags::HORIZONTAL_WHEEL;

}  // namespace

// The numbers include the header byte. The final branch covers the three mouse kinds, each with
// three 16-bit fields: 1 + 3 * 2 = 7.
std::size_t FastPathInputEvent::size() const {
    return std::visit(
        [](const auto& e) -> std::size_t {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, KeyboardEvent>) return 2;
            else if constexpr (std::is_same_v<T, UnicodeKeyboardEvent>) return 3;
            else if constexpr (std::is_same_v<T, QoeEvent>) return 5;
            else if constexpr (std::is_same_v<T, SyncEvent>) return 1;
            else return 7;
        },
        value);
}

EncodeResult<void> FastPathInputEvent::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "FastPathInputEvent::encode";
    // Covers the header and body together, which is why the branches below write without further
    // checks.
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    return std::visit(
        [&dst](const auto& e) -> EncodeResult<void> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, KeyboardEvent>) {
                dst.write_u8(event_header(EVENT_SCANCODE, e.flags));
                dst.write_u8(e.scan_code);
            } else if constexpr (std::is_same_v<T, UnicodeKeyboardEvent>) {
                dst.write_u8(event_header(EVENT_UNICODE, e.flags));
                dst.write_u16(e.unicode_code);
            } else if constexpr (std::is_same_v<T, MouseEvent>) {
                std::uint16_t flags = e.pdu.flags;
                // Without a wheel bit the rotation field is ignored and the flags go out
                // unchanged.
                if (flags & WHEEL_FLAGS) {
                    const std::int16_t units = e.pdu.number_of_wheel_rotation_units;
                    // This is the range of a 9-bit two's complement number. The test comes before
                    // the header byte is written, so a rejected event adds nothing to dst.
                    if (units < -256 || units > 255) {
                        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
                            CTX, "pointerFlags", "wheel rotation out of range", dst.pos()));
                    }
                    // Clearing the low 9 bits first keeps stale bits in flags from mixing with the
                    // rotation. For example, -120 is 0xFF88 as u16, masked to 0x0188; with
                    // VERTICAL_WHEEL the result is 0x0388.
                    flags = static_cast<std::uint16_t>((flags & ~PointerFlags::WHEEL_ROTATION_MASK) |
                                                       (static_cast<std::uint16_t>(units) & PointerFlags::WHEEL_ROTATION_MASK));
                }
                dst.write_u8(event_header(EVENT_MOUSE, 0));
                dst.write_u16(flags);
                dst.write_u16(e.pdu.x_position);
                dst.write_u16(e.pdu.y_position);
            } else if constexpr (std::is_same_v<T, MouseEventEx>) {
                dst.write_u8(event_header(EVENT_MOUSEX, 0));
                dst.write_u16(e.pdu.flags);
                dst.write_u16(e.pdu.x_position);
                dst.write_u16(e.pdu.y_position);
            } else if constexpr (std::is_same_v<T, MouseEventRel>) {
                dst.write_u8(event_header(EVENT_MOUSEREL, 0));
                dst.write_u16(e.pdu.flags);
                dst.write_i16(e.pdu.x_delta);
                dst.write_i16(e.pdu.y_delta);
            } else if constexpr (std::is_same_v<T, QoeEvent>) {
                dst.write_u8(event_header(EVENT_QOETIMESTAMP, 0));
                dst.write_u32(e.timestamp_ms);
            } else {
                // SyncEvent has no body: its flags travel in the header byte. This branch takes
                // whatever the ones above leave over, so a new alternative needs its own branch
                // before it.
                dst.write_u8(event_header(EVENT_SYNC, e.flags));
            }
            return {};
        },
        value);
}

// The body length is known only once the code has been read, so each case with a body makes its
// own size check. On such a failure the header byte has already been consumed.
DecodeResult<FastPathInputEvent> FastPathInputEvent::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "FastPathInputEvent::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, 1);
    const std::uint8_t header = src.read_u8();
    const std::uint8_t flags = header & 0x1F;
    switch (header >> 5) {
        case EVENT_SCANCODE:
            MARLRDP_ENSURE_SIZE(CTX, src, 1);
            return FastPathInputEvent{KeyboardEvent{flags, src.read_u8()}};
        case EVENT_UNICODE:
            MARLRDP_ENSURE_SIZE(CTX, src, 2);
            return FastPathInputEvent{UnicodeKeyboardEvent{flags, src.read_u16()}};
        case EVENT_MOUSE: {
            MARLRDP_ENSURE_SIZE(CTX, src, 6);
            MousePdu p;
            const std::uint16_t raw = src.read_u16();
            p.flags = raw;
            if (raw & WHEEL_FLAGS) {
                const std::uint16_t rot = raw & PointerFlags::WHEEL_ROTATION_MASK;
                // Sign-extends the 9-bit value: 0x0188 has bit 0x0100 set, so 392 - 512 = -120,
                // while 0x0078 stays 120.
                p.number_of_wheel_rotation_units =
                    static_cast<std::int16_t>((rot & PointerFlags::WHEEL_NEGATIVE) ? static_cast<int>(rot) - 0x200 : rot);
                // The rotation now lives only in its own field; encode() merges it back into the
                // flags.
                p.flags = static_cast<std::uint16_t>(raw & ~PointerFlags::WHEEL_ROTATION_MASK);
            }
            p.x_position = src.read_u16();
            p.y_position = src.read_u16();
            return FastPathInputEvent{MouseEvent{p}};
        }
        case EVENT_MOUSEX: {
            MARLRDP_ENSURE_SIZE(CTX, src, 6);
            MouseXPdu p;
            p.flags = src.read_u16();
            p.x_position = src.read_u16();
            p.y_position = src.read_u16();
            return FastPathInputEvent{MouseEventEx{p}};
        }
        case EVENT_MOUSEREL: {
            MARLRDP_ENSURE_SIZE(CTX, src, 6);
            MouseRelPdu p;
            p.flags = src.read_u16();
            p.x_delta = src.read_i16();
            p.y_delta = src.read_i16();
            return FastPathInputEvent{MouseEventRel{p}};
        }
        case EVENT_QOETIMESTAMP:
            MARLRDP_ENSURE_SIZE(CTX, src, 4);
            return FastPathInputEvent{QoeEvent{src.read_u32()}};
        case EVENT_SYNC:
            // Nothing follows the header byte, hence no size check here.
            return FastPathInputEvent{SyncEvent{flags}};
        default:
            return std::unexpected(
                marlrdp_core::invalid_field<DecodeError>(CTX, "eventCode", "invalid input event code", src.pos()));
    }
}

marlrdp_error::Result<FastPathInput, EncodeError> FastPathInput::create(std::vector<FastPathInputEvent> events) {
    // The upper limit is what the one-byte count field can express, and zero is excluded because
    // decode() rejects a PDU without events.
    if (events.empty() || events.size() > MAX_EVENTS) {
        return std::unexpected(marlrdp_core::other<EncodeError>("FastPathInput::new", "invalid number of input events"));
    }
    return FastPathInput(std::move(events));
}

namespace {
// Counts everything after the length field: the events plus the extra count byte used above 15
// events. Sixteen SyncEvents take 1 + 16 = 17 bytes.
std::size_t body_size(const std::vector<FastPathInputEvent>& events) {
    std::size_t n = events.size() > 15 ? 1 : 0;
    for (const auto& e : events) n += e.size();
    return n;
}
// The PDU length includes the header and the length field itself. A body of 125 gives a total of
// 127 and still fits the one-byte form; a body of 126 needs two length bytes, for a total of 129.
std::size_t length_size(std::size_t body) { return 1 + 1 + body <= 0x7F ? 1 : 2; }
}  // namespace

std::size_t FastPathInput::size() const {
    const std::size_t body = body_size(events_);
    return 1 + length_size(body) + body;
}

EncodeResult<void> FastPathInput::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "FastPathInput::encode";
    // A moved-from object can hold an empty list, so the count is tested again here. Zero in the
    // header would announce a separate count byte instead of no events.
    if (events_.empty() || events_.size() > MAX_EVENTS) {
        return std::unexpected(marlrdp_core::other<EncodeError>(CTX, "invalid number of input events"));
    }
    const std::size_t total = size();
    // The long form has 15 bits for the length. With the present event kinds the largest total is
    // 1 + 2 + 1 + 255 * 7 = 1789.
    if (total > 0x7FFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "length", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, total);
    const std::size_t n = events_.size();
    // The count sits in bits 2 to 5, so three events give 0x0C. More than 15 do not fit, and 0
    // there tells the reader to take the count from the byte after the length.
    dst.write_u8(static_cast<std::uint8_t>(n <= 15 ? n << 2 : 0));
    if (length_size(body_size(events_)) == 1) {
        dst.write_u8(static_cast<std::uint8_t>(total));
    } else {
        // The top bit marks the two-byte form. Big-endian order puts it in the first byte, where
        // decode() tests it: a total of 300 is sent as 0x81 0x2C.
        dst.write_u16_be(static_cast<std::uint16_t>(total | 0x8000));
    }
    if (n > 15) dst.write_u8(static_cast<std::uint8_t>(n));
    // An event can still fail on its wheel rotation, in which case the PDU header and the earlier
    // events are already in dst.
    for (const auto& e : events_) MARLRDP_TRY_VOID(e.encode(dst));
    return {};
}

DecodeResult<FastPathInput> FastPathInput::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "FastPathInput::decode";
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::uint8_t header = src.read_u8();
    // Bits 0 and 1 are the action and bits 6 and 7 the flags; only zero is accepted in both. Bits
    // 2 to 5 are the event count read below.
    if ((header & 0x3) != 0 || (header & 0xC0) != 0) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "fpInputHeader", "unsupported action or flags", src.pos()));
    }
    const std::uint8_t a = src.read_u8();
    // A set top bit announces a second length byte. It is only stepped over, because the loop
    // below is driven by the event count.
    if (a & 0x80) {
        MARLRDP_ENSURE_SIZE(CTX, src, 1);
        src.advance(1);
    }
    std::size_t count = (header >> 2) & 0x0F;
    if (count == 0) {
        MARLRDP_ENSURE_SIZE(CTX, src, 1);
        count = src.read_u8();
        if (count == 0) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, "numEvents", "no events", src.pos()));
        }
    }
    std::vector<FastPathInputEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto e, FastPathInputEvent::decode(src));
        events.push_back(e);
    }
    // Uses the private constructor directly: count is 1 to 15 from the header or 1 to 255 from the
    // extra byte, so the limits of create() already hold.
    return FastPathInput(std::move(events));
}

}  // namespace marlrdp_pdu::input::fast_path
