/*
 * Turns the bytes of one orders update into a list of typed window, notification icon and desktop
 * orders. The two entry points differ only in the prefix they strip; both then hand the order
 * count to read_orders, which calls read_order once per order. That function validates the common
 * header, cuts a second cursor at the order's declared end and passes it to the reader for the
 * order's type. Each reader checks the flags against an allowed set before it reads the fields
 * those flags announce. The first error ends the whole decode, and orders already read are
 * dropped.
 */
#include "marlrdp-pdu/rdp/windowing/windowing.h"

#include <algorithm>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-pdu/rdp/detail/text.h"

namespace marlrdp_pdu::rdp::windowing {

using marlrdp_core::DecodeError;
using marlrdp_core::ReadCursor;

namespace {

constexpr std::string_view CTX = "windowing order";

// Header sizes: controlFlags (1), orderSize (2), fieldsPresentFlags (4), then the window id (4)
// for window orders and the window id and notify icon id (4 + 4) for notification icon orders.
constexpr std::size_t COMMON_HEADER_SIZE = 7;
constexpr std::size_t WINDOW_HEADER_SIZE = COMMON_HEADER_SIZE + 4;
constexpr std::size_t NOTIFY_HEADER_SIZE = COMMON_HEADER_SIZE + 8;
// The smallest order of any kind, used to bound the reservation for a claimed order count.
constexpr std::size_t MIN_ORDER_SIZE = COMMON_HEADER_SIZE;

// Masking with this and comparing against a single type flag proves that exactly one type bit is
// set; a mere test for one bit would let two types through.
constexpr FieldsPresent TYPE_MASK = FieldsPresent(FieldFlag::TypeWindow) | FieldFlag::TypeNotify | FieldFlag::TypeDesktop;

// The allowed sets are compared with the whole flags word, so each must also list the type and
// state bits, as well as flags such as IconOverlayNull that bring no bytes of their own. Adding a
// flag here without a matching read in read_window_info leaves its bytes unread, and read_order
// then refuses the order.
constexpr FieldsPresent WINDOW_INFO_FIELDS =
    FieldsPresent(FieldFlag::TypeWindow) | FieldFlag::StateNew | FieldFlag::Owner | FieldFlag::Style |
    FieldFlag::Show | FieldFlag::Title | FieldFlag::ClientAreaOffset | FieldFlag::ClientAreaSize |
    FieldFlag::ResizeMarginX | FieldFlag::ResizeMarginY | FieldFlag::RpContent | FieldFlag::RootParent |
    FieldFlag::WindowOffset | FieldFlag::WindowClientDelta | FieldFlag::WindowSize | FieldFlag::WindowRects |
    FieldFlag::VisibleOffset | FieldFlag::Visibility | FieldFlag::OverlayDescription | FieldFlag::IconOverlayNull |
    FieldFlag::TaskbarButton | FieldFlag::EnforceServerZOrder | FieldFlag::AppBarState | FieldFlag::AppBarEdge;
// IconBig adds no bytes and is not copied into the body, so it can be seen only in fields_present
// of the decoded order.
constexpr FieldsPresent WINDOW_ICON_FIELDS =
    FieldsPresent(FieldFlag::TypeWindow) | FieldFlag::StateNew | FieldFlag::Icon | FieldFlag::IconBig;
constexpr FieldsPresent WINDOW_CACHED_ICON_FIELDS =
    FieldsPresent(FieldFlag::TypeWindow) | FieldFlag::StateNew | FieldFlag::CachedIcon | FieldFlag::IconBig;
constexpr FieldsPresent WINDOW_DELETED_FIELDS = FieldsPresent(FieldFlag::TypeWindow) | FieldFlag::StateDeleted;

// Unlike window orders, where an icon and a cached icon are separate kinds, a notification icon
// order may carry both in one body.
constexpr FieldsPresent NOTIFY_INFO_FIELDS =
    FieldsPresent(FieldFlag::TypeNotify) | FieldFlag::StateNew | FieldFlag::NotifyVersion | FieldFlag::NotifyTip |
    FieldFlag::NotifyInfoTip | FieldFlag::NotifyState | FieldFlag::Icon | FieldFlag::CachedIcon;
constexpr FieldsPresent NOTIFY_DELETED_FIELDS = FieldsPresent(FieldFlag::TypeNotify) | FieldFlag::StateDeleted;

constexpr FieldsPresent DESKTOP_FIELDS =
    FieldsPresent(FieldFlag::TypeDesktop) | FieldFlag::DesktopHooked | FieldFlag::DesktopArcCompleted |
    FieldFlag::DesktopArcBegan | FieldFlag::DesktopZOrder | FieldFlag::DesktopActiveWindow;
// Kept apart from DESKTOP_FIELDS so that DesktopNone cannot be combined with the hooked, arc,
// z-order or active window flags.
constexpr FieldsPresent DESKTOP_NONE_FIELDS = FieldsPresent(FieldFlag::TypeDesktop) | FieldFlag::DesktopNone;

// Both counts in the error start at the cursor's current position, so a caller that has already
// read part of the item must rewind to its start first.
std::unexpected<DecodeError> short_input(const ReadCursor& src, std::size_t expected) {
    return std::unexpected(marlrdp_core::not_enough_bytes<DecodeError>(CTX, src.remaining(), expected, src.pos()));
}

// The error carries the cursor's position at the time of the call, which is why several callers
// rewind to the offending field before calling.
std::unexpected<DecodeError> bad_field(const ReadCursor& src, std::string_view field, std::string_view reason) {
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(CTX, field, reason, src.pos()));
}

// Fields outside `allowed` are refused: their size is unknown, so nothing after them could be read.
DecodeResult<void> check_fields(const ReadCursor& src, FieldsPresent fields, FieldsPresent allowed) {
    // The direction matters: every bit of the received flags must lie in the allowed set, while
    // allowed bits may be absent.
    if (!allowed.contains(fields)) return bad_field(src, "fieldsPresentFlags", "unknown field flags for this order");
    return {};
}

// This and the small readers below check for room themselves, so the long field chain in
// read_window_info needs no size checks of its own.
DecodeResult<std::uint32_t> read_u32(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 4);
    return src.read_u32();
}

