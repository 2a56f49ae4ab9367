// Display control messages (MS-RDPEDISP 2.2) of the dynamic channel
// "Microsoft::Windows::RDS::DisplayControl", with the limits this engine enforces on them.
//
//   auto layout = DisplayControlMonitorLayout::new_single_primary_monitor(1920, 1080, std::nullopt, std::nullopt);
//   auto bytes = marlrdp_core::encode_vec(DisplayControlPdu{std::move(*layout)});
//   auto size = MonitorLayoutEntry::adjust_display_size(window_w, window_h);   // always accepted
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_displaycontrol::pdu {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

inline constexpr std::uint32_t MAX_MONITORS = 1024;
inline constexpr std::uint32_t MAX_MONITOR_AREA_FACTOR = 16384;
inline constexpr std::uint32_t MIN_MONITOR_SIDE = 200;
inline constexpr std::uint32_t MAX_MONITOR_SIDE = 8192;
inline constexpr std::uint32_t MIN_PHYSICAL_SIZE = 10;
inline constexpr std::uint32_t MAX_PHYSICAL_SIZE = 10000;
inline constexpr std::uint32_t MIN_SCALE_FACTOR = 100;
inline constexpr std::uint32_t MAX_SCALE_FACTOR = 500;
inline constexpr std::size_t HEADER_SIZE = 8;
inline constexpr std::size_t MONITOR_ENTRY_SIZE = 40;
// The largest message this engine accepts: a layout of MAX_MONITORS entries.
inline constexpr std::size_t MAX_PDU_SIZE = HEADER_SIZE + 8 + MONITOR_ENTRY_SIZE * MAX_MONITORS;

// The constructors' and validators' errors (InvalidField); a decoder reports them as decode errors.
using ValidationError = marlrdp_core::EncodeError;
template <typename T>
using ValidationResult = std::expected<T, ValidationError>;

// count × factor A × factor B, or "Too many monitors" / "Invalid monitor area factor".
ValidationResult<std::uint64_t> calculate_monitor_area(std::uint32_t max_num_monitors, std::uint32_t factor_a,
                                                       std::uint32_t factor_b);

struct DisplayControlCapabilities {
    std::uint32_t max_num_monitors = 0;
    std::uint32_t max_monitor_area_factor_a = 0;
    std::uint32_t max_monitor_area_factor_b = 0;
    std::uint64_t max_monitor_area = 0;  // not on the wire

    static constexpr std::size_t BODY_SIZE = 12;
    static ValidationResult<DisplayControlCapabilities> create(std::uint32_t max_num_monitors, std::uint32_t factor_a,
                                                               std::uint32_t factor_b);
    static DecodeResult<DisplayControlCapabilities> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DisplayControlCapabilities"; }
    std::size_t size() const { return BODY_SIZE; }
    std::string debug_string() const;
    bool operator==(const DisplayControlCapabilities&) const = default;
};

struct MonitorLayoutEntry {
    bool is_primary = false;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    std::uint32_t orientation = 0;
    std::uint32_t desktop_scale_factor = 0;
    std::uint32_t device_scale_factor = 0;

    static constexpr std::uint32_t FLAG_PRIMARY = 1;

    // An odd width is rounded down (with a warning); then both sides must be within 200 to 8192.
    static ValidationResult<MonitorLayoutEntry> new_impl(std::uint32_t width, std::uint32_t height, bool is_primary);
    static ValidationResult<MonitorLayoutEntry> new_primary(std::uint32_t width, std::uint32_t height) {
        return new_impl(width, height, true);
    }
    static ValidationResult<MonitorLayoutEntry> new_secondary(std::uint32_t width, std::uint32_t height) {
        return new_impl(width, height, false);
    }
    // The nearest size that the constructors accept unchanged.
    static std::pair<std::uint32_t, std::uint32_t> adjust_display_size(std::uint32_t width, std::uint32_t height);

    ValidationResult<MonitorLayoutEntry> with_position(std::int32_t left, std::int32_t top) const;
    ValidationResult<MonitorLayoutEntry> with_physical_dimensions(std::uint32_t width, std::uint32_t height) const;
    ValidationResult<MonitorLayoutEntry> with_desktop_scale_factor(std::uint32_t factor) const;

    std::optional<std::pair<std::int32_t, std::int32_t>> position() const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_dimensions() const;
    std::optional<std::uint32_t> desktop_scale_factor_value() const;

    static DecodeResult<MonitorLayoutEntry> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "MonitorLayoutEntry"; }
    std::size_t size() const { return MONITOR_ENTRY_SIZE; }
    std::string debug_string() const;
    bool operator==(const MonitorLayoutEntry&) const = default;
};

struct DisplayControlMonitorLayout {
    std::vector<MonitorLayoutEntry> monitors;

    // At most 1024 entries, exactly one of them primary.
    static ValidationResult<DisplayControlMonitorLayout> create(std::vector<MonitorLayoutEntry> monitors);
    static ValidationResult<DisplayControlMonitorLayout> new_single_primary_monitor(
        std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> desktop_scale_factor,
        std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size);

    static DecodeResult<DisplayControlMonitorLayout> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DisplayControlMonitorLayout"; }
    std::size_t size() const { return 8 + MONITOR_ENTRY_SIZE * monitors.size(); }
    std::string debug_string() const;
    bool operator==(const DisplayControlMonitorLayout&) const = default;
};

// One display control message: the capabilities (Type 5) or a monitor layout (Type 2).
struct DisplayControlPdu {
    static constexpr std::uint32_t TYPE_MONITOR_LAYOUT = 2;
    static constexpr std::uint32_t TYPE_CAPS = 5;

    std::variant<DisplayControlCapabilities, DisplayControlMonitorLayout> value;

    bool is_caps() const { return value.index() == 0; }
    // Decodes exactly one whole message.
    static DecodeResult<DisplayControlPdu> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DISPLAYCONTROL_HEADER"; }
    std::size_t size() const;
    std::string debug_string() const;  // "Caps(...)" or "MonitorLayout(...)"
    bool operator==(const DisplayControlPdu&) const = default;
};

}  // namespace marlrdp_displaycontrol::pdu
