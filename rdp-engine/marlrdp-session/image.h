// The client framebuffer: one image of the remote desktop, 4 bytes per pixel, rows of width * 4
// bytes from the top, with the software pointer layer drawn into its pixels.
//
// Every drawing operation returns the rectangle of the image it changed. A blit whose rectangle
// does not lie inside the image changes nothing and returns the zero rectangle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "marlrdp-graphics/image_processing.h"
#include "marlrdp-graphics/pointer.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-graphics/rectangle_processing.h"
#include "marlrdp-pdu/geometry.h"
#include "marlrdp-session/palette.h"
#include "marlrdp-session/session_error.h"

namespace marlrdp_session::image {

using marlrdp_graphics::image_processing::PixelFormat;
using marlrdp_graphics::pointer::DecodedPointer;
using marlrdp_graphics::rectangle_processing::Region;
using marlrdp_pdu::geometry::InclusiveRectangle;
using SharedPointer = std::shared_ptr<const DecodedPointer>;

// The largest desktop the session accepts: each side at most 16383 pixels (tiles are placed with a
// 16-bit row stride) and at most 8192 * 8192 pixels in all.
inline constexpr std::uint32_t MAX_DESKTOP_SIDE = 16383;
inline constexpr std::uint64_t MAX_DESKTOP_PIXELS = std::uint64_t{8192} * 8192;

// Fails (reason "desktop size {w}x{h} exceeds the supported maximum") for a size beyond the bounds.
[[nodiscard]] SessionResult<void> check_desktop_size(std::uint32_t width, std::uint32_t height);

class DecodedImage {
public:
    // A zero-filled image; a size beyond the bounds above, or memory that cannot be had, is an error.
    [[nodiscard]] static SessionResult<DecodedImage> create(PixelFormat pixel_format, std::uint16_t width,
                                                            std::uint16_t height);

    DecodedImage(DecodedImage&&) noexcept = default;
    DecodedImage& operator=(DecodedImage&&) noexcept = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    PixelFormat pixel_format() const { return pixel_format_; }
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    std::size_t stride() const { return std::size_t{width_} * 4; }
    std::span<const std::uint8_t> data() const { return data_; }

    // The bytes from the rectangle's top-left pixel to its bottom-right pixel (rows in between
    // whole); nothing when the rectangle does not lie inside the image.
    std::optional<std::span<const std::uint8_t>> data_for_rect(const InclusiveRectangle& rect) const;

    // Blits. `src_width` is the width of the source rows in pixels; source rows are
    // src_width * bytes-per-pixel long with no padding.
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgb24(std::span<const std::uint8_t> src,
                                                                const InclusiveRectangle& rect, std::uint16_t src_width,
                                                                bool bottom_up);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgba32(std::span<const std::uint8_t> src,
                                                                 const InclusiveRectangle& rect, bool bottom_up);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_bgr24_bitmap(std::span<const std::uint8_t> src,
                                                                       const InclusiveRectangle& rect,
                                                                       std::uint16_t src_width);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgb15_bitmap(std::span<const std::uint8_t> src,
                                                                       const InclusiveRectangle& rect,
                                                                       std::uint16_t src_width);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgb16_bitmap(std::span<const std::uint8_t> src,
                                                                       const InclusiveRectangle& rect,
                                                                       std::uint16_t src_width);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgb32_bitmap(std::span<const std::uint8_t> src,
                                                                       PixelFormat src_format,
                                                                       const InclusiveRectangle& rect,
                                                                       std::uint16_t src_width);
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_rgb8_with_palette(std::span<const std::uint8_t> src,
                                                                            const InclusiveRectangle& rect,
                                                                            const palette::Palette& palette,
                                                                            std::uint16_t src_width);
    // A decoded planar bitmap straight from its planes, its scanlines bottom-up or as stored.
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_planar(const marlrdp_graphics::rdp6::DecodedPlanes& planes,
                                                                 const InclusiveRectangle& rect, bool bottom_up);
    // Whether the rectangle is not empty and lies inside the image.
    bool contains(const InclusiveRectangle& rect) const { return inside(rect); }
    // The pixels, for a decoder that writes the image's own format straight into its rows
    // (stride() bytes apart). It takes the pointer out of the way first (pointer_rendering_begin)
    // and draws it again afterwards (apply_pointer_layer), as the blits here do.
    std::span<std::uint8_t> mutable_data() { return data_; }