DecodeResult<std::uint8_t> read_u8(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 1);
    return src.read_u8();
}

DecodeResult<Point32> read_point(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    Point32 p;
    p.x = src.read_i32();
    p.y = src.read_i32();
    return p;
}

DecodeResult<Size32> read_size(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    Size32 s;
    s.width = src.read_u32();
    s.height = src.read_u32();
    return s;
}

DecodeResult<ResizeMargins> read_margins(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    ResizeMargins m;
    m.first = src.read_u32();
    m.second = src.read_u32();
    return m;
}

// UNICODE_STRING: cbString (u16) then that many bytes of UTF-16LE without terminator.
DecodeResult<std::string> read_unicode_string(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    // The length counts bytes, not characters: a two-letter ASCII text arrives with cb = 4. Zero
    // is valid and passes an empty slice to the conversion.
    const std::size_t cb = src.read_u16();
    if (cb % 2 != 0) {
        // Steps back over the two length bytes so that the error points at cbString.
        src.rewind(2);
        return bad_field(src, "cbString", "odd length for UTF-16 text");
    }
    MARLRDP_ENSURE_SIZE(CTX, src, cb);
    return detail::utf16le_to_utf8(src.read_slice(cb));
}

// numRects (u16) then that many TS_RECTANGLE_16.
DecodeResult<std::vector<Rectangle16>> read_rects(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::size_t count = src.read_u16();
    // Checked before the vector is allocated, so a large count without the data behind it fails
    // here. The product stays small: at most 65535 * 8 = 524280 bytes.
    MARLRDP_ENSURE_SIZE(CTX, src, count * 8);
    std::vector<Rectangle16> rects(count);
    for (auto& r : rects) {
        r.left = src.read_u16();
        r.top = src.read_u16();
        r.right = src.read_u16();
        r.bottom = src.read_u16();
    }
    return rects;
}

