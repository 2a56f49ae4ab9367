/*
 * Turns decoded pixel data of several formats into rows of a four-byte-per-pixel framebuffer and
 * draws a software pointer on top of it. Most update methods pick a row writer and hand it to
 * blit, which checks the rectangle and the source length; blit_rows then walks the rows. Planar
 * data and tiles make their own checks. Because the pointer is blended into the same buffer, an
 * update that meets it must first put back the pixels saved under it, write, and then draw it
 * again. The returned rectangle is the area a caller has to repaint, the pointer's area included
 * when it was lifted.
 */
#include "marlrdp-session/image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "marlrdp-graphics/color_conversion.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::image {

// pack() places a channel at byte offset k by shifting it 8 * k bits, and the kernels store the
// word with memcpy; on a big-endian machine the bytes would land in reverse order.
static_assert(std::endian::native == std::endian::little, "pixel words are assembled little-endian");

namespace {

namespace ip = marlrdp_graphics::image_processing;

// Byte offsets of red, green, blue and alpha (or X) for the four byte orders.
struct Layout {
    unsigned r, g, b, a;
};
// Indexed by layout_group(). The last entry has blue at byte 0 and red at byte 2, which is the
// order the BGRA kernels write, so its position must stay equal to BGRA_GROUP.
constexpr Layout kLayouts[4] = {{1, 2, 3, 0}, {3, 2, 1, 0}, {0, 1, 2, 3}, {2, 1, 0, 3}};

// Two neighbouring format indices share one byte order, hence the division by two; the mask keeps
// the result inside the four entries of kLayouts.
constexpr unsigned layout_group(PixelFormat f) { return static_cast<unsigned>(ip::format_index(f) / 2) & 3u; }
constexpr bool is_x_format(PixelFormat f) { return !ip::has_alpha(f); }

// The neutral form between a source reader and pack(): a reader fills the channels by meaning,
// whatever their order in the source bytes.
struct Color {
    std::uint8_t r, g, b, a;
};

// Builds the destination word from the layout's byte offsets. For group 3, Color{0x11, 0x22, 0x33,
// 0xFF} gives 0xFF112233, which lies in memory as 33 22 11 FF.
template <unsigned G>
[[gnu::always_inline]] inline std::uint32_t pack(Color c) {
    constexpr Layout L = kLayouts[G];
    return std::uint32_t{c.r} << (8 * L.r) | std::uint32_t{c.g} << (8 * L.g) | std::uint32_t{c.b} << (8 * L.b) |
           std::uint32_t{c.a} << (8 * L.a);
}

// N pixels; a fixed count lets the loop vectorise without a scalar remainder.
template <unsigned G, std::size_t SrcBpp, std::size_t N, typename Px>
[[gnu::always_inline]] inline void convert_block(const std::uint8_t* __restrict s, std::uint8_t* __restrict d,
                                                 const Px& px) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint32_t w = pack<G>(px(s + i * SrcBpp));
        std::memcpy(d + i * 4, &w, 4);
    }
}

// Splits a row into blocks of 32 and single pixels: with n = 70, two blocks cover pixels 0 to 63
// and the second loop does the last 6. The group is a template argument, so the shifts in pack()
// are constants inside both loops.
template <unsigned G, std::size_t SrcBpp, typename Px>
void convert_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n, const Px& px) {
    constexpr std::size_t BLOCK = 32;
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) convert_block<G, SrcBpp, BLOCK>(s + i * SrcBpp, d + i * 4, px);
    for (; i < n; ++i) {
        const std::uint32_t w = pack<G>(px(s + i * SrcBpp));
        std::memcpy(d + i * 4, &w, 4);
    }
}

// A row writer converting pixels of SrcBpp bytes with `px` into the image's layout.
template <std::size_t SrcBpp, typename Px>
struct RowConverter {
    unsigned group;
    Px px;
    void operator()(const std::uint8_t* s, std::uint8_t* d, std::size_t n) const {
        // The layout is known only at run time, so it is chosen once per row here rather than once
        // per pixel. The default case stands for group 3, as layout_group() yields nothing above
        // it.
        switch (group) {
            case 0:
                convert_row<0, SrcBpp>(s, d, n, px);
                break;
            case 1:
                convert_row<1, SrcBpp>(s, d, n, px);
                break;
            case 2:
                convert_row<2, SrcBpp>(s, d, n, px);
                break;
            default:
                convert_row<3, SrcBpp>(s, d, n, px);
                break;
        }
    }
};
// Lets a caller name only the source pixel size while the type of the lambda is deduced. The
// lambda is stored by value, but whatever it captures by reference must live until the blit has
// finished.
template <std::size_t SrcBpp, typename Px>
RowConverter<SrcBpp, Px> converter(PixelFormat dst, Px px) {
    return RowConverter<SrcBpp, Px>{layout_group(dst), px};
}