    // One 64 x 64 tile (rows of 256 bytes) placed through the clipping region.
    [[nodiscard]] SessionResult<InclusiveRectangle> apply_tile(std::span<const std::uint8_t> tile,
                                                               PixelFormat tile_format, const Region& clip,
                                                               const InclusiveRectangle& tile_rect);

    // Software pointer layer. Each returns the rectangle whose pixels it changed, if any.
    std::optional<InclusiveRectangle> update_pointer(SharedPointer shape);
    std::optional<InclusiveRectangle> move_pointer(std::uint16_t x, std::uint16_t y);
    std::optional<InclusiveRectangle> hide_pointer();
    std::optional<InclusiveRectangle> show_pointer();
    // Takes the pointer out of the way of an update: (changed rectangle so far, pointer removed).
    std::pair<InclusiveRectangle, bool> pointer_rendering_begin(const InclusiveRectangle& update);
    // The draw step (show) or the remove step.
    std::optional<InclusiveRectangle> apply_pointer_layer(bool show);

    const SharedPointer& pointer() const { return pointer_; }
    std::uint16_t pointer_x() const { return pointer_x_; }
    std::uint16_t pointer_y() const { return pointer_y_; }
    bool is_pointer_shown() const { return show_pointer_; }
    bool pointer_visible_on_screen() const { return pointer_visible_on_screen_; }
    // The pointer's pixels are in the image now (the back buffer holds what lies under them).
    bool pointer_drawn() const { return pointer_drawn_; }
    const InclusiveRectangle& pointer_src_rect() const { return pointer_src_rect_; }
    std::uint16_t pointer_draw_x() const { return pointer_draw_x_; }
    std::uint16_t pointer_draw_y() const { return pointer_draw_y_; }
    std::size_t pointer_backbuffer_capacity() const { return pointer_backbuffer_.size(); }

    std::string debug_string() const;

private:
    DecodedImage(PixelFormat pixel_format, std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> data)
        : pixel_format_(pixel_format), data_(std::move(data)), width_(width), height_(height) {}

    template <typename Writer>
    SessionResult<InclusiveRectangle> blit(const char* what, std::span<const std::uint8_t> src,
                                           const InclusiveRectangle& rect, std::size_t src_width, std::size_t src_bpp,
                                           bool bottom_up, Writer&& write_row);
    // Writes the rows of `rect` through write_row(k, destination, pixels), k counting source rows.
    template <typename Writer>
    SessionResult<InclusiveRectangle> blit_rows(const InclusiveRectangle& rect, std::size_t src_width, bool bottom_up,
                                                Writer&& write_row);
    bool inside(const InclusiveRectangle& rect) const;
    void recalculate_pointer_geometry();
    InclusiveRectangle pointer_screen_rect() const;

    PixelFormat pixel_format_ = PixelFormat::BgrA32;
    std::vector<std::uint8_t> data_;
    InclusiveRectangle pointer_src_rect_{};
    std::uint16_t pointer_draw_x_ = 0;
    std::uint16_t pointer_draw_y_ = 0;
    std::uint16_t pointer_x_ = 0;
    std::uint16_t pointer_y_ = 0;
    SharedPointer pointer_;
    std::vector<std::uint8_t> pointer_backbuffer_;
    bool show_pointer_ = false;
    bool pointer_visible_on_screen_ = true;
    bool pointer_drawn_ = false;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
};

}  // namespace marlrdp_session::image