// The caller must already have checked that n bytes remain. The copy gives the decoded order its
// own bytes, independent of the input buffer.
std::vector<std::uint8_t> copy_bytes(ReadCursor& src, std::size_t n) {
    const auto bytes = src.read_slice(n);
    return {bytes.begin(), bytes.end()};
}

DecodeResult<IconInfo> read_icon_info(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    IconInfo icon;
    icon.cache_entry = src.read_u16();
    icon.cache_id = src.read_u8();
    icon.bpp = src.read_u8();
    icon.width = src.read_u16();
    icon.height = src.read_u16();
    switch (icon.bpp) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default:
            // Eight bytes have been read and bpp sits at offset 3, so going back 5 places the
            // error on it.
            src.rewind(5);
            return bad_field(src, "bpp", "unsupported icon bits per pixel");
    }
    const bool has_color_table = icon.bpp <= 8;
    // The color table length is on the wire only for 1, 4 and 8 bits per pixel, giving three u16
    // lengths (6 bytes) there and two (4 bytes) otherwise.
    MARLRDP_ENSURE_SIZE(CTX, src, has_color_table ? 6 : 4);
    const std::size_t cb_color_table = has_color_table ? src.read_u16() : 0;
    const std::size_t cb_bits_mask = src.read_u16();
    const std::size_t cb_bits_color = src.read_u16();
    // One check covers all three blocks, which copy_bytes relies on. The sum is formed in size_t
    // and is at most 3 * 65535.
    MARLRDP_ENSURE_SIZE(CTX, src, cb_bits_mask + cb_color_table + cb_bits_color);
    // The data order differs from the length order: the color table length comes first, but the
    // mask bytes come before the table.
    icon.bits_mask = copy_bytes(src, cb_bits_mask);
    icon.color_table = copy_bytes(src, cb_color_table);
    icon.bits_color = copy_bytes(src, cb_bits_color);
    return icon;
}

DecodeResult<CachedIconInfo> read_cached_icon_info(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX, src, 3);
    CachedIconInfo info;
    info.cache_entry = src.read_u16();
    info.cache_id = src.read_u8();
    return info;
}

// The order of these reads is the order of the fields on the wire and does not follow the bit
// values: ResizeMarginY (0x08000000) is read right after ResizeMarginX (0x80). No field carries a
// tag, so moving one line makes every later field read the wrong bytes. IconOverlayNull has no
// read because it brings no data.
DecodeResult<WindowInfo> read_window_info(ReadCursor& src, FieldsPresent f) {
    WindowInfo w;
    auto has = [f](FieldFlag flag) { return f.contains(flag); };
    if (has(FieldFlag::Owner)) { MARLRDP_TRY_ASSIGN(w.owner_window_id, read_u32(src)); }
    // One flag announces two values, so style and extended_style are both set or both absent.
    if (has(FieldFlag::Style)) {
        MARLRDP_TRY_ASSIGN(w.style, read_u32(src));
        MARLRDP_TRY_ASSIGN(w.extended_style, read_u32(src));
    }
    if (has(FieldFlag::Show)) { MARLRDP_TRY_ASSIGN(w.show_state, read_u8(src)); }
    if (has(FieldFlag::Title)) { MARLRDP_TRY_ASSIGN(w.title, read_unicode_string(src)); }
    if (has(FieldFlag::ClientAreaOffset)) { MARLRDP_TRY_ASSIGN(w.client_offset, read_point(src)); }
    if (has(FieldFlag::ClientAreaSize)) { MARLRDP_TRY_ASSIGN(w.client_area_size, read_size(src)); }
    if (has(FieldFlag::ResizeMarginX)) { MARLRDP_TRY_ASSIGN(w.resize_margin_x, read_margins(src)); }
    if (has(FieldFlag::ResizeMarginY)) { MARLRDP_TRY_ASSIGN(w.resize_margin_y, read_margins(src)); }
    if (has(FieldFlag::RpContent)) { MARLRDP_TRY_ASSIGN(w.rp_content, read_u8(src)); }
    if (has(FieldFlag::RootParent)) { MARLRDP_TRY_ASSIGN(w.root_parent_handle, read_u32(src)); }
    if (has(FieldFlag::WindowOffset)) { MARLRDP_TRY_ASSIGN(w.window_offset, read_point(src)); }
    if (has(FieldFlag::WindowClientDelta)) { MARLRDP_TRY_ASSIGN(w.window_client_delta, read_point(src)); }
    if (has(FieldFlag::WindowSize)) { MARLRDP_TRY_ASSIGN(w.window_size, read_size(src)); }
    if (has(FieldFlag::WindowRects)) { MARLRDP_TRY_ASSIGN(w.window_rects, read_rects(src)); }
    if (has(FieldFlag::VisibleOffset)) { MARLRDP_TRY_ASSIGN(w.visible_offset, read_point(src)); }
    if (has(FieldFlag::Visibility)) { MARLRDP_TRY_ASSIGN(w.visibility_rects, read_rects(src)); }
    if (has(FieldFlag::OverlayDescription)) { MARLRDP_TRY_ASSIGN(w.overlay_description, read_unicode_string(src)); }
    if (has(FieldFlag::TaskbarButton)) { MARLRDP_TRY_ASSIGN(w.taskbar_button, read_u8(src)); }
    if (has(FieldFlag::EnforceServerZOrder)) { MARLRDP_TRY_ASSIGN(w.enforce_server_z_order, read_u8(src)); }
    if (has(FieldFlag::AppBarState)) { MARLRDP_TRY_ASSIGN(w.app_bar_state, read_u8(src)); }
    if (has(FieldFlag::AppBarEdge)) { MARLRDP_TRY_ASSIGN(w.app_bar_edge, read_u8(src)); }
    return w;
}

