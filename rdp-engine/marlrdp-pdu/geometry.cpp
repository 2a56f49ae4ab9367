/*
 * Converts rectangles to and from four consecutive u16 values, combines inclusive rectangles and
 * renders both kinds as text. The two public types forward to shared templates in the anonymous
 * namespace, passing only their own error context or name. Their wire layout is therefore the
 * same, and a change to a template affects both.
 */
#include "marlrdp-pdu/geometry.h"

#include <algorithm>

namespace marlrdp_pdu::geometry {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

template <typename R>
marlrdp_core::DecodeResult<R> decode_rect(marlrdp_core::ReadCursor& src, std::string_view context) {
    // One check covers all four 2-byte reads, so a short input fails before any coordinate is
    // consumed.
    MARLRDP_ENSURE_SIZE(context, src, 8);
    R r;
    r.left = src.read_u16();
    r.top = src.read_u16();
    r.right = src.read_u16();
    r.bottom = src.read_u16();
    return r;
}

template <typename R>
marlrdp_core::EncodeResult<void> encode_rect(const R& r, marlrdp_core::WriteCursor& dst, std::string_view context) {
    // Checked for the whole rectangle up front, so a full buffer does not end up with part of one.
    MARLRDP_ENSURE_SIZE(context, dst, 8);
    dst.write_u16(r.left);
    dst.write_u16(r.top);
    dst.write_u16(r.right);
    dst.write_u16(r.bottom);
    return {};
}

// The u16 coordinates promote to int in std::to_string and so print as decimal numbers.
template <typename R>
std::string debug_rect(std::string_view name, const R& r) {
    return std::string(name) + " { left: " + std::to_string(r.left) + ", top: " + std::to_string(r.top) +
           ", right: " + std::to_string(r.right) + ", bottom: " + std::to_string(r.bottom) + " }";
}

}  // namespace

// The result also covers any gap between the two: {0, 0, 9, 9} with {20, 5, 29, 14} gives {0, 0,
// 29, 14}.
InclusiveRectangle InclusiveRectangle::union_with(const InclusiveRectangle& o) const {
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

// Takes the larger of the near edges and the smaller of the far edges. For {0, 0, 10, 10} and {10,
// 5, 20, 15} that is {10, 5, 10, 10}, a strip one column wide.
std::optional<InclusiveRectangle> InclusiveRectangle::intersect(const InclusiveRectangle& o) const {
    InclusiveRectangle r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                         std::min(bottom, o.bottom)};
    // The comparison has to be <= because the far edges are inclusive: left equal to right is
    // still one column. If the inputs are disjoint, an edge pair crosses over and the test fails.
    if (r.left <= r.right && r.top <= r.bottom) return r;
    return std::nullopt;
}

marlrdp_core::EncodeResult<void> InclusiveRectangle::encode(marlrdp_core::WriteCursor& dst) const {
    return encode_rect(*this, dst, "<marlrdp_pdu::geometry::InclusiveRectangle as marlrdp_core::encode::Encode>::encode");
}

marlrdp_core::DecodeResult<InclusiveRectangle> InclusiveRectangle::decode(marlrdp_core::ReadCursor& src) {
    return decode_rect<InclusiveRectangle>(
        src, "<marlrdp_pdu::geometry::InclusiveRectangle as marlrdp_core::decode::Decode<'_>>::decode");
}

std::string InclusiveRectangle::debug_string() const { return debug_rect("InclusiveRectangle", *this); }

marlrdp_core::EncodeResult<void> ExclusiveRectangle::encode(marlrdp_core::WriteCursor& dst) const {
    return encode_rect(*this, dst, "<marlrdp_pdu::geometry::ExclusiveRectangle as marlrdp_core::encode::Encode>::encode");
}

marlrdp_core::DecodeResult<ExclusiveRectangle> ExclusiveRectangle::decode(marlrdp_core::ReadCursor& src) {
    return decode_rect<ExclusiveRectangle>(
        src, "<marlrdp_pdu::geometry::ExclusiveRectangle as marlrdp_core::decode::Decode<'_>>::decode");
}

std::string ExclusiveRectangle::debug_string() const { return debug_rect("ExclusiveRectangle", *this); }

}  // namespace marlrdp_pdu::geometry