// Widens each 5-bit channel to 8 bits so that both ends of the range are reached: 0 gives 23 >> 6
// = 0, and 31 gives (16337 + 23) >> 6 = 255. The top bit of the word is ignored and alpha is set
// to 255.
[[gnu::always_inline]] inline Color expand15(std::uint16_t v) {
    const unsigned r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
    return {static_cast<std::uint8_t>((r * 527 + 23) >> 6), static_cast<std::uint8_t>((g * 527 + 23) >> 6),
            static_cast<std::uint8_t>((b * 527 + 23) >> 6), 255};
}
// As expand15, but green has 6 bits and needs its own factors: 63 gives (16317 + 33) >> 6 = 255.
// The vector code in words_to_bgra uses the same formulas, so both must change together or the
// colours will depend on the framebuffer's layout.
[[gnu::always_inline]] inline Color expand16(std::uint16_t v) {
    const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return {static_cast<std::uint8_t>((r * 527 + 23) >> 6), static_cast<std::uint8_t>((g * 259 + 33) >> 6),
            static_cast<std::uint8_t>((b * 527 + 23) >> 6), 255};
}

// --- kernels for the blue, green, red, alpha byte order (the framebuffer's BgrA32) ---------------

constexpr unsigned BGRA_GROUP = 3;

#if defined(__x86_64__) || defined(__i386__)
// Four three-byte pixels per byte shuffle, where the processor has one.
template <bool Swap>
[[gnu::target("ssse3")]] std::size_t row24_to_bgra_ssse3(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    // An index of -1 has its top bit set, which makes the shuffle write a zero byte; that leaves
    // the fourth byte of each pixel free for the alpha to be OR-ed in.
    const __m128i shuffle = Swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                 : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    // Each load reads 16 bytes of which 12 are used: stop while 16 remain in the row.
    for (; (i + 4) * 3 + 4 <= n * 3; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), alpha));
    }
    // The number of pixels done, a multiple of 4, for the caller to continue from. A row of 6
    // pixels has 18 bytes, so one 16-byte load fits and 4 is returned; a row of 5 has 15 bytes and
    // 0 is returned. The last pixel of the row is never among those done.
    return i;
}
// The function above is compiled for SSSE3 whatever the rest of the program targets, so it may be
// called only when this is true.
const bool g_has_ssse3 = __builtin_cpu_supports("ssse3");
#endif

// Three-byte pixels through a four-byte load: every pixel but the row's last reads one byte of the
// next pixel, which is masked away; the last one is read byte by byte so no read leaves the row.
template <bool Swap>
void row24_to_bgra(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    // Without this, n - 1 below would wrap round and the last-pixel step would address memory far
    // outside the row.
    if (n == 0) return;
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (g_has_ssse3) i = row24_to_bgra_ssse3<Swap>(s, d, n);
#endif
    for (; i + 1 < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, s + i * 3, 4);
        // With Swap, source bytes 11 22 33 and a following 44 load as 0x44332211; the byte swap
        // gives 0x11223344, the shift drops the neighbour's byte, and the result 0xFF112233 is
        // stored as 33 22 11 FF. Without Swap the bytes are already in order and only the fourth
        // is replaced.
        w = Swap ? (std::byteswap(w) >> 8) | 0xFF000000u : (w & 0x00FFFFFFu) | 0xFF000000u;
        std::memcpy(d + i * 4, &w, 4);
    }
    // Reached for every row that isn't empty, since both the vector code and the loop above stop
    // before the last pixel.
    const std::uint8_t* p = s + (n - 1) * 3;
    const std::uint32_t w =
        Swap ? (std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]} << 16 | 0xFF000000u)
             : (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xFF000000u);
    std::memcpy(d + (n - 1) * 4, &w, 4);
}

// 15- and 16-bit words a vector at a time, in 16-bit lanes: a 5-bit value v becomes
// (v * 527 + 23) >> 6 and a 6-bit one (v * 259 + 33) >> 6, products that stay below 2^16. L is the
// lane count: 8 in any x86-64 processor, 16 where AVX2 is there.
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));