// `src` is positioned after fieldsPresentFlags and ends where the order ends.
DecodeResult<WindowOrder> read_window_order(ReadCursor& src, FieldsPresent f) {
    MARLRDP_ENSURE_SIZE(CTX, src, 4);
    WindowOrder order;
    order.window_id = src.read_u32();
    const bool icon = f.contains(FieldFlag::Icon);
    const bool cached = f.contains(FieldFlag::CachedIcon);
    const bool deleted = f.contains(FieldFlag::StateDeleted);
    // The bools add up as integers: Icon with CachedIcon gives 2 and is refused, while 0 means a
    // plain window information order. The allowed sets below would also reject such a mix, but
    // with the less exact unknown flags reason.
    if (icon + cached + deleted > 1) {
        return bad_field(src, "fieldsPresentFlags", "conflicting window order kinds");
    }
    if (deleted) {
        MARLRDP_TRY_VOID(check_fields(src, f, WINDOW_DELETED_FIELDS));
        // A deletion has nothing after the window id, so its declared size must be 11; read_order
        // refuses any extra bytes.
        order.body = WindowDeleted{};
    } else if (icon) {
        MARLRDP_TRY_VOID(check_fields(src, f, WINDOW_ICON_FIELDS));
        MARLRDP_TRY_ASSIGN(auto info, read_icon_info(src));
        order.body = WindowIcon{std::move(info)};
    } else if (cached) {
        MARLRDP_TRY_VOID(check_fields(src, f, WINDOW_CACHED_ICON_FIELDS));
        MARLRDP_TRY_ASSIGN(auto info, read_cached_icon_info(src));
        order.body = WindowCachedIcon{info};
    } else {
        MARLRDP_TRY_VOID(check_fields(src, f, WINDOW_INFO_FIELDS));
        MARLRDP_TRY_ASSIGN(auto info, read_window_info(src, f));
        order.body = std::move(info);
    }
    return order;
}

