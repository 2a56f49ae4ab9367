// Mouse event records shared by the fast-path and slow-path input encodings (MS-RDPBCGR 2.2.8.1.1.3.1.1).
#pragma once

#include <cstdint>

namespace marlrdp_pdu::input {

// TS_POINTER_EVENT pointerFlags. The low 9 bits carry the wheel rotation, which `MousePdu` keeps
// in a field of its own.
struct PointerFlags {
    static constexpr std::uint16_t WHEEL_NEGATIVE = 0x0100;
    static constexpr std::uint16_t VERTICAL_WHEEL = 0x0200;
    static constexpr std::uint16_t HORIZONTAL_WHEEL = 0x0400;
    static constexpr std::uint16_t MOVE = 0x0800;
    static constexpr std::uint16_t LEFT_BUTTON = 0x1000;
    static constexpr std::uint16_t RIGHT_BUTTON = 0x2000;
    static constexpr std::uint16_t MIDDLE_BUTTON_OR_WHEEL = 0x4000;
    static constexpr std::uint16_t DOWN = 0x8000;
    static constexpr std::uint16_t WHEEL_ROTATION_MASK = 0x01FF;
};

struct PointerXFlags {
    static constexpr std::uint16_t BUTTON1 = 0x0001;
    static constexpr std::uint16_t BUTTON2 = 0x0002;
    static constexpr std::uint16_t DOWN = 0x8000;
};

// Mouse event. `number_of_wheel_rotation_units` (-256 to 255) goes into the low 9 bits of the
// flags when a wheel flag is set; `flags` holds the other bits.
struct MousePdu {
    std::uint16_t flags = 0;
    std::int16_t number_of_wheel_rotation_units = 0;
    std::uint16_t x_position = 0;
    std::uint16_t y_position = 0;
    bool operator==(const MousePdu&) const = default;
};

struct MouseXPdu {
    std::uint16_t flags = 0;  // PointerXFlags
    std::uint16_t x_position = 0;
    std::uint16_t y_position = 0;
    bool operator==(const MouseXPdu&) const = default;
};

struct MouseRelPdu {
    std::uint16_t flags = 0;  // MOVE, DOWN, the three buttons and the two extended buttons
    std::int16_t x_delta = 0;
    std::int16_t y_delta = 0;
    bool operator==(const MouseRelPdu&) const = default;
};

}  // namespace marlrdp_pdu::input
