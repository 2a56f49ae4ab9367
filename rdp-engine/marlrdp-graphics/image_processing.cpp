/*
 * Reads and writes single 32-bit pixels and copies rectangles between pixel buffers whose layouts
 * may differ. A pixel format is reduced to an index from 0 to 7 that selects byte positions from
 * shared tables, so one reader and one writer serve the eight layouts. The single-pixel functions
 * test the span length before they call the unchecked helpers. The region copy tests both buffers
 * up front, then either moves whole rows or converts pixel by pixel through the same helpers.
 */
#include "marlrdp-graphics/image_processing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "marlrdp-error/result.h"

namespace marlrdp_graphics {

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::WriteZero: return "WriteZero";
        case IoErrorKind::Other: return "Other";
    }
    // Reached only by a value outside the enumeration.
    return "Other";
}

}  // namespace marlrdp_graphics

namespace marlrdp_graphics::image_processing {

namespace {

constexpr std::string_view INPUT_TOO_SMALL = "input buffer is not large enough (this is a bug)";
constexpr std::string_view OUTPUT_TOO_SMALL = "output buffer is not large enough (this is a bug)";

// Byte positions of red, green, blue and alpha (or X) per layout index.
constexpr std::array<std::uint8_t, 8> RED_POS = {1, 1, 3, 3, 0, 0, 2, 2};
// Read the four tables by column: index 6 (BgrX32) has red at byte 2, green at 1, blue at 0 and
// the unused byte at 3.
constexpr std::array<std::uint8_t, 8> GREEN_POS = {2, 2, 2, 2, 1, 1, 1, 1};
constexpr std::array<std::uint8_t, 8> BLUE_POS = {3, 3, 1, 1, 2, 2, 0, 0};
constexpr std::array<std::uint8_t, 8> ALPHA_POS = {0, 0, 0, 0, 3, 3, 3, 3};
constexpr std::uint8_t X_LAYOUTS = 0b0101'0101;  // bit i set: layout i has no alpha

IoError invalid_input(std::string_view message) { return IoError{IoErrorKind::InvalidInput, std::string(message), {}}; }

// The mask keeps the index inside the 8-entry tables even for a value that is not an enumerator.
std::size_t checked_index(PixelFormat format) { return format_index(format) & 7u; }

// The caller guarantees four readable bytes at p and an index below 8.
inline Rgba read_unchecked(std::size_t idx, const std::uint8_t* p) {
    const bool x = ((X_LAYOUTS >> idx) & 1u) != 0;
    return Rgba{p[RED_POS[idx]], p[GREEN_POS[idx]], p[BLUE_POS[idx]], x ? std::uint8_t{255} : p[ALPHA_POS[idx]]};
}

inline void write_unchecked(std::size_t idx, Rgba c, std::uint8_t* p) {
    const bool x = ((X_LAYOUTS >> idx) & 1u) != 0;
    p[RED_POS[idx]] = c.r;
    p[GREEN_POS[idx]] = c.g;
    p[BLUE_POS[idx]] = c.b;
    p[ALPHA_POS[idx]] = x ? std::uint8_t{255} : c.a;
}

// Width or height of an inclusive span in 16-bit arithmetic (a span of 65536 reads as 0).
inline std::uint16_t extent16(std::uint16_t low, std::uint16_t high) {
    // Columns 10 to 19 give 10. The full range 0 to 65535 wraps to 0, and so does a high bound one
    // below the low one, which copy_to treats as nothing to copy.
    return static_cast<std::uint16_t>(high - low + 1);
}

// Whether `rows` rows of `row_bytes` bytes, starting at `first` and `stride` apart, lie in `size`.
bool rows_fit(std::size_t size, std::size_t first, std::size_t stride, std::size_t rows, std::size_t row_bytes) {
    // Leaving early for no rows also keeps rows - 1 from wrapping around.
    if (rows == 0 || row_bytes == 0) return true;
    // All values come from 16-bit fields, so the products below stay far from 64-bit overflow.
    const std::size_t last_end = first + (rows - 1) * stride + row_bytes;
    // Testing the last row is enough, as earlier rows end sooner. It needs row_bytes rather than a
    // full stride: first 16, stride 40, 3 rows of 12 bytes end at 16 + 80 + 12 = 108.
    return last_end <= size;
}

std::string rect_text(const marlrdp_pdu::geometry::InclusiveRectangle& r) {
    return "InclusiveRectangle { left: " + std::to_string(r.left) + ", top: " + std::to_string(r.top) +
           ", right: " + std::to_string(r.right) + ", bottom: " + std::to_string(r.bottom) + " }";
}

template <typename Region>
std::string region_debug(std::string_view type, const Region& r) {
    std::string out(type);
    out += " { region: " + rect_text(r.region) + ", step: " + std::to_string(r.step) + ", pixel_format: ";
    out += name(r.pixel_format);
    // The length stands in for the pixel data, which keeps the text short.
    out += ", data_len: " + std::to_string(r.data.size()) + " }";
    return out;
}

}  // namespace

std::string_view name(PixelFormat format) {
    switch (format) {
        case PixelFormat::XRgb32: return "XRgb32";
        case PixelFormat::ARgb32: return "ARgb32";
        case PixelFormat::XBgr32: return "XBgr32";
        case PixelFormat::ABgr32: return "ABgr32";
        case PixelFormat::RgbX32: return "RgbX32";
        case PixelFormat::RgbA32: return "RgbA32";
        case PixelFormat::BgrX32: return "BgrX32";
        case PixelFormat::BgrA32: return "BgrA32";
    }
    return "Unknown";
}

marlrdp_error::Result<Rgba, IoError> read_color(PixelFormat format, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < BYTES_PER_PIXEL) return std::unexpected(invalid_input(INPUT_TOO_SMALL));
    return read_unchecked(checked_index(format), bytes.data());
}

