/*
 * Builds, checks, reads and writes the display control messages: a header with type and total
 * length, followed by either capabilities or a monitor layout. Values made locally go through the
 * validating factories, while decoding applies its own, partly looser checks and leaves optional
 * entry fields to be judged by their accessors. Each encoder checks room for the part it writes
 * itself and leaves nested parts to do the same. The length in the header comes from size(), so
 * that must agree with what the body encoders write.
 */
#include "marlrdp-displaycontrol/pdu.h"

#include <algorithm>
#include <limits>

namespace marlrdp_displaycontrol::pdu {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;
using marlrdp_core::invalid_field;

namespace {

// Adjacent string literals are joined at compile time, so the contexts below are views of static
// text and need no allocation. The argument must therefore be a literal.
#define DC_DECODE_CTX(name) "<marlrdp_displaycontrol::pdu::" name " as marlrdp_core::decode::Decode<'_>>::decode"
#define DC_ENCODE_CTX(name) "<marlrdp_displaycontrol::pdu::" name " as marlrdp_core::encode::Encode>::encode"

constexpr std::string_view kPduDecode = DC_DECODE_CTX("DisplayControlPdu");
constexpr std::string_view kPduDecodeClosure = DC_DECODE_CTX("DisplayControlPdu") "::{{closure}}";
constexpr std::string_view kCapsDecode = DC_DECODE_CTX("DisplayControlCapabilities");
constexpr std::string_view kLayoutDecode = DC_DECODE_CTX("DisplayControlMonitorLayout");
constexpr std::string_view kEntryDecode = DC_DECODE_CTX("MonitorLayoutEntry");
constexpr std::string_view kPduEncode = DC_ENCODE_CTX("DisplayControlPdu");
constexpr std::string_view kPduEncodeClosure = DC_ENCODE_CTX("DisplayControlPdu") "::{{closure}}";
constexpr std::string_view kCapsEncode = DC_ENCODE_CTX("DisplayControlCapabilities");
constexpr std::string_view kLayoutEncode = DC_ENCODE_CTX("DisplayControlMonitorLayout");
constexpr std::string_view kLayoutEncodeClosure = DC_ENCODE_CTX("DisplayControlMonitorLayout") "::{{closure}}";
constexpr std::string_view kEntryEncode = DC_ENCODE_CTX("MonitorLayoutEntry");

#undef DC_DECODE_CTX
#undef DC_ENCODE_CTX

// Locally built values have no stream position, hence the nullopt; the decoders pass src.pos()
// instead.
ValidationError invalid(std::string_view ctx, std::string_view field, std::string_view reason) {
    return invalid_field<ValidationError>(ctx, field, reason, std::nullopt);
}

// Both ends are inclusive.
bool within(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// Other monitors may lie anywhere, including at negative coordinates, because positions are
// relative to the primary one.
ValidationResult<void> validate_position(const MonitorLayoutEntry& e, std::int32_t left, std::int32_t top) {
    if (e.is_primary && (left != 0 || top != 0)) {
        return std::unexpected(invalid("marlrdp_displaycontrol::pdu::validate_position", "Position",
                                       "Primary monitor position must be (0, 0)"));
    }
    return {};
}

// Width is tested first, so it is the field reported when both are out of range.
ValidationResult<void> validate_physical_dimensions(std::uint32_t width, std::uint32_t height) {
    constexpr std::string_view ctx = "marlrdp_displaycontrol::pdu::validate_physical_dimensions";
    if (!within(width, MIN_PHYSICAL_SIZE, MAX_PHYSICAL_SIZE)) {
        return std::unexpected(invalid(ctx, "PhysicalWidth", "Physical width is out of range"));
    }
    if (!within(height, MIN_PHYSICAL_SIZE, MAX_PHYSICAL_SIZE)) {
        return std::unexpected(invalid(ctx, "PhysicalHeight", "Physical height is out of range"));
    }
    return {};
}

// Shared by the setter, the single-monitor factory and the accessor, so all three agree on the
// range.
ValidationResult<void> validate_desktop_scale_factor(std::uint32_t factor) {
    if (!within(factor, MIN_SCALE_FACTOR, MAX_SCALE_FACTOR)) {
        return std::unexpected(invalid("marlrdp_displaycontrol::pdu::validate_desktop_scale_factor",
                                       "DesktopScaleFactor", "Desktop scale factor is out of range"));
    }
    return {};
}

// A validation error reported by a decoder: the same context and kind.
DecodeError as_decode_error(const ValidationError& e) {
    // Keeping the context means a failed decode names the function that made the check, such as
    // calculate_monitor_area, and not the decoder.
    return DecodeError(e.context(), marlrdp_core::DecodeErrorKind(e.kind()));
}

}  // namespace

// The limits are checked before multiplying. Zero is accepted for each argument and gives an area
// of 0.
ValidationResult<std::uint64_t> calculate_monitor_area(std::uint32_t max_num_monitors, std::uint32_t factor_a,
                                                       std::uint32_t factor_b) {
    constexpr std::string_view ctx = "marlrdp_displaycontrol::pdu::calculate_monitor_area";
    if (max_num_monitors > MAX_MONITORS) return std::unexpected(invalid(ctx, "NumMonitors", "Too many monitors"));
    if (factor_a > MAX_MONITOR_AREA_FACTOR || factor_b > MAX_MONITOR_AREA_FACTOR) {
        return std::unexpected(invalid(ctx, "MaxMonitorAreaFactor", "Invalid monitor area factor"));
    }
    // Widening the first operand makes the whole product 64-bit. 1024 * 8192 * 8192 is 2^36, which
    // would wrap to 0 in 32 bits.
    return std::uint64_t{max_num_monitors} * factor_a * factor_b;
}

// Capabilities

ValidationResult<DisplayControlCapabilities> DisplayControlCapabilities::create(std::uint32_t max_num_monitors,
                                                                                std::uint32_t factor_a,
                                                                                std::uint32_t factor_b) {
    // The area is worked out from the other three values, so code that changes one of them
    // afterwards must recompute it.
    MARLRDP_TRY_ASSIGN(const std::uint64_t area, calculate_monitor_area(max_num_monitors, factor_a, factor_b));
    return DisplayControlCapabilities{max_num_monitors, factor_a, factor_b, area};
}

DecodeResult<DisplayControlCapabilities> DisplayControlCapabilities::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(kCapsDecode, src, BODY_SIZE);
    // Reading into locals fixes the wire order; C++ does not specify the order in which function
    // arguments are evaluated, so the reads must not move into the create call.
    const std::uint32_t n = src.read_u32();
    const std::uint32_t a = src.read_u32();
    const std::uint32_t b = src.read_u32();
    // The limits for local values apply to received ones too, so too many monitors or too large a
    // factor fails the decode.
    MARLRDP_TRY_MAP(auto caps, create(n, a, b), as_decode_error);
    return caps;
}

EncodeResult<void> DisplayControlCapabilities::encode(WriteCursor& dst) const {
    // Three 32-bit fields take 12 bytes. The area is not sent, since the receiver can derive it.
    MARLRDP_ENSURE_SIZE(kCapsEncode, dst, BODY_SIZE);
    dst.write_u32(max_num_monitors);
    dst.write_u32(max_monitor_area_factor_a);
    dst.write_u32(max_monitor_area_factor_b);
    return {};
}

std::string DisplayControlCapabilities::debug_string() const {
    return "DisplayControlCapabilities { max_num_monitors: " + std::to_string(max_num_monitors) +
           ", max_monitor_area_factor_a: " + std::to_string(max_monitor_area_factor_a) +
           ", max_monitor_area_factor_b: " + std::to_string(max_monitor_area_factor_b) +
           ", max_monitor_area: " + std::to_string(max_monitor_area) + " }";
}

// Entries

ValidationResult<MonitorLayoutEntry> MonitorLayoutEntry::new_impl(std::uint32_t width, std::uint32_t height,
                                                                  bool is_primary) {
    constexpr std::string_view ctx = "marlrdp_displaycontrol::pdu::MonitorLayoutEntry::new_impl";
    // An odd width is not allowed on the wire: "Monitor width cannot be odd, adjusting from {} to {}".
    if (width % 2 != 0) width -= 1;
    // The range applies to the rounded width: 1921 has become 1920 by now. A width of 0 is even,
    // so the subtraction cannot wrap.
    if (!within(width, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE)) {
        return std::unexpected(invalid(ctx, "Width", "Monitor width is out of range"));
    }
    if (!within(height, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE)) {
        return std::unexpected(invalid(ctx, "Height", "Monitor height is out of range"));
    }
    // Position, physical size, orientation and scale factors keep the defaults of the type until a
    // caller sets them.
    MonitorLayoutEntry e;
    e.is_primary = is_primary;
    e.width = width;
    e.height = height;
    return e;
}

// Corrects a size where new_impl would report an error. Rounding comes before clamping, so 1367 is
// taken as 1366 and then held to the limits; the height may stay odd.
std::pair<std::uint32_t, std::uint32_t> MonitorLayoutEntry::adjust_display_size(std::uint32_t width,
                                                                                std::uint32_t height) {
    return {std::clamp<std::uint32_t>(width & ~1u, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE),
            std::clamp<std::uint32_t>(height, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE)};
}

// Returns a changed copy and leaves this entry as it is, so calls can be chained. The check uses
// this entry's primary flag with the new coordinates.
ValidationResult<MonitorLayoutEntry> MonitorLayoutEntry::with_position(std::int32_t l, std::int32_t t) const {
    MARLRDP_TRY_VOID(validate_position(*this, l, t));
    MonitorLayoutEntry e = *this;
    e.left = l;
    e.top = t;
    return e;
}

// Both sizes are set together or not at all, since one bad value rejects the pair.
ValidationResult<MonitorLayoutEntry> MonitorLayoutEntry::with_physical_dimensions(std::uint32_t w,
                                                                                  std::uint32_t h) const {
    MARLRDP_TRY_VOID(validate_physical_dimensions(w, h));
    MonitorLayoutEntry e = *this;
    e.physical_width = w;
    e.physical_height = h;
    return e;
}

// Changes the desktop factor alone; the device factor is carried over unchanged.
ValidationResult<MonitorLayoutEntry> MonitorLayoutEntry::with_desktop_scale_factor(std::uint32_t factor) const {
    MARLRDP_TRY_VOID(validate_desktop_scale_factor(factor));
    MonitorLayoutEntry e = *this;
    e.desktop_scale_factor = factor;
    return e;
}

// Checked again on reading because decode stores any position. A primary entry received at (10, 0)
// decodes, but its position is reported as absent.
std::optional<std::pair<std::int32_t, std::int32_t>> MonitorLayoutEntry::position() const {
    if (!validate_position(*this, left, top)) return std::nullopt;
    return std::pair{left, top};
}

// One side out of range hides both. The raw fields still hold what was received and are encoded
// again unchanged.
std::optional<std::pair<std::uint32_t, std::uint32_t>> MonitorLayoutEntry::physical_dimensions() const {
    if (!validate_physical_dimensions(physical_width, physical_height)) return std::nullopt;
    return std::pair{physical_width, physical_height};
}

// An out-of-range factor counts as not given, so it does not make the whole entry invalid.
std::optional<std::uint32_t> MonitorLayoutEntry::desktop_scale_factor_value() const {
    if (!validate_desktop_scale_factor(desktop_scale_factor)) return std::nullopt;
    return desktop_scale_factor;
}

DecodeResult<MonitorLayoutEntry> MonitorLayoutEntry::decode(ReadCursor& src) {
    // Ten 32-bit fields make 40 bytes, so this one check covers all the reads below.
    MARLRDP_ENSURE_SIZE(kEntryDecode, src, MONITOR_ENTRY_SIZE);
    MonitorLayoutEntry e;
    // Just the primary bit is kept; other flag bits are dropped and come out as zero when the
    // entry is encoded again.
    e.is_primary = (src.read_u32() & FLAG_PRIMARY) != 0;
    e.left = src.read_i32();
    e.top = src.read_i32();
    e.width = src.read_u32();
    e.height = src.read_u32();
    e.physical_width = src.read_u32();
    e.physical_height = src.read_u32();
    e.orientation = src.read_u32();
    e.desktop_scale_factor = src.read_u32();
    e.device_scale_factor = src.read_u32();
    // Width and height are the fields that can fail the decode; the rest are stored as received.
    // The error position lies after the whole entry, because all fields have been read by then.
    if (!within(e.width, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE)) {
        return std::unexpected(
            invalid_field<DecodeError>(kEntryDecode, "Width", "Monitor width is out of range", src.pos()));
    }
    // Received odd widths are refused, whereas new_impl rounds them down.
    if (e.width % 2 != 0) {
        return std::unexpected(
            invalid_field<DecodeError>(kEntryDecode, "Width", "Monitor width cannot be odd", src.pos()));
    }
    if (!within(e.height, MIN_MONITOR_SIDE, MAX_MONITOR_SIDE)) {
        return std::unexpected(
            invalid_field<DecodeError>(kEntryDecode, "Height", "Monitor height is out of range", src.pos()));
    }
    return e;
}

// The field order must match decode. Values are written as they stand, without range checks.
EncodeResult<void> MonitorLayoutEntry::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(kEntryEncode, dst, MONITOR_ENTRY_SIZE);
    dst.write_u32(is_primary ? FLAG_PRIMARY : 0);
    dst.write_i32(left);
    dst.write_i32(top);
    dst.write_u32(width);
    dst.write_u32(height);
    dst.write_u32(physical_width);
    dst.write_u32(physical_height);
    dst.write_u32(orientation);
    dst.write_u32(desktop_scale_factor);
    dst.write_u32(device_scale_factor);
    return {};
}