DecodeResult<NotifyIconOrder> read_notify_order(ReadCursor& src, FieldsPresent f) {
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    NotifyIconOrder order;
    order.window_id = src.read_u32();
    order.notify_icon_id = src.read_u32();
    // Deletion is settled first because its allowed set has no data flags: a deleted icon that
    // also announces a tip or an icon is refused.
    if (f.contains(FieldFlag::StateDeleted)) {
        MARLRDP_TRY_VOID(check_fields(src, f, NOTIFY_DELETED_FIELDS));
        order.body = NotifyIconDeleted{};
        return order;
    }
    MARLRDP_TRY_VOID(check_fields(src, f, NOTIFY_INFO_FIELDS));
    NotifyIconInfo n;
    if (f.contains(FieldFlag::NotifyVersion)) { MARLRDP_TRY_ASSIGN(n.version, read_u32(src)); }
    if (f.contains(FieldFlag::NotifyTip)) { MARLRDP_TRY_ASSIGN(n.tool_tip, read_unicode_string(src)); }
    // The info tip is at least 12 bytes: two u32 values and two string lengths, with the text
    // before the title. It is built locally and stored only once both strings have been read.
    if (f.contains(FieldFlag::NotifyInfoTip)) {
        MARLRDP_ENSURE_SIZE(CTX, src, 8);
        NotifyIconInfoTip tip;
        tip.timeout = src.read_u32();
        tip.info_flags = src.read_u32();
        MARLRDP_TRY_ASSIGN(tip.text, read_unicode_string(src));
        MARLRDP_TRY_ASSIGN(tip.title, read_unicode_string(src));
        n.info_tip = std::move(tip);
    }
    if (f.contains(FieldFlag::NotifyState)) { MARLRDP_TRY_ASSIGN(n.state, read_u32(src)); }
    if (f.contains(FieldFlag::Icon)) { MARLRDP_TRY_ASSIGN(n.icon, read_icon_info(src)); }
    if (f.contains(FieldFlag::CachedIcon)) { MARLRDP_TRY_ASSIGN(n.cached_icon, read_cached_icon_info(src)); }
    order.body = std::move(n);
    return order;
}

DecodeResult<DesktopOrder> read_desktop_order(ReadCursor& src, FieldsPresent f) {
    DesktopOrder order;
    // Leaves both optionals empty. A monitored desktop order with only the hooked flag decodes to
    // the same empty body, so callers must look at fields_present to tell the two apart.
    if (f.contains(FieldFlag::DesktopNone)) {
        MARLRDP_TRY_VOID(check_fields(src, f, DESKTOP_NONE_FIELDS));
        return order;
    }
    MARLRDP_TRY_VOID(check_fields(src, f, DESKTOP_FIELDS));
    // The active window id precedes the z-order list on the wire although its flag has the higher
    // value.
    if (f.contains(FieldFlag::DesktopActiveWindow)) { MARLRDP_TRY_ASSIGN(order.active_window_id, read_u32(src)); }
    if (f.contains(FieldFlag::DesktopZOrder)) {
        MARLRDP_ENSURE_SIZE(CTX, src, 1);
        const std::size_t count = src.read_u8();
        // The count is a single byte, so the list holds at most 255 ids, or 1020 bytes; zero gives
        // a list that is present but empty.
        MARLRDP_ENSURE_SIZE(CTX, src, count * 4);
        std::vector<std::uint32_t> ids(count);
        for (auto& id : ids) id = src.read_u32();
        order.z_order = std::move(ids);
    }
    return order;
}

