// Windowing alternate secondary drawing orders (MS-RDPERP 2.2.1.3) carried by an orders update:
// window information, notification icon and desktop orders.
//
// Both entry points decode every order of one orders update and refuse anything else: an order
// of another class or type (primary, secondary or any other alternate secondary order), a
// fields-present bit this decoder does not know for the order's kind, fields that do not fill
// the order's declared size exactly, and bytes after the last counted order are all InvalidField;
// data that stops early is NotEnoughBytes. Unknown bits are refused rather than skipped because
// a field we cannot name has a size we cannot know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::rdp::windowing {

using marlrdp_core::DecodeResult;

// controlFlags of every windowing order: TS_SECONDARY (class 0b10) with order type
// TS_ALTSEC_WINDOW (0x0B) in bits 2-7.
inline constexpr std::uint8_t WINDOWING_CONTROL_FLAGS = (0x0B << 2) | 0x02;

// The fieldsPresentFlags bits. The low bits mean different things for window, notification icon
// and desktop orders, so several names share a value; the order type bits select the meaning.
enum class FieldFlag : std::uint32_t {
    // Order type and state (all kinds).
    TypeWindow = 0x01000000,
    TypeNotify = 0x02000000,
    TypeDesktop = 0x04000000,
    StateNew = 0x10000000,
    StateDeleted = 0x20000000,
    Icon = 0x40000000,        // window icon order; icon info of a notification icon order
    CachedIcon = 0x80000000,  // cached window icon order; cached icon of a notification icon order

    // Window orders.
    AppBarEdge = 0x00000001,
    Owner = 0x00000002,
    Title = 0x00000004,
    Style = 0x00000008,
    Show = 0x00000010,
    AppBarState = 0x00000040,
    ResizeMarginX = 0x00000080,
    WindowRects = 0x00000100,
    Visibility = 0x00000200,
    WindowSize = 0x00000400,
    WindowOffset = 0x00000800,
    VisibleOffset = 0x00001000,
    IconBig = 0x00002000,  // window icon and cached icon orders
    ClientAreaOffset = 0x00004000,
    WindowClientDelta = 0x00008000,
    ClientAreaSize = 0x00010000,
    RpContent = 0x00020000,
    RootParent = 0x00040000,
    EnforceServerZOrder = 0x00080000,
    IconOverlayNull = 0x00200000,
    OverlayDescription = 0x00400000,
    TaskbarButton = 0x00800000,
    ResizeMarginY = 0x08000000,

    // Notification icon orders.
    NotifyTip = 0x00000001,
    NotifyInfoTip = 0x00000002,
    NotifyState = 0x00000004,
    NotifyVersion = 0x00000008,

    // Desktop orders.
    DesktopNone = 0x00000001,
    DesktopHooked = 0x00000002,
    DesktopArcCompleted = 0x00000004,
    DesktopArcBegan = 0x00000008,
    DesktopZOrder = 0x00000010,
    DesktopActiveWindow = 0x00000020,
};
MARLRDP_BITFLAGS_OPERATORS(FieldFlag)
using FieldsPresent = marlrdp_core::BitFlags<FieldFlag>;

// The window fields that only a client announcing extended window support (Window List
// capability level 2, TS_WINDOW_LEVEL_SUPPORTED_EX) may receive: the client area size, the
// remote-program content state and the root parent handle that the extended level introduced,
// and the later additions on top of it: the taskbar overlay icon description and its removal,
// the taskbar button state, the server-enforced z-order and the app bar state and edge. The
// basic set (owner, style, show state, title, client offset, resize margins, window and visible
// offsets, client delta, window size, window and visibility rectangles) is not in it. These bits
// mean this only in a new or existing window order; the same values in notification icon or
// desktop orders are other fields.
inline constexpr FieldsPresent EXTENDED_WINDOW_FIELDS =
    FieldsPresent(FieldFlag::ClientAreaSize) | FieldFlag::RpContent | FieldFlag::RootParent |
    FieldFlag::OverlayDescription | FieldFlag::IconOverlayNull | FieldFlag::TaskbarButton |
    FieldFlag::EnforceServerZOrder | FieldFlag::AppBarState | FieldFlag::AppBarEdge;

struct Point32 {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point32&) const = default;
};

struct Size32 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size32&) const = default;
};

// TS_RECTANGLE_16: right and bottom exclusive.
struct Rectangle16 {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;
    bool operator==(const Rectangle16&) const = default;
};

// A pair of resize margins: left/right for X, top/bottom for Y.
struct ResizeMargins {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const ResizeMargins&) const = default;
};

// TS_ICON_INFO. The color table is present on the wire only for 1, 4 and 8 bits per pixel.
struct IconInfo {
    std::uint16_t cache_entry = 0;
    std::uint8_t cache_id = 0;
    std::uint8_t bpp = 0;  // 1, 4, 8, 16, 24 or 32
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> bits_mask;
    std::vector<std::uint8_t> color_table;
    std::vector<std::uint8_t> bits_color;
    bool operator==(const IconInfo&) const = default;
};