std::string MonitorLayoutEntry::debug_string() const {
    return std::string("MonitorLayoutEntry { is_primary: ") + (is_primary ? "true" : "false") +
           ", left: " + std::to_string(left) + ", top: " + std::to_string(top) + ", width: " + std::to_string(width) +
           ", height: " + std::to_string(height) + ", physical_width: " + std::to_string(physical_width) +
           ", physical_height: " + std::to_string(physical_height) + ", orientation: " + std::to_string(orientation) +
           ", desktop_scale_factor: " + std::to_string(desktop_scale_factor) +
           ", device_scale_factor: " + std::to_string(device_scale_factor) + " }";
}

// Layout

ValidationResult<DisplayControlMonitorLayout> DisplayControlMonitorLayout::create(
    std::vector<MonitorLayoutEntry> monitors) {
    constexpr std::string_view ctx = "marlrdp_displaycontrol::pdu::DisplayControlMonitorLayout::new";
    if (monitors.size() > MAX_MONITORS) return std::unexpected(invalid(ctx, "NumMonitors", "Too many monitors"));
    // An empty list is refused here as well, because it has no primary monitor.
    const auto primaries = std::count_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; });
    if (primaries != 1) {
        return std::unexpected(invalid(ctx, "PrimaryMonitor", "There must be exactly one primary monitor"));
    }
    return DisplayControlMonitorLayout{std::move(monitors)};
}

