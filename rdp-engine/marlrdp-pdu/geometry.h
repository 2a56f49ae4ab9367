// Rectangles with their 8-byte wire form (left, top, right, bottom; u16 little-endian each).
// InclusiveRectangle: right and bottom belong to it. ExclusiveRectangle: they are the first
// column and row outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"

namespace marlrdp_pdu::geometry {

struct InclusiveRectangle {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;

    static constexpr std::size_t kSize = 8;

    std::uint32_t width() const { return std::uint32_t{right} - left + 1; }
    std::uint32_t height() const { return std::uint32_t{bottom} - top + 1; }
    // Bounding box of both.
    InclusiveRectangle union_with(const InclusiveRectangle& other) const;
    // The common pixels, if any (a shared column or row counts).
    std::optional<InclusiveRectangle> intersect(const InclusiveRectangle& other) const;

    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "InclusiveRectangle"; }
    std::size_t size() const { return kSize; }
    static marlrdp_core::DecodeResult<InclusiveRectangle> decode(marlrdp_core::ReadCursor& src);

    std::string debug_string() const;
    bool operator==(const InclusiveRectangle&) const = default;
};

struct ExclusiveRectangle {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;

    static constexpr std::size_t kSize = 8;

    std::uint32_t width() const { return right >= left ? std::uint32_t{right} - left : 0; }
    std::uint32_t height() const { return bottom >= top ? std::uint32_t{bottom} - top : 0; }
    static ExclusiveRectangle from_inclusive(const InclusiveRectangle& r) {
        return {r.left, r.top, static_cast<std::uint16_t>(r.right + 1), static_cast<std::uint16_t>(r.bottom + 1)};
    }

    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "ExclusiveRectangle"; }
    std::size_t size() const { return kSize; }
    static marlrdp_core::DecodeResult<ExclusiveRectangle> decode(marlrdp_core::ReadCursor& src);

    std::string debug_string() const;
    bool operator==(const ExclusiveRectangle&) const = default;
};

}  // namespace marlrdp_pdu::geometry