// TS_CACHED_ICON_INFO.
struct CachedIconInfo {
    std::uint16_t cache_entry = 0;
    std::uint8_t cache_id = 0;
    bool operator==(const CachedIconInfo&) const = default;
};

// New or existing window (TS_WINDOW_INFO): each field is present when its flag is.
// Texts are UTF-8 converted from the UTF-16LE UNICODE_STRING on the wire.
struct WindowInfo {
    std::optional<std::uint32_t> owner_window_id;
    std::optional<std::uint32_t> style;
    std::optional<std::uint32_t> extended_style;  // present with style
    std::optional<std::uint8_t> show_state;
    std::optional<std::string> title;
    std::optional<Point32> client_offset;
    std::optional<Size32> client_area_size;
    std::optional<ResizeMargins> resize_margin_x;  // left, right
    std::optional<ResizeMargins> resize_margin_y;  // top, bottom
    std::optional<std::uint8_t> rp_content;
    std::optional<std::uint32_t> root_parent_handle;
    std::optional<Point32> window_offset;
    std::optional<Point32> window_client_delta;
    std::optional<Size32> window_size;
    std::optional<std::vector<Rectangle16>> window_rects;
    std::optional<Point32> visible_offset;
    std::optional<std::vector<Rectangle16>> visibility_rects;
    std::optional<std::string> overlay_description;
    std::optional<std::uint8_t> taskbar_button;
    std::optional<std::uint8_t> enforce_server_z_order;
    std::optional<std::uint8_t> app_bar_state;
    std::optional<std::uint8_t> app_bar_edge;
    bool operator==(const WindowInfo&) const = default;
};

struct WindowIcon {
    IconInfo icon;
    bool operator==(const WindowIcon&) const = default;
};
struct WindowCachedIcon {
    CachedIconInfo cached_icon;
    bool operator==(const WindowCachedIcon&) const = default;
};
struct WindowDeleted {
    bool operator==(const WindowDeleted&) const = default;
};

struct WindowOrder {
    std::uint32_t window_id = 0;
    std::variant<WindowInfo, WindowIcon, WindowCachedIcon, WindowDeleted> body;
    bool operator==(const WindowOrder&) const = default;
};

// TS_NOTIFY_ICON_INFOTIP.
struct NotifyIconInfoTip {
    std::uint32_t timeout = 0;
    std::uint32_t info_flags = 0;
    std::string text;
    std::string title;
    bool operator==(const NotifyIconInfoTip&) const = default;
};

// New or existing notification icon.
struct NotifyIconInfo {
    std::optional<std::uint32_t> version;
    std::optional<std::string> tool_tip;
    std::optional<NotifyIconInfoTip> info_tip;
    std::optional<std::uint32_t> state;
    std::optional<IconInfo> icon;
    std::optional<CachedIconInfo> cached_icon;
    bool operator==(const NotifyIconInfo&) const = default;
};
struct NotifyIconDeleted {
    bool operator==(const NotifyIconDeleted&) const = default;
};

struct NotifyIconOrder {
    std::uint32_t window_id = 0;
    std::uint32_t notify_icon_id = 0;
    std::variant<NotifyIconInfo, NotifyIconDeleted> body;
    bool operator==(const NotifyIconOrder&) const = default;
};

// Actively monitored desktop (with the hooked / arc flags in the fields present), or a desktop
// that is not monitored (DesktopNone, no fields).
struct DesktopOrder {
    std::optional<std::uint32_t> active_window_id;
    std::optional<std::vector<std::uint32_t>> z_order;  // window ids, topmost first
    bool operator==(const DesktopOrder&) const = default;
};

// One decoded windowing order with its fieldsPresentFlags as received.
struct WindowingOrder {
    FieldsPresent fields_present;
    std::variant<WindowOrder, NotifyIconOrder, DesktopOrder> order;

    // True for a new or existing window order that carries any of EXTENDED_WINDOW_FIELDS.
    bool has_extended_window_fields() const;
    bool operator==(const WindowingOrder&) const = default;
};

// A fast-path orders update body: numberOrders (u16), then the orders.
DecodeResult<std::vector<WindowingOrder>> try_decode_fast_path_windowing_orders(std::span<const std::uint8_t> update_data);
// A slow-path orders update (TS_UPDATE_ORDERS_PDU_DATA): updateType (u16, must be 0 = orders),
// padding (u16), numberOrders (u16), padding (u16), then the orders.
DecodeResult<std::vector<WindowingOrder>> try_decode_slow_path_windowing_orders(std::span<const std::uint8_t> update_body);

}  // namespace marlrdp_pdu::rdp::windowing