// Converts exactly L pixels: reads 2 * L bytes and writes 4 * L, so the caller must have that much
// room on both sides. A 16-bit word 0xF800 becomes r = 255, g = 0, b = 0, so its lanes are low =
// 0x0000 and high = 0xFFFF, stored as 00 00 FF FF.
template <bool Is16, std::size_t L>
[[gnu::always_inline]] inline void words_to_bgra(const std::uint8_t* s, std::uint8_t* d) {
    using V = std::conditional_t<L == 8, U16x8, U16x16>;
    V v;
    // Copied rather than read through a vector pointer because a row may start at an address that
    // isn't aligned for V.
    std::memcpy(&v, s, sizeof v);
    V r, g;
    if constexpr (Is16) {
        r = (v >> 11) & 0x1F;
        g = (((v >> 5) & 0x3F) * 259 + 33) >> 6;
    } else {
        r = (v >> 10) & 0x1F;
        g = (((v >> 5) & 0x1F) * 527 + 23) >> 6;
    }
    V b = v & 0x1F;
    r = (r * 527 + 23) >> 6;
    b = (b * 527 + 23) >> 6;
    const V low = b | (g << 8);  // blue, green
    const V high = r | 0xFF00;   // red, alpha
    V first, second;
    // Interleaves the two halves of each pixel. Indices from L upwards select lanes of high, so
    // the pairs 0, 8 and 1, 9 put low and high of one pixel side by side; first holds the first
    // half of the pixels and second the rest.
    if constexpr (L == 8) {
        first = __builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11);
        second = __builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15);
    } else {
        first = __builtin_shufflevector(low, high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        second = __builtin_shufflevector(low, high, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    }
    std::memcpy(d, &first, sizeof first);
    std::memcpy(d + sizeof first, &second, sizeof second);
}

// Whole vectors of the row; returns the pixels done.
template <bool Is16, std::size_t L>
[[gnu::always_inline]] inline std::size_t row16_vectors(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    std::size_t i = 0;
    // Takes two vectors a step while they fit, then single ones. With L = 16 and n = 50 the first
    // loop does 32 pixels, the second 16, and 48 is returned.
    for (; i + 2 * L <= n; i += 2 * L) {
        words_to_bgra<Is16, L>(s + i * 2, d + i * 4);
        words_to_bgra<Is16, L>(s + (i + L) * 2, d + (i + L) * 4);
    }
    for (; i + L <= n; i += L) words_to_bgra<Is16, L>(s + i * 2, d + i * 4);
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
// Exists to give the inlined loop an AVX2 target of its own; call it only when g_has_avx2 is true.
template <bool Is16>
[[gnu::target("avx2")]] std::size_t row16_to_bgra_avx2(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    return row16_vectors<Is16, 16>(s, d, n);
}
const bool g_has_avx2 = __builtin_cpu_supports("avx2");
#endif

template <bool Is16>
void row16_to_bgra(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (g_has_avx2) i = row16_to_bgra_avx2<Is16>(s, d, n);
#endif
    // Picks up where the wide pass stopped, or does the whole row when there was none. With n = 29
    // and AVX2, 16 pixels are done above, 8 here, and 5 are left for the padded block.
    i += row16_vectors<Is16, 8>(s + i * 2, d + i * 4, n - i);
    if (i < n) {
        // The rest through a padded block.
        std::uint8_t in[16] = {}, out[32];
        std::memcpy(in, s + i * 2, (n - i) * 2);
        words_to_bgra<Is16, 8>(in, out);
        // The block yields 8 pixels, but only the n - i real ones are copied, so the padding never
        // overwrites what follows the row in the framebuffer.
        std::memcpy(d + i * 4, out, (n - i) * 4);
    }
}

// Red, green, blue, alpha words to blue, green, red, alpha: bytes 0 and 2 exchanged.
template <std::size_t N>
[[gnu::always_inline]] inline void swap_red_blue_block(const std::uint8_t* __restrict s, std::uint8_t* __restrict d) {
    for (std::size_t i = 0; i < N; ++i) {
        std::uint32_t w;
        std::memcpy(&w, s + i * 4, 4);
        // Green and alpha stay where they are: 0xFF332211 becomes 0xFF112233. The operation is its
        // own inverse, so it would serve the opposite direction as well.
        w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
        std::memcpy(d + i * 4, &w, 4);
    }
}

// Whole blocks of 16 first, then pixel by pixel. Source and destination must not overlap, as the
// block function declares both pointers __restrict.
void swap_red_blue(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
    constexpr std::size_t BLOCK = 16;
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) swap_red_blue_block<BLOCK>(s + i * 4, d + i * 4);
    for (; i < n; ++i) swap_red_blue_block<1>(s + i * 4, d + i * 4);
}

template <std::size_t N>
[[gnu::always_inline]] inline void or_block(const std::uint8_t* __restrict s, std::uint8_t* __restrict d,
                                            std::uint32_t mask) {
    for (std::size_t i = 0; i < N; ++i) {
        std::uint32_t w;
        std::memcpy(&w, s + i * 4, 4);
        w |= mask;
        std::memcpy(d + i * 4, &w, 4);
    }
}

// Copies n pixels, setting the bits of `mask` in each.
void or_words(const std::uint8_t* s, std::uint8_t* d, std::size_t n, std::uint32_t mask) {
    constexpr std::size_t BLOCK = 32;
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) or_block<BLOCK>(s + i * 4, d + i * 4, mask);
    for (; i < n; ++i) or_block<1>(s + i * 4, d + i * 4, mask);
}

// Adds an optional second area to one that is always there, such as a redrawn pointer to an
// update.
InclusiveRectangle united(const InclusiveRectangle& a, const std::optional<InclusiveRectangle>& b) {
    return b ? a.union_with(*b) : a;
}

// Here either side may be missing: the result is empty only when both are, which tells the caller
// there is nothing to repaint.
std::optional<InclusiveRectangle> combine(const std::optional<InclusiveRectangle>& a,
                                          const std::optional<InclusiveRectangle>& b) {
    if (a && b) return a->union_with(*b);
    return a ? a : b;
}

