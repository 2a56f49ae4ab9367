/*
 * Drives the two windowing order decoders, fast-path and slow-path, with orders put together byte
 * by byte. B collects little-endian numbers, the order helpers add the header and size, and
 * fast_update puts the order count in front. Most valid input goes through decode_both, which
 * turns the fast form into the slow one and requires equal results from both. Broken input has to
 * fail with a particular kind of error: NotEnoughBytes when data runs out, InvalidField with the
 * name of the field when a value is wrong. Helpers can misstate a size or a count on purpose,
 * which is how several of the broken orders are made.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-pdu/rdp/windowing/windowing.h"

using namespace marlrdp_pdu::rdp::windowing;
using marlrdp_core::error::InvalidField;
using marlrdp_core::error::NotEnoughBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian byte builder for hand-made orders.
struct B {
    // Read at the end of a chain such as B{}.u8(1).v. The calls return a reference to the
    // temporary, so the bytes must be copied, or used within the same full expression; a reference
    // kept to v would dangle.
    Bytes v;
    // Keeps the low 8 bits and drops the rest, which lets u16 and u32 pass shifted values without
    // masking them.
    B& u8(std::uint32_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    // Low byte first: u16(0x0102) appends 02 01.
    B& u16(std::uint32_t x) { return u8(x).u8(x >> 8); }
    B& u32(std::uint32_t x) { return u16(x).u16(x >> 16); }
    // UNICODE_STRING of ASCII text.
    B& str(std::string_view s) {
        // The prefix counts bytes, not characters, and no terminator is written: "hi" becomes 04
        // 00 68 00 69 00.
        u16(static_cast<std::uint32_t>(s.size() * 2));
        // Without the cast to unsigned char, a character above 0x7F could be sign-extended where
        // char is signed and fill the high byte with FF.
        for (char c : s) u16(static_cast<unsigned char>(c));
        return *this;
    }
    B& raw(const Bytes& b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
};

// Turns a flag into a plain number, so that tests can combine it with raw bits that may have no
// FieldFlag name, such as 0x20 in a window order.
constexpr std::uint32_t bit(FieldFlag f) { return static_cast<std::uint32_t>(f); }

constexpr std::uint32_t WINDOW = bit(FieldFlag::TypeWindow);
constexpr std::uint32_t NOTIFY = bit(FieldFlag::TypeNotify);
constexpr std::uint32_t DESKTOP = bit(FieldFlag::TypeDesktop);
constexpr std::uint32_t NEW = bit(FieldFlag::StateNew);
constexpr std::uint32_t DELETED = bit(FieldFlag::StateDeleted);

// controlFlags, orderSize (of the whole order), fieldsPresentFlags, then the rest as given.
Bytes order(std::uint32_t fields, const Bytes& after_fields, int size_delta = 0) {
    B b;
    // The 7 is the header itself: 1 byte of control flags, 2 of size and 4 of field flags. A
    // deleted window adds its 4-byte id, giving a size of 11. size_delta shifts only the number
    // written, never the bytes that follow, so a nonzero value makes the two disagree.
    b.u8(0x2E).u16(static_cast<std::uint32_t>(static_cast<int>(7 + after_fields.size()) + size_delta)).u32(fields).raw(after_fields);
    return b.v;
}
Bytes window_order(std::uint32_t fields, std::uint32_t window_id, const Bytes& body, int size_delta = 0) {
    // Adds the window type bit, so callers pass just the state and field bits. The id is part of
    // what order() counts in the size.
    return order(WINDOW | fields, B{}.u32(window_id).raw(body).v, size_delta);
}
Bytes notify_order(std::uint32_t fields, std::uint32_t window_id, std::uint32_t icon_id, const Bytes& body) {
    // Notification icons are identified by two ids, the window first and then the icon, ahead of
    // any field.
    return order(NOTIFY | fields, B{}.u32(window_id).u32(icon_id).raw(body).v);
}
// Desktop orders carry no id, so the fields follow the flags directly.
Bytes desktop_order(std::uint32_t fields, const Bytes& body) { return order(DESKTOP | fields, body); }

// The count is separate from the list so that tests can announce more or fewer orders than they
// send. It is written as 16 bits.
Bytes fast_update(std::initializer_list<Bytes> orders, std::size_t count) {
    B b;
    b.u16(static_cast<std::uint32_t>(count));
    for (const auto& o : orders) b.raw(o);
    return b.v;
}
Bytes fast_update(std::initializer_list<Bytes> orders) { return fast_update(orders, orders.size()); }

// The slow-path form of a fast-path orders update, rebuilt the way the active stage does it.
Bytes to_slow(const Bytes& fast) {
    B b;
    // Two bytes of update type (0), two of padding, the order count copied from the fast form, and
    // two more of padding. The orders therefore start at offset 8, not 2. at() throws if the input
    // has no full count, which also keeps the begin() + 2 below within range.
    b.u16(0).u16(0).u8(fast.at(0)).u8(fast.at(1)).u16(0);
    b.v.insert(b.v.end(), fast.begin() + 2, fast.end());
    return b.v;
}

std::vector<WindowingOrder> decode_both(const Bytes& fast) {
    auto f = try_decode_fast_path_windowing_orders(fast);
    auto s = try_decode_slow_path_windowing_orders(to_slow(fast));
    EXPECT_TRUE(f.has_value()) << f.error().to_string();
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    // EXPECT records a failure but carries on, and ASSERT cannot be used in a function that
    // returns a value. Returning here keeps a failed result from being dereferenced.
    if (!f || !s) return {};
    EXPECT_EQ(*f, *s);
    return *f;
}

WindowingOrder decode_one(const Bytes& order_bytes) {
    auto orders = decode_both(fast_update({order_bytes}));
    EXPECT_EQ(orders.size(), 1u);
    // With no order decoded, the failure is already recorded above; a default order lets the
    // caller go on without indexing an empty vector.
    return orders.empty() ? WindowingOrder{} : orders[0];
}

// A 16-bpp 2x2 icon: no color table on the wire.
Bytes icon16() { return B{}.u16(7).u8(3).u8(16).u16(2).u16(2).u16(2).u16(8).u8(0xF0).u8(0x0F).raw(Bytes(8, 0xAB)).v; }

}  // namespace

// The fields carry no tags on the wire: the flags say which are present, and their position does
// the rest. The body must therefore list them in exactly the order the decoder reads them, or
// later fields shift.
TEST(RdpWindowing, NewWindowWithEveryFieldInWireOrder) {
    const Bytes body = B{}
                           .u32(0x1111)                  // owner
                           .u32(0x14CF0000).u32(0x100)   // style, extended style
                           .u8(5)                        // show state
                           .str("Notepad")               // title
                           .u32(static_cast<std::uint32_t>(-4)).u32(22)  // client offset
                           .u32(640).u32(480)            // client area size
                           .u32(1).u32(2)                // resize margins left, right
                           .u32(3).u32(4)                // resize margins top, bottom
                           .u8(1)                        // RP content
                           .u32(0x2222)                  // root parent
                           .u32(100).u32(static_cast<std::uint32_t>(-50))  // window offset
                           .u32(8).u32(31)               // client delta
                           .u32(656).u32(519)            // window size
                           .u16(2).u16(0).u16(0).u16(656).u16(30).u16(0).u16(30).u16(656).u16(519)  // window rects
                           .u32(100).u32(50)             // visible offset
                           .u16(1).u16(1).u16(2).u16(3).u16(4)  // visibility rects
                           .str("3 new")                 // overlay description
                           .u8(2)                        // taskbar button
                           .u8(1)                        // enforce server z-order
                           .u8(1)                        // app bar state
                           .u8(3)                        // app bar edge
                           .v;
    std::uint32_t fields = NEW;
    // The order of this list does not matter, as the bits are only combined. IconOverlayNull is
    // the one flag here with no bytes in the body.
    for (FieldFlag f : {FieldFlag::Owner, FieldFlag::Style, FieldFlag::Show, FieldFlag::Title, FieldFlag::ClientAreaOffset,
                        FieldFlag::ClientAreaSize, FieldFlag::ResizeMarginX, FieldFlag::ResizeMarginY, FieldFlag::RpContent,
                        FieldFlag::RootParent, FieldFlag::WindowOffset, FieldFlag::WindowClientDelta, FieldFlag::WindowSize,
                        FieldFlag::WindowRects, FieldFlag::VisibleOffset, FieldFlag::Visibility, FieldFlag::OverlayDescription,
                        FieldFlag::IconOverlayNull, FieldFlag::TaskbarButton, FieldFlag::EnforceServerZOrder,
                        FieldFlag::AppBarState, FieldFlag::AppBarEdge})
        fields |= bit(f);
    const auto decoded = decode_one(window_order(fields, 0xABCD, body));
    // window_order added the type bit, so the decoded flags hold one bit more than fields.
    EXPECT_EQ(decoded.fields_present.bits(), fields | WINDOW);
    const auto* w = std::get_if<WindowOrder>(&decoded.order);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->window_id, 0xABCDu);
    const auto* info = std::get_if<WindowInfo>(&w->body);
    ASSERT_NE(info, nullptr);
    // Comparing whole structs also catches members set by mistake. IconOverlayNull has no
    // counterpart here, so the flags checked above are where it shows.
    WindowInfo want;
    want.owner_window_id = 0x1111;
    want.style = 0x14CF0000;
    want.extended_style = 0x100;
    want.show_state = 5;
    want.title = "Notepad";
    want.client_offset = Point32{-4, 22};
    want.client_area_size = Size32{640, 480};
    want.resize_margin_x = ResizeMargins{1, 2};
    want.resize_margin_y = ResizeMargins{3, 4};
    want.rp_content = 1;
    want.root_parent_handle = 0x2222;
    want.window_offset = Point32{100, -50};
    want.window_client_delta = Point32{8, 31};
    want.window_size = Size32{656, 519};
    // On the wire a count of 2 comes first and then four 16-bit numbers for each rectangle.
    want.window_rects = std::vector<Rectangle16>{{0, 0, 656, 30}, {0, 30, 656, 519}};
    want.visible_offset = Point32{100, 50};
    want.visibility_rects = std::vector<Rectangle16>{{1, 2, 3, 4}};
    want.overlay_description = "3 new";
    want.taskbar_button = 2;
    want.enforce_server_z_order = 1;
    want.app_bar_state = 1;
    want.app_bar_edge = 3;
    EXPECT_EQ(*info, want);
    EXPECT_TRUE(decoded.has_extended_window_fields());
}

// The extended flags are meaningful only in a window order that describes window fields. The
// answer must depend on the kind of order as well as on the bits, since notify and desktop orders,
// and icon orders for a window, reuse bit positions.
TEST(RdpWindowing, ExtendedWindowFieldsAreReportedOnlyForWindowInfoOrders) {
    struct Case {
        const char* name;
        Bytes order;
        bool extended;
    };
    // The flags are tested one at a time, so that a flag left out of the extended set shows up
    // under its own name. In the icon overlay case the flag alone must be enough, as it brings no
    // data.
    const std::vector<Case> cases = {
        {"basic fields only", window_order(NEW | bit(FieldFlag::Owner) | bit(FieldFlag::Show) | bit(FieldFlag::WindowSize),
                                           1, B{}.u32(9).u8(5).u32(10).u32(20).v), false},
        {"no fields", window_order(0, 1, {}), false},
        {"client area size", window_order(bit(FieldFlag::ClientAreaSize), 1, B{}.u32(1).u32(2).v), true},
        {"rp content", window_order(bit(FieldFlag::RpContent), 1, B{}.u8(1).v), true},
        {"root parent", window_order(bit(FieldFlag::RootParent), 1, B{}.u32(7).v), true},
        {"overlay description", window_order(bit(FieldFlag::OverlayDescription), 1, B{}.str("x").v), true},
        {"icon overlay null (no data)", window_order(bit(FieldFlag::IconOverlayNull), 1, {}), true},
        {"taskbar button", window_order(bit(FieldFlag::TaskbarButton), 1, B{}.u8(0).v), true},
        {"enforce server z-order", window_order(bit(FieldFlag::EnforceServerZOrder), 1, B{}.u8(1).v), true},
        {"app bar state", window_order(bit(FieldFlag::AppBarState), 1, B{}.u8(1).v), true},
        {"app bar edge", window_order(bit(FieldFlag::AppBarEdge), 1, B{}.u8(2).v), true},
        // The same low bits mean other things in other kinds of order.
        {"notify tooltip (bit 0x1)", notify_order(NEW | bit(FieldFlag::NotifyTip), 1, 2, B{}.str("hi").v), false},
        {"notify state (bit 0x4)", notify_order(bit(FieldFlag::NotifyState), 1, 2, B{}.u32(1).v), false},
        {"desktop none (bit 0x1)", desktop_order(bit(FieldFlag::DesktopNone), {}), false},
        {"desktop active window (bit 0x20)", desktop_order(bit(FieldFlag::DesktopActiveWindow), B{}.u32(5).v), false},
        {"big window icon (bit 0x2000)", window_order(bit(FieldFlag::Icon) | bit(FieldFlag::IconBig), 1, icon16()), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_one(c.order).has_extended_window_fields(), c.extended) << c.name;
    }
    // Checked at compile time, so a change to the set that breaks either line stops the build.
    static_assert(EXTENDED_WINDOW_FIELDS.contains(FieldFlag::TaskbarButton));
    // intersects is true if even one bit is shared, so a single check clears all three basic
    // flags.
    static_assert(!EXTENDED_WINDOW_FIELDS.intersects(FieldsPresent(FieldFlag::Title) | FieldFlag::WindowRects | FieldFlag::Owner));
}

TEST(RdpWindowing, WindowIconCachedIconAndDeletedWindow) {
    // 8 bpp: the color table size follows the height, the table sits between mask and color bits.
    const Bytes icon8 = B{}.u16(3).u8(1).u8(8).u16(16).u16(16).u16(4).u16(2).u16(3)
                            .u8(0xA1).u8(0xA2).raw({1, 2, 3, 4}).raw({0xC1, 0xC2, 0xC3}).v;
    // Three sizes follow the 16 by 16 dimensions: 4 for the color table, 2 for the mask and 3 for
    // the color bits. The data comes as mask, table, color bits, so its order differs from that of
    // the sizes.
    auto o = decode_one(window_order(NEW | bit(FieldFlag::Icon) | bit(FieldFlag::IconBig), 42, icon8));
    // Refers into o, which is assigned again below, so w must not be used after that.
    const auto& w = std::get<WindowOrder>(o.order);
    EXPECT_EQ(w.window_id, 42u);
    EXPECT_EQ(std::get<WindowIcon>(w.body).icon,
              (IconInfo{3, 1, 8, 16, 16, {0xA1, 0xA2}, {1, 2, 3, 4}, {0xC1, 0xC2, 0xC3}}));

    // At 16 bpp the table size is absent altogether, not zero. A decoder that still read one would
    // take the mask size 2 for it, and all that follows would shift by two bytes. The 8 color
    // bytes are 2 x 2 pixels of 2 bytes each.
    o = decode_one(window_order(bit(FieldFlag::Icon), 42, icon16()));
    EXPECT_EQ(std::get<WindowIcon>(std::get<WindowOrder>(o.order).body).icon,
              (IconInfo{7, 3, 16, 2, 2, {0xF0, 0x0F}, {}, Bytes(8, 0xAB)}));

    // The 16-bit entry comes before the 8-bit cache number, so the bytes are 02 01 09.
    o = decode_one(window_order(bit(FieldFlag::CachedIcon), 42, B{}.u16(0x0102).u8(9).v));
    EXPECT_EQ(std::get<WindowCachedIcon>(std::get<WindowOrder>(o.order).body).cached_icon, (CachedIconInfo{0x0102, 9}));

    // A deleted window ends after its id.
    o = decode_one(window_order(DELETED, 42, {}));
    EXPECT_TRUE(std::holds_alternative<WindowDeleted>(std::get<WindowOrder>(o.order).body));
}

TEST(RdpWindowing, NotificationIconOrders) {
    // Icon and CachedIcon may appear together here, while a window order with both is rejected, as
    // the invalid cases below show.
    const std::uint32_t fields = NEW | bit(FieldFlag::NotifyVersion) | bit(FieldFlag::NotifyTip) | bit(FieldFlag::NotifyInfoTip) |
                                 bit(FieldFlag::NotifyState) | bit(FieldFlag::Icon) | bit(FieldFlag::CachedIcon);
    // The info tip is a group under one flag: two 32-bit numbers and then two strings. The state
    // follows it, then the icon data and the cached icon.
    const Bytes body = B{}.u32(4).str("Volume").u32(10000).u32(1).str("Muted").str("Sound").u32(2).raw(icon16()).u16(5).u8(6).v;
    auto o = decode_one(notify_order(fields, 0x10, 0x20, body));
    const auto& n = std::get<NotifyIconOrder>(o.order);
    EXPECT_EQ(n.window_id, 0x10u);
    EXPECT_EQ(n.notify_icon_id, 0x20u);
    NotifyIconInfo want;
    want.version = 4;
    want.tool_tip = "Volume";
    want.info_tip = NotifyIconInfoTip{10000, 1, "Muted", "Sound"};
    want.state = 2;
    want.icon = IconInfo{7, 3, 16, 2, 2, {0xF0, 0x0F}, {}, Bytes(8, 0xAB)};
    want.cached_icon = CachedIconInfo{5, 6};
    EXPECT_EQ(std::get<NotifyIconInfo>(n.body), want);

    o = decode_one(notify_order(DELETED, 0x10, 0x20, {}));
    EXPECT_TRUE(std::holds_alternative<NotifyIconDeleted>(std::get<NotifyIconOrder>(o.order).body));
}

TEST(RdpWindowing, DesktopOrders) {
    // Hooked and ArcBegan are bare flags without data. The body holds the active window 0x30, then
    // a one-byte count of 3 and three window ids.
    auto o = decode_one(desktop_order(bit(FieldFlag::DesktopHooked) | bit(FieldFlag::DesktopArcBegan) |
                                          bit(FieldFlag::DesktopActiveWindow) | bit(FieldFlag::DesktopZOrder),
                                      B{}.u32(0x30).u8(3).u32(0x30).u32(0x10).u32(0x20).v));
    // The ids must keep their wire order, and 0x30, 0x10, 0x20 is unsorted so that sorting them
    // would be noticed.
    EXPECT_EQ(std::get<DesktopOrder>(o.order), (DesktopOrder{0x30u, std::vector<std::uint32_t>{0x30, 0x10, 0x20}}));
    // DesktopOrder has no trace of the bare flags, so they are looked up in the flags kept beside
    // it.
    EXPECT_TRUE(o.fields_present.contains(FieldFlag::DesktopHooked));

    // The flag for no desktop adds no data, so the result equals a default DesktopOrder.
    o = decode_one(desktop_order(bit(FieldFlag::DesktopNone), {}));
    EXPECT_EQ(std::get<DesktopOrder>(o.order), DesktopOrder{});
}

TEST(RdpWindowing, SeveralOrdersInOneUpdateKeepTheirOrder) {
    // Kinds and lengths are mixed, so each order starts where the previous one ended; a wrong step
    // in one would spoil those after it.
    const auto orders = decode_both(fast_update({
        desktop_order(bit(FieldFlag::DesktopArcCompleted), {}),
        window_order(NEW | bit(FieldFlag::Title), 1, B{}.str("A").v),
        notify_order(DELETED, 1, 2, {}),
        window_order(bit(FieldFlag::TaskbarButton), 2, B{}.u8(1).v),
        window_order(DELETED, 1, {}),
    }));
    ASSERT_EQ(orders.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<DesktopOrder>(orders[0].order));
    EXPECT_EQ(std::get<WindowInfo>(std::get<WindowOrder>(orders[1].order).body).title, "A");
    EXPECT_TRUE(std::holds_alternative<NotifyIconOrder>(orders[2].order));
    EXPECT_EQ(std::get<WindowOrder>(orders[3].order).window_id, 2u);
    EXPECT_TRUE(std::holds_alternative<WindowDeleted>(std::get<WindowOrder>(orders[4].order).body));
    std::vector<bool> extended;
    for (const auto& o : orders) extended.push_back(o.has_extended_window_fields());
    // Only the fourth order carries an extended field, TaskbarButton.
    EXPECT_EQ(extended, (std::vector<bool>{false, false, false, true, false}));

    // A count of zero is valid and gives an empty list. decode_both also returns an empty list on
    // failure, but then its own checks have failed already.
    EXPECT_TRUE(decode_both(fast_update({})).empty());
}

TEST(RdpWindowing, EveryTruncationIsNotEnoughBytes) {
    // Covers strings, rectangle lists, icon data and id lists, so cuts fall inside the different
    // kinds of variable-length field.
    const Bytes fast = fast_update({
        window_order(NEW | bit(FieldFlag::Title) | bit(FieldFlag::WindowRects), 1,
                     B{}.str("Title").u16(1).u16(0).u16(0).u16(10).u16(10).v),
        notify_order(bit(FieldFlag::Icon), 1, 2, icon16()),
        desktop_order(bit(FieldFlag::DesktopZOrder), B{}.u8(2).u32(1).u32(2).v),
    });
    const Bytes slow = to_slow(fast);
    // Runs from the empty input to one byte short of the whole. A cut exactly between two orders
    // must fail too, because the count still promises three.
    for (std::size_t n = 0; n < fast.size(); ++n) {
        auto r = try_decode_fast_path_windowing_orders(std::span(fast).first(n));
        // Must be an ASSERT: error() on the next line needs a result without a value.
        ASSERT_FALSE(r.has_value()) << "fast cut at " << n;
        EXPECT_TRUE(r.error().kind().is<NotEnoughBytes>()) << "fast cut at " << n << ": " << r.error().to_string();
    }
    for (std::size_t n = 0; n < slow.size(); ++n) {
        auto r = try_decode_slow_path_windowing_orders(std::span(slow).first(n));
        ASSERT_FALSE(r.has_value()) << "slow cut at " << n;
        EXPECT_TRUE(r.error().kind().is<NotEnoughBytes>()) << "slow cut at " << n << ": " << r.error().to_string();
    }
    // A count far above what the bytes hold.
    auto r = try_decode_fast_path_windowing_orders(fast_update({window_order(DELETED, 1, {})}, 0xFFFF));
    // The one order sent is complete; what is lacking are the 65534 others that the count
    // announces.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind().is<NotEnoughBytes>());
}

TEST(RdpWindowing, FieldsRunningPastTheDeclaredOrderSizeAreNotEnoughBytes) {
    // orderSize one byte short of the owner id the flags announce; the bytes follow anyway.
    Bytes o = window_order(bit(FieldFlag::Owner), 1, B{}.u32(9).v, -1);
    // The size written is 7 + 4 + 4 - 1 = 14, though all 15 bytes are in the buffer. Reading the
    // owner must stop at the declared size and not at the end of the input.
    auto r = try_decode_fast_path_windowing_orders(fast_update({o}));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind().is<NotEnoughBytes>()) << r.error().to_string();
    // Rectangle and z-order counts beyond the order.
    for (const auto& bad : {window_order(bit(FieldFlag::Visibility), 1, B{}.u16(3).u16(0).u16(0).u16(1).u16(1).v),
                            desktop_order(bit(FieldFlag::DesktopZOrder), B{}.u8(255).u32(1).v),
                            window_order(bit(FieldFlag::Title), 1, B{}.u16(40).u16('a').v)}) {
        // Here the declared sizes are right and an inner count is too large: 3 rectangles need 24
        // bytes and 8 are there, 255 ids need 1020 and 4 are there, and a title of 40 bytes has 2.
        r = try_decode_fast_path_windowing_orders(fast_update({bad}));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().kind().is<NotEnoughBytes>()) << r.error().to_string();
    }
}

// In these inputs the trouble is a value and not a shortage of data, so the decoder must report
// InvalidField and name the field at fault.
TEST(RdpWindowing, InvalidValuesAreInvalidField) {
    struct Case {
        const char* name;
        Bytes fast;
        // The name expected in the error, spelled as the decoder reports it.
        std::string_view field;
    };
    auto with_control = [](std::uint8_t control) {
        Bytes o = window_order(DELETED, 1, {});
        // The control byte is the first byte of an order, and the rest stays valid, so nothing
        // else can cause the error.
        o[0] = control;
        return fast_update({o});
    };
    const Bytes good = window_order(DELETED, 1, {});
    // The size cases work out as follows. Below the header, 7 + 4 + 4 - 8 = 7 is written, less
    // than the 11 bytes that header and window id need. Beyond the fields, the size is 12 and
    // includes a byte that no flag accounts for. The last two cases have valid orders, but bytes
    // remain once the announced number has been read.
    const std::vector<Case> cases = {
        {"primary drawing order", with_control(0x09), "controlFlags"},
        {"secondary drawing order", with_control(0x03), "controlFlags"},
        {"other alternate secondary order", with_control(0x02), "controlFlags"},
        {"no order type", fast_update({order(DELETED, B{}.u32(1).v)}), "fieldsPresentFlags"},
        {"two order types", fast_update({order(WINDOW | NOTIFY | DELETED, B{}.u32(1).u32(2).v)}), "fieldsPresentFlags"},
        {"order size below header", fast_update({window_order(DELETED, 1, B{}.u8(0).u8(0).u8(0).u8(0).v, -8)}), "orderSize"},
        {"order size beyond fields", fast_update({window_order(DELETED, 1, B{}.u8(0).v)}), "orderSize"},
        {"unknown window field 0x20", fast_update({window_order(0x20, 1, B{}.u8(0).v)}), "fieldsPresentFlags"},
        {"unknown window field 0x100000", fast_update({window_order(0x00100000, 1, B{}.u8(0).v)}), "fieldsPresentFlags"},
        {"unknown notify field", fast_update({notify_order(0x10, 1, 2, B{}.u32(0).v)}), "fieldsPresentFlags"},
        {"unknown desktop field", fast_update({desktop_order(0x40, B{}.u32(0).v)}), "fieldsPresentFlags"},
        {"deleted window with a field", fast_update({window_order(DELETED | bit(FieldFlag::Owner), 1, B{}.u32(0).v)}), "fieldsPresentFlags"},
        {"new and deleted", fast_update({window_order(DELETED | NEW, 1, {})}), "fieldsPresentFlags"},
        {"icon and cached icon", fast_update({window_order(bit(FieldFlag::Icon) | bit(FieldFlag::CachedIcon), 1, icon16())}), "fieldsPresentFlags"},
        {"icon with a window field", fast_update({window_order(bit(FieldFlag::Icon) | bit(FieldFlag::Owner), 1, icon16())}), "fieldsPresentFlags"},
        {"desktop none with z-order", fast_update({desktop_order(bit(FieldFlag::DesktopNone) | bit(FieldFlag::DesktopZOrder), B{}.u8(0).v)}), "fieldsPresentFlags"},
        {"icon bpp 2", fast_update({window_order(bit(FieldFlag::Icon), 1, B{}.u16(0).u8(0).u8(2).u16(1).u16(1).u16(0).u16(0).u16(0).v)}), "bpp"},
        {"odd title length", fast_update({window_order(bit(FieldFlag::Title), 1, B{}.u16(3).u8('a').u8(0).u8('b').v)}), "cbString"},
        {"bytes after the last order", [&] { Bytes b = fast_update({good}); b.push_back(0); return b; }(), "numberOrders"},
        {"fewer orders counted than sent", fast_update({good, good}, 1), "numberOrders"},
    };
    for (const auto& c : cases) {
        // Both decoders must refuse the input and name the same field; to_slow carries the broken
        // orders over unchanged.
        for (bool slow : {false, true}) {
            auto r = slow ? try_decode_slow_path_windowing_orders(to_slow(c.fast)) : try_decode_fast_path_windowing_orders(c.fast);
            ASSERT_FALSE(r.has_value()) << c.name << (slow ? " (slow)" : " (fast)");
            const auto* f = r.error().kind().get_if<InvalidField>();
            // get_if gives null for any other kind of error, so a NotEnoughBytes stops here with
            // its text and is not dereferenced below.
            ASSERT_NE(f, nullptr) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(f->field, c.field) << c.name;
        }
    }
    // The slow-path form must be an orders update.
    Bytes bitmap = to_slow(fast_update({good}));
    // The low byte of the update type, which to_slow wrote as 0. The orders behind it are
    // untouched, so the type alone must cause the refusal.
    bitmap[0] = 1;
    auto r = try_decode_slow_path_windowing_orders(bitmap);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().kind().get_if<InvalidField>(), nullptr);
    EXPECT_EQ(r.error().kind().get_if<InvalidField>()->field, "updateType");
}