marlrdp_error::Result<void, IoError> write_color(PixelFormat format, Rgba color, std::span<std::uint8_t> bytes) {
    if (bytes.size() < BYTES_PER_PIXEL) return std::unexpected(invalid_input(OUTPUT_TOO_SMALL));
    write_unchecked(checked_index(format), color, bytes.data());
    return {};
}

marlrdp_error::Result<void, IoError> ImageRegion::copy_to(const ImageRegionMut& other) const {
    // The smaller extent wins on each axis, so views of different sizes copy their common top-left
    // part without scaling.
    const std::size_t w = std::min(extent16(region.left, region.right), extent16(other.region.left, other.region.right));
    const std::size_t h = std::min(extent16(region.top, region.bottom), extent16(other.region.top, other.region.bottom));
    // An empty overlap succeeds before the buffers are looked at, even if they are too small.
    if (w == 0 || h == 0) return {};

    const std::size_t src_stride =
        step != 0 ? step : std::size_t{extent16(region.left, region.right)} * BYTES_PER_PIXEL;
    // With step 0 the source rows are as wide as its own region, but the target rows are packed to
    // the copied width: a source 10 wide and a target 6 wide give strides of 40 and 24.
    const std::size_t dst_stride = other.step != 0 ? other.step : w * BYTES_PER_PIXEL;
    // The region is placed within the whole buffer, also for packed rows: top 2, left 3 and stride
    // 40 start at byte 92.
    const std::size_t src_first = std::size_t{region.top} * src_stride + std::size_t{region.left} * BYTES_PER_PIXEL;
    const std::size_t dst_first =
        std::size_t{other.region.top} * dst_stride + std::size_t{other.region.left} * BYTES_PER_PIXEL;
    const std::size_t row_bytes = w * BYTES_PER_PIXEL;

    // Every row of the copy must lie inside both buffers; nothing is written otherwise.
    if (!rows_fit(data.size(), src_first, src_stride, h, row_bytes)) {
        return std::unexpected(invalid_input(INPUT_TOO_SMALL));
    }
    if (!rows_fit(other.data.size(), dst_first, dst_stride, h, row_bytes)) {
        return std::unexpected(invalid_input(OUTPUT_TOO_SMALL));
    }

    const std::uint8_t* src = data.data() + src_first;
    std::uint8_t* dst = other.data.data() + dst_first;

    // Layouts that differ at most in the meaning of the fourth byte need no reordering. That byte
    // is copied as it stands here, without the 255 the per-pixel path puts in for an X layout.
    if (same_byte_order(pixel_format, other.pixel_format)) {
        for (std::size_t row = 0; row < h; ++row) {
            // memmove permits the source and target bytes of a row to overlap.
            std::memmove(dst + row * dst_stride, src + row * src_stride, row_bytes);
        }
        return {};
    }

    const std::size_t si = checked_index(pixel_format);
    const std::size_t di = checked_index(other.pixel_format);
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* s = src + row * src_stride;
        std::uint8_t* d = dst + row * dst_stride;
        for (std::size_t col = 0; col < w; ++col) {
            // The colour passes by value, so a pixel is read in full before its target bytes are
            // written.
            write_unchecked(di, read_unchecked(si, s + col * BYTES_PER_PIXEL), d + col * BYTES_PER_PIXEL);
        }
    }
    return {};
}

std::string ImageRegion::debug_string() const { return region_debug("ImageRegion", *this); }
std::string ImageRegionMut::debug_string() const { return region_debug("ImageRegionMut", *this); }

}  // namespace marlrdp_graphics::image_processing