ValidationResult<DisplayControlMonitorLayout> DisplayControlMonitorLayout::new_single_primary_monitor(
    std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> desktop_scale_factor,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size) {
    // Created as not primary; the flag and the matching (0, 0) position are set together further
    // down.
    MARLRDP_TRY_ASSIGN(MonitorLayoutEntry entry, MonitorLayoutEntry::new_impl(width, height, false));
    if (desktop_scale_factor) {
        MARLRDP_TRY_VOID(validate_desktop_scale_factor(*desktop_scale_factor));
        entry.desktop_scale_factor = *desktop_scale_factor;
        // The device factor accompanies the desktop one; without a desktop factor both keep their
        // defaults.
        entry.device_scale_factor = 100;
    }
    if (physical_size) {
        MARLRDP_TRY_VOID(validate_physical_dimensions(physical_size->first, physical_size->second));
        entry.physical_width = physical_size->first;
        entry.physical_height = physical_size->second;
    }
    // A square size counts as portrait. A request of 1921 x 1920 gives 0, although the stored
    // width is 1920 and equals the height.
    entry.orientation = width > height ? 0 : 90;  // the width as asked, before rounding
    entry.is_primary = true;
    entry.left = 0;
    entry.top = 0;
    std::vector<MonitorLayoutEntry> monitors;
    monitors.push_back(entry);
    return create(std::move(monitors));
}