std::string size_text(std::uint16_t w, std::uint16_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// The area is computed in 64 bits because a 32-bit product could wrap and pass the test: 65536 x
// 65536 would come out as 0. A side of zero is accepted.
SessionResult<void> check_desktop_size(std::uint32_t width, std::uint32_t height) {
    if (width > MAX_DESKTOP_SIDE || height > MAX_DESKTOP_SIDE || std::uint64_t{width} * height > MAX_DESKTOP_PIXELS) {
        return std::unexpected(session_reason(
            "DecodedImage",
            "desktop size " + std::to_string(width) + "x" + std::to_string(height) + " exceeds the supported maximum"));
    }
    return {};
}

// The size is checked before anything is allocated, and a failed allocation becomes an error
// result instead of an exception. The image starts with all bytes zero, alpha included. With a
// width or height of zero the buffer is empty and inside() rejects every rectangle.
SessionResult<DecodedImage> DecodedImage::create(PixelFormat pixel_format, std::uint16_t width, std::uint16_t height) {
    MARLRDP_TRY_VOID(check_desktop_size(width, height));
    std::vector<std::uint8_t> data;
    try {
        data.assign(std::size_t{width} * height * 4, 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            session_reason("DecodedImage", "cannot allocate a framebuffer of " + size_text(width, height) + " pixels"));
    }
    return DecodedImage(pixel_format, width, height, std::move(data));
}

// The gate for the unchecked pointer arithmetic in the blits. Edges are inclusive, so right and
// bottom must be strictly below the size: in an image 200 wide, 199 is the last valid right edge.
// Inverted rectangles are refused too, which makes height() and width() meaningful afterwards.
bool DecodedImage::inside(const InclusiveRectangle& r) const {
    return r.left <= r.right && r.top <= r.bottom && r.right < width_ && r.bottom < height_;
}

// The span runs from the first pixel of the rectangle to its last one, with full image rows in
// between, so a reader must step by the image's stride. For columns 10 to 19 and rows 5 to 7 of an
// image 200 wide, it starts at (5 * 200 + 10) * 4 = 4040 and is 2 * 800 + 40 = 1640 bytes long. It
// views the live buffer, so a drawn pointer shows in it.
std::optional<std::span<const std::uint8_t>> DecodedImage::data_for_rect(const InclusiveRectangle& r) const {
    if (!inside(r)) return std::nullopt;
    const std::size_t start = (std::size_t{r.top} * width_ + r.left) * 4;
    const std::size_t len =
        static_cast<std::size_t>(r.bottom - r.top) * width_ * 4 + (static_cast<std::size_t>(r.right - r.left) + 1) * 4;
    return std::span<const std::uint8_t>(data_).subspan(start, len);
}

// Does the writing for blit and apply_planar, which must have checked the rectangle with inside().
// The writer gets the source row number, the destination address and the pixel count.
template <typename Writer>
SessionResult<InclusiveRectangle> DecodedImage::blit_rows(const InclusiveRectangle& rect, std::size_t src_width,
                                                          bool bottom_up, Writer&& write_row) {
    // Has to come before the first row is written: the saved pixels under the pointer are those
    // from before this update, and restoring them later would undo part of it.
    auto [changed, hidden] = pointer_rendering_begin(rect);
    const std::size_t rows = rect.height();
    // A source wider than the rectangle, such as one with padded rows, is cut at the right; a
    // narrower one leaves the remaining columns as they were, though the returned area still
    // covers them.
    const std::size_t n = std::min<std::size_t>(rect.width(), src_width);
    const std::size_t stride = this->stride();
    for (std::size_t k = 0; k < rows; ++k) {
        // Source row 0 of a bottom-up bitmap is the lowest line: for rows 2 to 4, k = 0, 1, 2
        // write to y = 4, 3, 2.
        const std::size_t y = bottom_up ? rect.bottom - k : rect.top + k;
        write_row(k, data_.data() + y * stride + std::size_t{rect.left} * 4, n);
    }
    // Saves the freshly written pixels and draws the pointer over them.
    if (hidden) changed = united(changed, apply_pointer_layer(true));
    return changed;
}

// Common entry for the packed formats. A rectangle outside the image is not an error: the update
// is skipped and a default rectangle returned. A source of the wrong length is an error, and in
// both cases the framebuffer is untouched.
template <typename Writer>
SessionResult<InclusiveRectangle> DecodedImage::blit(const char* what, std::span<const std::uint8_t> src,
                                                     const InclusiveRectangle& rect, std::size_t src_width,
                                                     std::size_t src_bpp, bool bottom_up, Writer&& write_row) {
    if (!inside(rect)) {
        MARLRDP_DEBUG(std::string("Skipping ") + what + " update " + rect.debug_string() + " outside image bounds " +
                      size_text(width_, height_));
        return InclusiveRectangle{};
    }
    const std::size_t row_len = src_width * src_bpp;
    // The length must match exactly, with no bytes to spare: 10 rows of 64 pixels at 3 bytes need
    // 1920. A width of zero is refused separately, because an empty source would otherwise satisfy
    // the comparison.
    if (src_width == 0 || src.size() != rect.height() * row_len) {
        return std::unexpected(SessionError("ApplyBitmap", SessionErrorKind::invalid_bitmap_source_length()));
    }
    return blit_rows(rect, src_width, bottom_up,
                     [&](std::size_t k, std::uint8_t* d, std::size_t n) { write_row(src.data() + k * row_len, d, n); });
}

SessionResult<InclusiveRectangle> DecodedImage::apply_planar(const marlrdp_graphics::rdp6::DecodedPlanes& planes,
                                                             const InclusiveRectangle& rect, bool bottom_up) {
    if (!inside(rect)) {
        MARLRDP_DEBUG("Skipping planar update " + rect.debug_string() + " outside image bounds " +
                      size_text(width_, height_));
        return InclusiveRectangle{};
    }
    // The planes may be wider than the rectangle, since blit_rows cuts the row, but their height
    // has to match because each destination row asks for a source row of the same number.
    if (planes.width == 0 || planes.height != rect.height()) {
        return std::unexpected(SessionError("ApplyBitmap", SessionErrorKind::invalid_bitmap_source_length()));
    }
    // Passes the framebuffer's byte offsets on, so the planes are written straight into place
    // without an intermediate packed row.
    const Layout L = kLayouts[layout_group(pixel_format_)];
    const marlrdp_graphics::rdp6::DecodedPlanes::Layout32 layout{L.r, L.g, L.b, L.a};
    return blit_rows(rect, planes.width, bottom_up,
                     [&](std::size_t k, std::uint8_t* d, std::size_t n) { planes.row_to_32(k, d, n, layout); });
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgb24(std::span<const std::uint8_t> src,
                                                            const InclusiveRectangle& rect, std::uint16_t src_width,
                                                            bool bottom_up) {
    // The dedicated kernel and the generic converter must give the same pixels; the choice affects
    // speed only. Both set alpha to 255.
    if (layout_group(pixel_format_) == BGRA_GROUP)
        return blit("rgb24", src, rect, src_width, 3, bottom_up, row24_to_bgra<true>);
    return blit("rgb24", src, rect, src_width, 3, bottom_up, converter<3>(pixel_format_, [](const std::uint8_t* p) {
                    return Color{p[0], p[1], p[2], 255};
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgba32(std::span<const std::uint8_t> src,
                                                             const InclusiveRectangle& rect, bool bottom_up) {
    // Here the source is as wide as the rectangle. An inverted rectangle gets width 0 instead of a
    // meaningless one; blit then skips it on its bounds check before the width matters.
    const std::size_t w = rect.left <= rect.right ? rect.width() : 0;
    return blit("rgba32", src, rect, w, 4, bottom_up, converter<4>(pixel_format_, [](const std::uint8_t* p) {
                    return Color{p[0], p[1], p[2], p[3]};
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_bgr24_bitmap(std::span<const std::uint8_t> src,
                                                                   const InclusiveRectangle& rect,
                                                                   std::uint16_t src_width) {
    // No channel swap is needed, as the source already has blue first. Rows are always taken
    // bottom-up here, as in the other bitmap methods below.
    if (layout_group(pixel_format_) == BGRA_GROUP)
        return blit("bgr24", src, rect, src_width, 3, true, row24_to_bgra<false>);
    return blit("bgr24", src, rect, src_width, 3, true, converter<3>(pixel_format_, [](const std::uint8_t* p) {
                    return Color{p[2], p[1], p[0], 255};
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgb15_bitmap(std::span<const std::uint8_t> src,
                                                                   const InclusiveRectangle& rect,
                                                                   std::uint16_t src_width) {
    if (layout_group(pixel_format_) == BGRA_GROUP)
        return blit("rgb15", src, rect, src_width, 2, true, row16_to_bgra<false>);
    return blit("rgb15", src, rect, src_width, 2, true, converter<2>(pixel_format_, [](const std::uint8_t* p) {
                    // The two bytes are joined low byte first, which is the order words_to_bgra
                    // gets from its little-endian load.
                    return expand15(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgb16_bitmap(std::span<const std::uint8_t> src,
                                                                   const InclusiveRectangle& rect,
                                                                   std::uint16_t src_width) {
    if (layout_group(pixel_format_) == BGRA_GROUP)
        return blit("rgb16", src, rect, src_width, 2, true, row16_to_bgra<true>);
    return blit("rgb16", src, rect, src_width, 2, true, converter<2>(pixel_format_, [](const std::uint8_t* p) {
                    return expand16(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgb32_bitmap(std::span<const std::uint8_t> src,
                                                                   PixelFormat src_format,
                                                                   const InclusiveRectangle& rect,
                                                                   std::uint16_t src_width) {
    // Three cases, cheapest first: a plain copy, a copy that fills in alpha, and a full
    // conversion. Equal formats are copied even when the fourth byte is unused, since the
    // destination doesn't use it either.
    if (src_format == pixel_format_ || (ip::same_byte_order(src_format, pixel_format_) && !is_x_format(src_format))) {
        // The same bytes in the same places (an alpha byte lands in the X byte as it is).
        return blit("rgb32", src, rect, src_width, 4, true,
                    [](const std::uint8_t* s, std::uint8_t* d, std::size_t n) { std::memcpy(d, s, n * 4); });
    }
    // Reached only with an X source and a destination that has alpha, because equal formats were
    // taken above. The undefined fourth byte must not become transparency, so all its bits are
    // set; for the BGRA order the mask is 0xFF000000.
    if (ip::same_byte_order(src_format, pixel_format_)) {
        // An X source: the colours as they are, alpha read as 255.
        const std::uint32_t alpha = 0xFFu << (8 * kLayouts[layout_group(pixel_format_)].a);
        return blit("rgb32", src, rect, src_width, 4, true,
                    [alpha](const std::uint8_t* s, std::uint8_t* d, std::size_t n) { or_words(s, d, n, alpha); });
    }
    // The byte orders differ, so each channel is fetched through the source's layout and stored
    // through the destination's.
    const Layout sl = kLayouts[layout_group(src_format)];
    const bool sx = is_x_format(src_format);
    return blit("rgb32", src, rect, src_width, 4, true, converter<4>(pixel_format_, [sl, sx](const std::uint8_t* p) {
                    return Color{p[sl.r], p[sl.g], p[sl.b], sx ? std::uint8_t{255} : p[sl.a]};
                }));
}

SessionResult<InclusiveRectangle> DecodedImage::apply_rgb8_with_palette(std::span<const std::uint8_t> src,
                                                                        const InclusiveRectangle& rect,
                                                                        const palette::Palette& palette,
                                                                        std::uint16_t src_width) {
    // Held by reference in the lambda, which is fine because the blit finishes before this method
    // returns. Each source byte is an index, so the table needs an entry for every byte value.
    const auto& entries = palette.entries();
    return blit("rgb8", src, rect, src_width, 1, true, converter<1>(pixel_format_, [&entries](const std::uint8_t* p) {
                    const auto& e = entries[*p];
                    return Color{e[0], e[1], e[2], 255};
                }));
}

// Copies the parts of one tile that the clip region lets through. Only the extents are compared
// with the image, so the clip rectangles have to lie within them. The returned area is the whole
// extents, even if the tile touches just a part.
SessionResult<InclusiveRectangle> DecodedImage::apply_tile(std::span<const std::uint8_t> tile, PixelFormat tile_format,
                                                           const Region& clip, const InclusiveRectangle& tile_rect) {
    MARLRDP_TRACE("Tile: " + tile_rect.debug_string());
    const InclusiveRectangle& extents = clip.extents;
    if (!inside(extents)) {
        MARLRDP_DEBUG("Skipping tile update " + extents.debug_string() + " outside image bounds " +
                      size_text(width_, height_));
        return InclusiveRectangle{};
    }
    // The pointer is lifted once for the whole clip region, before the first piece is written, not
    // once per piece.
    auto [changed, hidden] = pointer_rendering_begin(extents);
    // Each clipping rectangle's piece of the tile, without building a region per tile: the pieces
    // of disjoint rectangles are disjoint, and a copy of the same pixels twice changes nothing.
    for (const auto& clip_rect : clip.rectangles) {
        const auto piece = clip_rect.intersect(tile_rect);
        if (!piece) continue;
        const InclusiveRectangle& r = *piece;
        // The same piece relative to the tile's corner: with the tile at (64, 128), a piece from
        // (70, 130) to (100, 140) becomes (6, 2) to (36, 12).
        const InclusiveRectangle in_tile{
            static_cast<std::uint16_t>(r.left - tile_rect.left), static_cast<std::uint16_t>(r.top - tile_rect.top),
            static_cast<std::uint16_t>(r.right - tile_rect.left), static_cast<std::uint16_t>(r.bottom - tile_rect.top)};
        // The direct path assumes a tile of 64 x 64 pixels with 256-byte rows, hence at least
        // 16384 bytes, and a piece that stays within it; the conditions make sure of both before
        // raw addresses are formed.
        if (tile_format == PixelFormat::RgbA32 &&
            (pixel_format_ == PixelFormat::BgrA32 || pixel_format_ == PixelFormat::BgrX32) && tile.size() >= 64 * 256 &&
            in_tile.right < 64 && in_tile.bottom < 64 && in_tile.left <= in_tile.right &&
            in_tile.top <= in_tile.bottom) {
            // The decoder's own layout into the framebuffer's: the same result as the converting
            // copy below, row by row in wide steps.
            const std::size_t w = std::size_t{in_tile.right} - in_tile.left + 1;
            for (std::size_t y = in_tile.top; y <= in_tile.bottom; ++y) {
                // y counts rows of the tile, so the destination row is the tile's top plus y,
                // while the column comes from the piece itself.
                swap_red_blue(tile.data() + y * 256 + std::size_t{in_tile.left} * 4,
                              data_.data() + (std::size_t{tile_rect.top} + y) * stride() + std::size_t{r.left} * 4, w);
            }
            continue;
        }
        const ip::ImageRegion source{in_tile, 256, tile_format, tile};
        const ip::ImageRegionMut destination{r, static_cast<std::uint16_t>(stride()), pixel_format_, data_};
        MARLRDP_TRACE("Source image region: " + in_tile.debug_string());
        MARLRDP_TRACE("Destination image region: " + r.debug_string());
        if (auto copied = source.copy_to(destination); !copied) {
            return std::unexpected(session_custom_text("copy_to", copied.error().to_string()));
        }
    }
    if (hidden) changed = united(changed, apply_pointer_layer(true));
    return changed;
}

// --- software pointer layer ----------------------------------------------------------------------

namespace {

// One axis of the pointer's placement: false when no pixel of the shape lies inside [0, limit).
bool place_axis(int pos, int hot, int size, int limit, int& draw, int& first, int& last) {
    // start is where the shape's first pixel would fall, and may be negative. With pos = 3, hot =
    // 8 and size = 32, start is -5, so drawing begins at 0 with shape pixel 5 and ends with pixel
    // 31.
    const int start = pos - hot;
    draw = std::max(start, 0);
    first = draw - start;
    if (start + size <= limit - 1) {
        last = size - 1;
    } else {
        // Cut at the far edge; a pointer whose only visible column is the last one is still drawn.
        if (draw >= limit) return false;
        // Keeps as many shape pixels as there are screen pixels left: from 190 with a limit of 200
        // and nothing cut in front, last is 0 + 10 - 1 = 9. A shape that ends exactly at the edge
        // also comes here and keeps its full size.
        last = first + (limit - draw) - 1;
    }
    // False for a shape that lies wholly before 0, where first has passed the last pixel, and for
    // one of size 0, where last is -1.
    return last >= first;
}

}  // namespace

// Works out which part of the shape is drawn and where. Call it only while the pointer is off the
// framebuffer: apply_pointer_layer(false) uses the same fields to find the pixels to put back, and
// new values would send them to the wrong place.
void DecodedImage::recalculate_pointer_geometry() {
    if (!pointer_ || !show_pointer_) return;
    int dx = 0, sx0 = 0, sx1 = 0, dy = 0, sy0 = 0, sy1 = 0;
    const bool h = place_axis(pointer_x_, pointer_->hotspot_x, pointer_->width, width_, dx, sx0, sx1);
    const bool v = h && place_axis(pointer_y_, pointer_->hotspot_y, pointer_->height, height_, dy, sy0, sy1);
    // The source rectangle and draw position keep their old values here; the flag alone stops them
    // from being used for drawing.
    if (!h || !v) {
        pointer_visible_on_screen_ = false;
        return;
    }
    pointer_visible_on_screen_ = true;
    pointer_src_rect_ = {static_cast<std::uint16_t>(sx0), static_cast<std::uint16_t>(sy0),
                         static_cast<std::uint16_t>(sx1), static_cast<std::uint16_t>(sy1)};
    pointer_draw_x_ = static_cast<std::uint16_t>(dx);
    pointer_draw_y_ = static_cast<std::uint16_t>(dy);
}

// Both rectangles are inclusive, so the extent is added without a + 1: shape columns 0 to 9 drawn
// at 190 cover 190 to 199.
InclusiveRectangle DecodedImage::pointer_screen_rect() const {
    return {pointer_draw_x_, pointer_draw_y_,
            static_cast<std::uint16_t>(pointer_draw_x_ + (pointer_src_rect_.right - pointer_src_rect_.left)),
            static_cast<std::uint16_t>(pointer_draw_y_ + (pointer_src_rect_.bottom - pointer_src_rect_.top))};
}

// Draws the pointer and saves what was under it, or puts the saved pixels back. pointer_drawn_
// ties the two together: while it is true, the back buffer holds the covered pixels for the
// current geometry. Returns the area changed, or nothing if the framebuffer was left alone.
std::optional<InclusiveRectangle> DecodedImage::apply_pointer_layer(bool show) {
    const std::size_t w = static_cast<std::uint16_t>(pointer_src_rect_.right - pointer_src_rect_.left + 1);
    const std::size_t h = static_cast<std::uint16_t>(pointer_src_rect_.bottom - pointer_src_rect_.top + 1);
    const std::size_t stride = this->stride();
    if (!show) {
        // Only pixels that the pointer covers now are put back: after a hide, or a blit that
        // already took it away, the back buffer is stale.
        if (!pointer_drawn_) return std::nullopt;
        // Rows in the back buffer are packed at w * 4 bytes with no gaps, so saving and restoring
        // must see the same w and h.
        for (std::size_t r = 0; r < h; ++r) {
            std::memcpy(data_.data() + (pointer_draw_y_ + r) * stride + std::size_t{pointer_draw_x_} * 4,
                        pointer_backbuffer_.data() + r * w * 4, w * 4);
        }
        pointer_drawn_ = false;
        return pointer_screen_rect();
    }
    // Drawing twice in a row must do nothing: a second pass would save the pointer's own pixels as
    // background, and they could then never be removed.
    if (pointer_drawn_ || !pointer_visible_on_screen_ || data_.empty() || !pointer_ || w == 0 || h == 0)
        return std::nullopt;
    // The geometry is tested again against the image, and below against the shape's size and data
    // length, because the loop forms addresses from it without further checks.
    if (pointer_draw_x_ + w > width_ || pointer_draw_y_ + h > height_) return std::nullopt;
    if (pointer_src_rect_.right >= pointer_->width || pointer_src_rect_.bottom >= pointer_->height ||
        pointer_->bitmap_data.size() < std::size_t{pointer_->width} * pointer_->height * 4)
        return std::nullopt;
    // The buffer only grows, so it can be larger than the current pointer needs; its size says
    // nothing about w and h.
    if (pointer_backbuffer_.size() < w * h * 4) pointer_backbuffer_.resize(w * h * 4);

    const Layout L = kLayouts[layout_group(pixel_format_)];
    const std::size_t shape_stride = std::size_t{pointer_->width} * 4;
    for (std::size_t r = 0; r < h; ++r) {
        std::uint8_t* d = data_.data() + (pointer_draw_y_ + r) * stride + std::size_t{pointer_draw_x_} * 4;
        // Each row is saved before it is blended, as the blend overwrites it in place.
        std::memcpy(pointer_backbuffer_.data() + r * w * 4, d, w * 4);
        const std::uint8_t* p = pointer_->bitmap_data.data() + (pointer_src_rect_.top + r) * shape_stride +
                                std::size_t{pointer_src_rect_.left} * 4;
        for (std::size_t c = 0; c < w; ++c, p += 4, d += 4) {
            const unsigned pa = p[3];
            if (pa != 0) {
                // The shape's colours count as already multiplied by their alpha, so only the
                // background is scaled: colour 100 with alpha 128 over 200 gives 100 + (200 * 127
                // >> 8) = 199. As long as a colour is no larger than its alpha, the sum stays
                // within 255. The framebuffer's own alpha is left as it is.
                d[L.r] = static_cast<std::uint8_t>(p[0] + ((d[L.r] * (255 - pa)) >> 8));
                d[L.g] = static_cast<std::uint8_t>(p[1] + ((d[L.g] * (255 - pa)) >> 8));
                d[L.b] = static_cast<std::uint8_t>(p[2] + ((d[L.b] * (255 - pa)) >> 8));
            } else if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
                // Alpha 0 with full white marks a pixel that inverts the background, so 30 becomes
                // 225. With alpha 0 and another colour the background shows unchanged.
                d[L.r] = static_cast<std::uint8_t>(255 - d[L.r]);
                d[L.g] = static_cast<std::uint8_t>(255 - d[L.g]);
                d[L.b] = static_cast<std::uint8_t>(255 - d[L.b]);
                d[L.a] = 255;
            }
        }
    }
    pointer_drawn_ = true;
    return pointer_screen_rect();
}

// Called before an update writes to the framebuffer. A true second value means the pointer was
// lifted, and the caller must then call apply_pointer_layer(true) after writing; the rectangle has
// already been widened by the pointer's old area.
std::pair<InclusiveRectangle, bool> DecodedImage::pointer_rendering_begin(const InclusiveRectangle& update) {
    if (!show_pointer_ || !pointer_ || !pointer_drawn_) return {update, false};
    const InclusiveRectangle p = pointer_screen_rect();
    // Edges are inclusive, so sharing one column is enough: an update over 0 to 63 meets a pointer
    // over 63 to 80, since max(0, 63) <= min(63, 80).
    const bool meet = std::max(update.left, p.left) <= std::min(update.right, p.right) &&
                      std::max(update.top, p.top) <= std::min(update.bottom, p.bottom);
    if (!meet) return {update, false};
    if (auto removed = apply_pointer_layer(false)) return {update.union_with(*removed), true};
    return {update, false};
}

// Sets a new shape and makes the pointer shown again if it was hidden. The old one is removed
// first, while the geometry still describes it. With a null shape nothing is drawn, and the result
// is just the area the old pointer left, if it was drawn.
std::optional<InclusiveRectangle> DecodedImage::update_pointer(SharedPointer shape) {
    show_pointer_ = true;
    std::optional<InclusiveRectangle> removed;
    if (pointer_) {
        removed = apply_pointer_layer(false);
        pointer_.reset();
    }
    pointer_ = std::move(shape);
    recalculate_pointer_geometry();
    return combine(removed, apply_pointer_layer(true));
}

std::optional<InclusiveRectangle> DecodedImage::move_pointer(std::uint16_t x, std::uint16_t y) {
    // The position is stored even when there is no shape yet, so that a later update_pointer()
    // places its shape there.
    pointer_x_ = x;
    pointer_y_ = y;
    if (!pointer_ || !show_pointer_) return std::nullopt;
    auto removed = apply_pointer_layer(false);
    recalculate_pointer_geometry();
    // The result covers the old and the new place in one rectangle, which for a long jump includes
    // everything between them.
    return combine(removed, apply_pointer_layer(true));
}

// A second call returns nothing. Otherwise the covered pixels come back and their area is
// returned, or nothing if the pointer wasn't drawn, for example because it was off the screen.
std::optional<InclusiveRectangle> DecodedImage::hide_pointer() {
    if (!show_pointer_) return std::nullopt;
    show_pointer_ = false;
    return apply_pointer_layer(false);
}

std::optional<InclusiveRectangle> DecodedImage::show_pointer() {
    if (show_pointer_) return std::nullopt;
    show_pointer_ = true;
    return apply_pointer_layer(true);
}

// Prints the sizes of the pixel buffers rather than their contents, which keeps the text short for
// a large desktop.
std::string DecodedImage::debug_string() const {
    std::string out = "DecodedImage { pixel_format: ";
    out += ip::name(pixel_format_);
    out += ", data_len: " + std::to_string(data_.size());
    out += ", pointer_src_rect: " + pointer_src_rect_.debug_string();
    out += ", pointer_draw_x: " + std::to_string(pointer_draw_x_);
    out += ", pointer_draw_y: " + std::to_string(pointer_draw_y_);
    out += ", pointer_x: " + std::to_string(pointer_x_);
    out += ", pointer_y: " + std::to_string(pointer_y_);
    out += ", pointer: " + (pointer_ ? "Some(" + pointer_->debug_string() + ")" : std::string("None"));
    out += ", pointer_backbuffer: " + std::to_string(pointer_backbuffer_.size()) + " bytes";
    out += std::string(", show_pointer: ") + (show_pointer_ ? "true" : "false");
    out += std::string(", pointer_visible_on_screen: ") + (pointer_visible_on_screen_ ? "true" : "false");
    out += ", width: " + std::to_string(width_) + ", height: " + std::to_string(height_) + " }";
    return out;
}

}  // namespace marlrdp_session::image