// One order starting at `src.pos()`. The order is read through a cursor that ends at the end the
// order declares (offsets stay those of the whole update); its fields must fill it exactly.
DecodeResult<WindowingOrder> read_order(ReadCursor& src) {
    const std::size_t start = src.pos();
    if (src.remaining() < COMMON_HEADER_SIZE) return short_input(src, COMMON_HEADER_SIZE);
    // Peeked rather than read, so that a mismatch is reported at the first byte of the order. The
    // expected value is (0x0B << 2) | 0x02 = 0x2E.
    const std::uint8_t control_flags = src.peek_u8();
    if (control_flags != WINDOWING_CONTROL_FLAGS) {
        return bad_field(src, "controlFlags", "not a windowing alternate secondary order");
    }
    src.advance(1);
    // The size counts from the controlFlags byte and includes the header, so it is always measured
    // from start, not from the current position.
    const std::size_t order_size = src.read_u16();
    const auto fields = FieldsPresent::from_bits(src.read_u32());

    std::size_t header_size = 0;
    const auto type = fields & TYPE_MASK;
    if (type == FieldsPresent(FieldFlag::TypeWindow)) {
        header_size = WINDOW_HEADER_SIZE;
    } else if (type == FieldsPresent(FieldFlag::TypeNotify)) {
        header_size = NOTIFY_HEADER_SIZE;
    } else if (type == FieldsPresent(FieldFlag::TypeDesktop)) {
        header_size = COMMON_HEADER_SIZE;
    } else {
        src.rewind(4);
        return bad_field(src, "fieldsPresentFlags", "not exactly one windowing order type");
    }
    // The smallest accepted sizes are 11 for window, 15 for notification icon and 7 for desktop
    // orders. The rewind of 6 from offset 7 lands on orderSize at offset 1.
    if (order_size < header_size) {
        src.rewind(6);
        return bad_field(src, "orderSize", "smaller than the order header");
    }
    if (order_size > src.len() - start) {
        // Back to the order's start, so that available and expected bytes share one origin: an
        // order declaring 50 bytes with 30 left reports 30 and 50.
        src.rewind(COMMON_HEADER_SIZE);
        return short_input(src, order_size);
    }

    // The slice begins at the start of the update, not of the order, which keeps error positions
    // comparable. With start = 2 and order_size = 11 it spans 13 bytes; advancing to 9 leaves the
    // 4 bytes of the window id.
    ReadCursor body(src.inner().first(start + order_size));
    body.advance(src.pos());
    WindowingOrder order;
    order.fields_present = fields;
    if (type == FieldsPresent(FieldFlag::TypeWindow)) {
        MARLRDP_TRY_ASSIGN(order.order, read_window_order(body, fields));
    } else if (type == FieldsPresent(FieldFlag::TypeNotify)) {
        MARLRDP_TRY_ASSIGN(order.order, read_notify_order(body, fields));
    } else {
        MARLRDP_TRY_ASSIGN(order.order, read_desktop_order(body, fields));
    }
    if (!body.is_empty()) return bad_field(body, "orderSize", "larger than the order's fields");
    // Only the body cursor has moved past the common header, so src still has to skip the rest: 11
    // - 7 = 4 bytes for that same order.
    src.advance(order_size - (src.pos() - start));
    return order;
}

DecodeResult<std::vector<WindowingOrder>> read_orders(ReadCursor& src, std::size_t count) {
    std::vector<WindowingOrder> orders;
    // The count comes from the wire and may be as high as 65535, so the reservation is capped by
    // what the data could hold: 70 remaining bytes allow for at most 10 orders.
    orders.reserve(std::min(count, src.remaining() / MIN_ORDER_SIZE));
    for (std::size_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto order, read_order(src));
        orders.push_back(std::move(order));
    }
    // With a count of zero the loop does nothing, and the update is valid only if no bytes follow.
    if (!src.is_empty()) return bad_field(src, "numberOrders", "bytes after the last counted order");
    return orders;
}

}  // namespace

// The order kind is tested before the bits because the values are shared: AppBarEdge, NotifyTip
// and DesktopNone are all 0x00000001.
bool WindowingOrder::has_extended_window_fields() const {
    const auto* window = std::get_if<WindowOrder>(&order);
    return window != nullptr && std::holds_alternative<WindowInfo>(window->body) &&
           fields_present.intersects(EXTENDED_WINDOW_FIELDS);
}

DecodeResult<std::vector<WindowingOrder>> try_decode_fast_path_windowing_orders(std::span<const std::uint8_t> update_data) {
    ReadCursor src(update_data);
    MARLRDP_ENSURE_SIZE(CTX, src, 2);
    const std::size_t count = src.read_u16();
    return read_orders(src, count);
}

DecodeResult<std::vector<WindowingOrder>> try_decode_slow_path_windowing_orders(std::span<const std::uint8_t> update_body) {
    ReadCursor src(update_body);
    MARLRDP_ENSURE_SIZE(CTX, src, 8);
    // Peeked so that the error position is that of updateType; the advance below then skips it
    // together with the padding.
    if (src.peek_u16() != 0) return bad_field(src, "updateType", "not an orders update");
    src.advance(4);  // updateType, pad2OctetsA
    const std::size_t count = src.read_u16();
    src.advance(2);  // pad2OctetsB
    return read_orders(src, count);
}

}  // namespace marlrdp_pdu::rdp::windowing