DecodeResult<DisplayControlMonitorLayout> DisplayControlMonitorLayout::decode(ReadCursor& src) {
    // Covers the entry size and the monitor count; each entry checks its own bytes.
    MARLRDP_ENSURE_SIZE(kLayoutDecode, src, 8);
    // The loop below steps by the fixed entry size, so a different announced size would misplace
    // each following entry.
    if (src.read_u32() != MONITOR_ENTRY_SIZE) {
        return std::unexpected(invalid_field<DecodeError>(kLayoutDecode, "MonitorLayoutSize",
                                                          "Monitor layout size is invalid", src.pos()));
    }
    const std::uint32_t count = src.read_u32();
    if (count > MAX_MONITORS) {
        return std::unexpected(
            invalid_field<DecodeError>(kLayoutDecode, "NumMonitors", "Too many monitors", src.pos()));
    }
    DisplayControlMonitorLayout layout;
    // The count comes from the peer, so the reservation is capped by what the input can hold: a
    // count of 1000 with 80 bytes left reserves 2 entries, and the third decode then fails its
    // size check.
    layout.monitors.reserve(std::min<std::size_t>(count, src.remaining() / MONITOR_ENTRY_SIZE));
    for (std::uint32_t i = 0; i < count; ++i) {
        MARLRDP_TRY_ASSIGN(auto entry, MonitorLayoutEntry::decode(src));
        layout.monitors.push_back(entry);
    }
    // The number of primary monitors is not checked here; the rule of exactly one is applied by
    // create.
    return layout;
}

EncodeResult<void> DisplayControlMonitorLayout::encode(WriteCursor& dst) const {
    // Room is checked for the two leading fields, then by each entry for itself, so a failure part
    // way leaves earlier bytes in dst.
    MARLRDP_ENSURE_SIZE(kLayoutEncode, dst, 8);
    dst.write_u32(MONITOR_ENTRY_SIZE);
    if (monitors.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(invalid_field<EncodeError>(kLayoutEncodeClosure, "NumMonitors",
                                                          "Number of monitors is too big", dst.pos()));
    }
    dst.write_u32(static_cast<std::uint32_t>(monitors.size()));
    for (const auto& m : monitors) MARLRDP_TRY_VOID(m.encode(dst));
    return {};
}

std::string DisplayControlMonitorLayout::debug_string() const {
    std::string out = "DisplayControlMonitorLayout { monitors: [";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (i) out += ", ";
        out += monitors[i].debug_string();
    }
    return out + "] }";
}

// Message

std::size_t DisplayControlPdu::size() const {
    // Counts the header too, as the length field on the wire does. One monitor gives 8 + 8 + 40 =
    // 56 bytes, capabilities 8 + 12 = 20.
    if (const auto* layout = std::get_if<DisplayControlMonitorLayout>(&value)) return HEADER_SIZE + layout->size();
    return HEADER_SIZE + DisplayControlCapabilities::BODY_SIZE;
}

DecodeResult<DisplayControlPdu> DisplayControlPdu::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(kPduDecode, src, HEADER_SIZE);
    const std::uint32_t type = src.read_u32();
    const std::uint32_t length = src.read_u32();
    // Must come before the subtraction below, which would wrap for a length smaller than the
    // 8-byte header.
    if (length <= 7) {
        return std::unexpected(invalid_field<DecodeError>(kPduDecodeClosure, "Length",
                                                          "Display control PDU length is too small", src.pos()));
    }
    // The cursor has to hold exactly one message: both missing and additional bytes are refused.
    if (src.remaining() != length - HEADER_SIZE) {
        return std::unexpected(invalid_field<DecodeError>(
            kPduDecode, "Length", "Display control PDU length does not match the payload size", src.pos()));
    }
    DisplayControlPdu pdu;
    if (type == TYPE_MONITOR_LAYOUT) {
        MARLRDP_TRY_ASSIGN(auto layout, DisplayControlMonitorLayout::decode(src));
        pdu.value = std::move(layout);
    } else if (type == TYPE_CAPS) {
        MARLRDP_TRY_ASSIGN(auto caps, DisplayControlCapabilities::decode(src));
        pdu.value = caps;
    } else {
        return std::unexpected(
            invalid_field<DecodeError>(kPduDecode, "Type", "Unknown display control PDU type", src.pos()));
    }
    // The length can match the payload and still exceed the body: capabilities with a length of 24
    // leave 4 bytes unread.
    if (src.remaining() != 0) {
        return std::unexpected(invalid_field<DecodeError>(kPduDecode, "Length",
                                                          "trailing bytes after display control PDU body", src.pos()));
    }
    return pdu;
}

EncodeResult<void> DisplayControlPdu::encode(WriteCursor& dst) const {
    // Taken once, so the value that is range-checked is also the one written as the length.
    const std::size_t total = size();
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(kPduEncodeClosure, "pdu size", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(kPduEncode, dst, HEADER_SIZE);
    dst.write_u32(is_caps() ? TYPE_CAPS : TYPE_MONITOR_LAYOUT);
    dst.write_u32(static_cast<std::uint32_t>(total));
    // Both alternatives offer the same encode signature, so the body that matches the type written
    // above is chosen by the variant itself.
    return std::visit([&](const auto& body) { return body.encode(dst); }, value);
}

std::string DisplayControlPdu::debug_string() const {
    // The prefix is inserted into the temporary string, and the closing bracket makes a new string
    // before that temporary ends. The result reads like Caps(DisplayControlCapabilities { ... }).
    return std::visit([](const auto& body) { return body.debug_string(); }, value)
               .insert(0, is_caps() ? "Caps(" : "MonitorLayout(") +
           ")";
}

}  // namespace marlrdp_displaycontrol::pdu
