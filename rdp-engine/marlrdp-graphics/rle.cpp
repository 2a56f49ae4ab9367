/*
 * Expands interleaved run-length bitmap data into packed pixels of one, two or three bytes. The
 * bit depth picks a compile-time mode, the image size is checked and the destination sized, and
 * then a loop reads one order after another until the input is used up. Each order byte is
 * classified, its run length is read from the following bytes, and pixels are written at a shared
 * output cursor. The foreground colour, the first-line flag and the memory of a preceding
 * background run carry over between orders, so orders can only be decoded in sequence.
 */
#include "marlrdp-graphics/rle.h"

#include <cstring>

#include "marlrdp-error/result.h"

namespace marlrdp_graphics::rle {

namespace {

// Values as from_order_byte returns them: the top three bits for the regular orders, the top four
// for the lite ones, and the whole byte from 0xF0 up. The three ranges do not overlap, so one
// switch can serve them all.
enum : std::uint8_t {
    REGULAR_BG_RUN = 0x0,
    REGULAR_FG_RUN = 0x1,
    REGULAR_FGBG_IMAGE = 0x2,
    REGULAR_COLOR_RUN = 0x3,
    REGULAR_COLOR_IMAGE = 0x4,
    LITE_SET_FG_FG_RUN = 0xC,
    LITE_SET_FG_FGBG_IMAGE = 0xD,
    LITE_DITHERED_RUN = 0xE,
    MEGA_MEGA_BG_RUN = 0xF0,
    MEGA_MEGA_FG_RUN = 0xF1,
    MEGA_MEGA_FGBG_IMAGE = 0xF2,
    MEGA_MEGA_COLOR_RUN = 0xF3,
    MEGA_MEGA_COLOR_IMAGE = 0xF4,
    MEGA_MEGA_SET_FG_RUN = 0xF6,
    MEGA_MEGA_SET_FGBG_IMAGE = 0xF7,
    MEGA_MEGA_DITHERED_RUN = 0xF8,
    SPECIAL_FGBG_1 = 0xF9,
    SPECIAL_FGBG_2 = 0xFA,
    SPECIAL_WHITE = 0xFD,
    SPECIAL_BLACK = 0xFE,
};

// Serves debug_string only; a value outside the enum gives UNKNOWN, and decoding does not depend
// on these names.
const char* code_name(std::uint8_t code) {
    switch (code) {
        case REGULAR_BG_RUN: return "REGULAR_BG_RUN";
        case REGULAR_FG_RUN: return "REGULAR_FG_RUN";
        case REGULAR_FGBG_IMAGE: return "REGULAR_FGBG_IMAGE";
        case REGULAR_COLOR_RUN: return "REGULAR_COLOR_RUN";
        case REGULAR_COLOR_IMAGE: return "REGULAR_COLOR_IMAGE";
        case LITE_SET_FG_FG_RUN: return "LITE_SET_FG_FG_RUN";
        case LITE_SET_FG_FGBG_IMAGE: return "LITE_SET_FG_FGBG_IMAGE";
        case LITE_DITHERED_RUN: return "LITE_DITHERED_RUN";
        case MEGA_MEGA_BG_RUN: return "MEGA_MEGA_BG_RUN";
        case MEGA_MEGA_FG_RUN: return "MEGA_MEGA_FG_RUN";
        case MEGA_MEGA_FGBG_IMAGE: return "MEGA_MEGA_FGBG_IMAGE";
        case MEGA_MEGA_COLOR_RUN: return "MEGA_MEGA_COLOR_RUN";
        case MEGA_MEGA_COLOR_IMAGE: return "MEGA_MEGA_COLOR_IMAGE";
        case MEGA_MEGA_SET_FG_RUN: return "MEGA_MEGA_SET_FG_RUN";
        case MEGA_MEGA_SET_FGBG_IMAGE: return "MEGA_MEGA_SET_FGBG_IMAGE";
        case MEGA_MEGA_DITHERED_RUN: return "MEGA_MEGA_DITHERED_RUN";
        case SPECIAL_FGBG_1: return "SPECIAL_FGBG_1";
        case SPECIAL_FGBG_2: return "SPECIAL_FGBG_2";
        case SPECIAL_WHITE: return "SPECIAL_WHITE";
        case SPECIAL_BLACK: return "SPECIAL_BLACK";
        default: return "UNKNOWN";
    }
}

// What a and b hold depends on the kind; RleError::to_string shows the pairing, such as expected
// and available bytes for NotEnoughBytes.
RleError err(RleError::Kind kind, std::size_t a = 0, std::size_t b = 0) { return RleError{kind, a, b}; }

// One depth: bytes per pixel, white pixel, and little-endian pixel access.
template <std::size_t B, std::uint32_t WHITE>
struct DepthMode {
    static constexpr std::size_t BPP = B;
    static constexpr std::uint32_t WHITE_PIXEL = WHITE;
    static constexpr std::uint32_t BLACK_PIXEL = 0;

    // Reads exactly B bytes, so the caller must have checked that they are there. The unused high
    // bits are zero, which lets pixels be combined by XOR as plain integers.
    static std::uint32_t read_pixel(const std::uint8_t* p) {
        if constexpr (B == 1) {
            return p[0];
        } else if constexpr (B == 2) {
            return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
        } else {
            return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        }
    }
    static void write_pixel(std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        if constexpr (B >= 2) p[1] = static_cast<std::uint8_t>(v >> 8);
        if constexpr (B >= 3) p[2] = static_cast<std::uint8_t>(v >> 16);
    }
};

using Mode8Bpp = DepthMode<1, 0xFF>;
using Mode15Bpp = DepthMode<2, 0x7FFF>;
using Mode16Bpp = DepthMode<2, 0xFFFF>;
using Mode24Bpp = DepthMode<3, 0xFFFFFF>;

// Output cursor over the destination bytes.
struct Output {
    // Lengths and positions count bytes, not pixels, and row_delta is the size of one row. The
    // position must stay at or below len, or free() would wrap around.
    std::uint8_t* base;
    std::size_t len;
    std::size_t pos;
    std::size_t row_delta;

    std::size_t free() const { return len - pos; }
    // The writing helpers that return nothing do no bounds check, so this has to succeed for the
    // full byte count before they are called.
    marlrdp_error::Result<void, RleError> ensure(std::size_t bytes) const {
        if (bytes > free()) return std::unexpected(err(RleError::Kind::InvalidImageSize, free(), bytes));
        return {};
    }
    std::uint8_t* here() { return base + pos; }
    // Copies `bytes` bytes from one row above (the source may overlap earlier output of this copy).
    void copy_above(std::size_t bytes) {
        while (bytes > 0) {
            // A chunk of at most one row keeps the memcpy source and destination apart. With rows
            // of 10 bytes, a copy of 25 goes as 10, 10 and 5, and the later chunks repeat what the
            // earlier ones wrote. A row size of zero would loop forever, which run_mode rules out
            // by rejecting zero width.
            const std::size_t chunk = bytes < row_delta ? bytes : row_delta;
            std::memcpy(base + pos, base + pos - row_delta, chunk);
            pos += chunk;
            bytes -= chunk;
        }
    }
};

// Writes one colour without looking at the row above, so it works on every line. The caller
// ensures the space.
template <typename M>
void fill_pixel(Output& out, std::uint32_t pixel, std::size_t count) {
    if constexpr (M::BPP == 1) {
        std::memset(out.here(), static_cast<int>(pixel), count);
        out.pos += count;
    } else {
        std::uint8_t* p = out.here();
        for (std::size_t i = 0; i < count; ++i, p += M::BPP) M::write_pixel(p, pixel);
        out.pos += count * M::BPP;
    }
}

// `count` pixels of above XOR the foreground pixel.
template <typename M>
void fill_above_xor(Output& out, std::uint32_t fg, std::size_t count) {
    std::uint8_t* p = out.here();
    // Only valid once a full row has been written. A run longer than a row reads pixels this same
    // loop produced, so the pixels must be handled one by one in forward order.
    const std::uint8_t* above = p - out.row_delta;
    for (std::size_t i = 0; i < count; ++i, p += M::BPP, above += M::BPP) M::write_pixel(p, M::read_pixel(above) ^ fg);
    out.pos += count * M::BPP;
}

// A foreground/background image of `count` (1 to 8) pixels below the first line.
template <typename M>
marlrdp_error::Result<void, RleError> write_fg_bg_image(Output& out, std::uint8_t mask, std::uint32_t fg,
                                                        std::size_t count) {
    if (auto r = out.ensure(count * M::BPP); !r) return r;
    std::uint8_t* p = out.here();
    const std::uint8_t* above = p - out.row_delta;
    for (std::size_t k = 0; k < count; ++k, p += M::BPP, above += M::BPP) {
        const std::uint32_t a = M::read_pixel(above);
        // The lowest bit belongs to the leftmost pixel: mask 0x05 changes pixels 0 and 2 and
        // copies the others from above.
        M::write_pixel(p, ((mask >> k) & 1u) ? (a ^ fg) : a);
    }
    out.pos += count * M::BPP;
    return {};
}

// The same on the first line: foreground for a set bit, black for a clear one.
template <typename M>
marlrdp_error::Result<void, RleError> write_first_line_fg_bg_image(Output& out, std::uint8_t mask, std::uint32_t fg,
                                                                   std::size_t count) {
    if (auto r = out.ensure(count * M::BPP); !r) return r;
    std::uint8_t* p = out.here();
    for (std::size_t k = 0; k < count; ++k, p += M::BPP) {
        M::write_pixel(p, ((mask >> k) & 1u) ? fg : M::BLACK_PIXEL);
    }
    out.pos += count * M::BPP;
    return {};
}

// Executes the orders against a destination that is already sized. Each case follows the stream
// layout of order byte, run length, then colours or masks, and checks input and output before
// touching either. The width must not be zero.
template <typename M>
marlrdp_error::Result<void, RleError> decompress_mode(std::span<const std::uint8_t> input, std::uint8_t* dst,
                                                      std::size_t dst_len, std::size_t width) {
    constexpr std::size_t B = M::BPP;
    Output out{dst, dst_len, 0, width * B};
    const std::uint8_t* in = input.data();
    const std::size_t n_in = input.size();
    std::size_t ip = 0;

    // Starts as white and then keeps the last colour set by a SET_FG order, including across rows.
    std::uint32_t fg = M::WHITE_PIXEL;
    bool first_line = true;
    bool insert_fg = false;

    // The subtraction cannot wrap, because ip moves forward only over bytes that were checked
    // first.
    auto need = [&](std::size_t bytes) -> marlrdp_error::Result<void, RleError> {
        if (bytes > n_in - ip) return std::unexpected(err(RleError::Kind::NotEnoughBytes, bytes, n_in - ip));
        return {};
    };

// Returns the failed result from the enclosing function, which works because the expressions have
// its own return type. The do-while makes each use a single statement.
#define RLE_TRY(expr)                                                   \
    do {                                                                \
        if (auto rle_try_r_ = (expr); !rle_try_r_) return rle_try_r_;   \
    } while (0)

    while (ip < n_in) {
        // Tested once per order, so an order that starts on the first row uses first-row rules to
        // its end, even where it runs past the row. Clearing insert_fg keeps a background run that
        // ended the first row from adding a foreground pixel to the next one.
        if (first_line && out.pos >= out.row_delta) {
            first_line = false;
            insert_fg = false;
        }
        const std::uint8_t order = in[ip++];
        const Code code = Code::from_order_byte(order);
        bool was_bg_run = false;

        switch (code.value) {
            case REGULAR_BG_RUN:
            case MEGA_MEGA_BG_RUN: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                std::size_t n = *run;
                // The inserted foreground pixel counts as part of the run, so this one check
                // covers it as well.
                RLE_TRY(out.ensure(n * B));
                // Two background runs in a row have one foreground pixel between them, taken from
                // the start of the second. A second run of 5 gives one foreground pixel and four
                // background pixels.
                if (insert_fg && n > 0) {
                    if (first_line) {
                        M::write_pixel(out.here(), fg);
                    } else {
                        M::write_pixel(out.here(), M::read_pixel(out.here() - out.row_delta) ^ fg);
                    }
                    out.pos += B;
                    --n;
                }
                if (first_line) {
                    // With no row above, background means black, which is all zero bytes at every
                    // depth.
                    std::memset(out.here(), 0, n * B);
                    out.pos += n * B;
                } else {
                    out.copy_above(n * B);
                }
                was_bg_run = true;
                break;
            }
            case REGULAR_FG_RUN:
            case MEGA_MEGA_FG_RUN:
            case LITE_SET_FG_FG_RUN:
            case MEGA_MEGA_SET_FG_RUN: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                // The new colour comes after the run length in the stream, so it can only be read
                // here. It stays in force for later orders too.
                if (code.value == LITE_SET_FG_FG_RUN || code.value == MEGA_MEGA_SET_FG_RUN) {
                    RLE_TRY(need(B));
                    fg = M::read_pixel(in + ip);
                    ip += B;
                }
                RLE_TRY(out.ensure(*run * B));
                if (first_line) {
                    fill_pixel<M>(out, fg, *run);
                } else {
                    fill_above_xor<M>(out, fg, *run);
                }
                break;
            }
            case REGULAR_FGBG_IMAGE:
            case MEGA_MEGA_FGBG_IMAGE:
            case LITE_SET_FG_FGBG_IMAGE:
            case MEGA_MEGA_SET_FGBG_IMAGE: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                if (code.value == LITE_SET_FG_FGBG_IMAGE || code.value == MEGA_MEGA_SET_FGBG_IMAGE) {
                    RLE_TRY(need(B));
                    fg = M::read_pixel(in + ip);
                    ip += B;
                }
                std::size_t left = *run;
                const bool first = first_line;
                while (left > 0) {
                    RLE_TRY(need(1));
                    const std::uint8_t mask = in[ip++];
                    // One mask byte covers up to eight pixels, and a last partial group uses its
                    // low bits. A run of 20 reads three masks, for 8, 8 and 4 pixels.
                    const std::size_t count = left < 8 ? left : 8;
                    if (first) {
                        RLE_TRY(write_first_line_fg_bg_image<M>(out, mask, fg, count));
                    } else {
                        RLE_TRY(write_fg_bg_image<M>(out, mask, fg, count));
                    }
                    left -= count;
                }
                break;
            }
            case REGULAR_COLOR_RUN:
            case MEGA_MEGA_COLOR_RUN: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                RLE_TRY(need(B));
                // This colour applies to the run alone; the foreground colour stays as it was.
                const std::uint32_t pixel = M::read_pixel(in + ip);
                ip += B;
                RLE_TRY(out.ensure(*run * B));
                fill_pixel<M>(out, pixel, *run);
                break;
            }
            case REGULAR_COLOR_IMAGE:
            case MEGA_MEGA_COLOR_IMAGE: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                // Uncompressed pixels are already in output byte order, so they are copied as they
                // stand. The same byte count must be available on both sides.
                const std::size_t bytes = *run * B;
                RLE_TRY(need(bytes));
                RLE_TRY(out.ensure(bytes));
                std::memcpy(out.here(), in + ip, bytes);
                ip += bytes;
                out.pos += bytes;
                break;
            }
            case LITE_DITHERED_RUN:
            case MEGA_MEGA_DITHERED_RUN: {
                auto run = code.extract_run_length(order, input, ip);
                if (!run) return std::unexpected(run.error());
                RLE_TRY(need(2 * B));
                const std::uint32_t pa = M::read_pixel(in + ip);
                const std::uint32_t pb = M::read_pixel(in + ip + B);
                ip += 2 * B;
                // The run counts pairs of pixels: a run of 3 writes six pixels, alternating
                // between the two colours.
                RLE_TRY(out.ensure(*run * 2 * B));
                std::uint8_t* p = out.here();
                for (std::size_t i = 0; i < *run; ++i, p += 2 * B) {
                    M::write_pixel(p, pa);
                    M::write_pixel(p + B, pb);
                }
                out.pos += *run * 2 * B;
                break;
            }
            case SPECIAL_FGBG_1:
            case SPECIAL_FGBG_2: {
                // These orders carry their mask in the code itself: 0x03 marks the first two
                // pixels, 0x05 the first and third. They always write eight pixels and read no
                // further input.
                const std::uint8_t mask = code.value == SPECIAL_FGBG_1 ? 0x03 : 0x05;
                if (first_line) {
                    RLE_TRY(write_first_line_fg_bg_image<M>(out, mask, fg, 8));
                } else {
                    RLE_TRY(write_fg_bg_image<M>(out, mask, fg, 8));
                }
                break;
            }
            case SPECIAL_WHITE:
            case SPECIAL_BLACK: {
                RLE_TRY(out.ensure(B));
                M::write_pixel(out.here(), code.value == SPECIAL_WHITE ? M::WHITE_PIXEL : M::BLACK_PIXEL);
                out.pos += B;
                break;
            }
            // Reached by codes without a meaning here, such as 5, which comes from the order bytes
            // 0xA0 to 0xBF.
            default: return std::unexpected(err(RleError::Kind::BadOrderCode));
        }
        // Any order other than a background run clears the flag, so only directly adjacent runs
        // insert a pixel.
        insert_fg = was_bg_run;
    }
#undef RLE_TRY
    return {};
}

// Checks the dimensions before sizing the destination and decoding into it. When one of these
// checks fails, dst is left untouched.
template <typename M>
marlrdp_error::Result<void, RleError> run_mode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& dst,
                                               std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return std::unexpected(err(RleError::Kind::EmptyImage));
    // The sides are bounded first, so none of the products below can overflow.
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
        return std::unexpected(err(RleError::Kind::ImageTooLarge, width, height));
    }
    const std::size_t pixels = width * height;
    // For larger images the input must hold at least one byte per MAX_PIXELS_PER_INPUT_BYTE
    // pixels, rounded up. Doing this before the resize keeps a few bytes of input from causing a
    // huge allocation.
    if (pixels > SMALL_IMAGE_PIXELS &&
        (pixels + MAX_PIXELS_PER_INPUT_BYTE - 1) / MAX_PIXELS_PER_INPUT_BYTE > input.size()) {
        return std::unexpected(err(RleError::Kind::InputTooShort, input.size(), pixels));
    }
    // Pixels are written from the front of dst, so the image is not appended to what it held.
    dst.resize(pixels * M::BPP);
    return decompress_mode<M>(input, dst.data(), dst.size(), width);
}

}  // namespace

std::string RleError::to_string() const {
    switch (kind) {
        case Kind::InvalidBpp: return "invalid bytes per pixel: " + std::to_string(a);
        case Kind::BadOrderCode: return "bad RLE order code";
        case Kind::NotEnoughBytes:
            return "not enough bytes: expected " + std::to_string(a) + " bytes, but got " + std::to_string(b);
        case Kind::InvalidImageSize:
            return "invalid image size advertised: output buffer can only receive at most " + std::to_string(a) +
                   " additional bytes, but " + std::to_string(b) + " bytes are required";
        case Kind::EmptyImage: return "height or width is zero";
        case Kind::UnexpectedZeroLength: return "unexpected zero-length";
        case Kind::ImageTooLarge:
            return "image too large: " + std::to_string(a) + " x " + std::to_string(b) + " pixels";
        case Kind::InputTooShort:
            return "compressed data too short: " + std::to_string(a) + " bytes cannot describe " + std::to_string(b) +
                   " pixels";
    }
    return "bad RLE order code";
}

// 0x65 gives code 3 with 5 left in its low bits, 0xC3 gives code 0xC with 3 left, and 0xF3 is a
// code of its own. The low bits are not kept, so extract_run_length needs the order byte again.
Code Code::from_order_byte(std::uint8_t b) {
    if (b < 0xC0) return Code{static_cast<std::uint8_t>(b >> 5)};
    if (b < 0xF0) return Code{static_cast<std::uint8_t>(b >> 4)};
    return Code{b};
}

// Expects pos just past the order byte and moves it over the length bytes it reads, leaving it at
// any colour or mask data. The result is in pixels, or in pairs for dithered runs.
marlrdp_error::Result<std::size_t, RleError> Code::extract_run_length(std::uint8_t order_byte,
                                                                      std::span<const std::uint8_t> input,
                                                                      std::size_t& pos) const {
    auto next_byte = [&]() -> marlrdp_error::Result<std::size_t, RleError> {
        if (pos >= input.size()) return std::unexpected(err(RleError::Kind::NotEnoughBytes, 1, 0));
        return input[pos++];
    };
    switch (value) {
        case REGULAR_FGBG_IMAGE: {
            // A short length counts groups of eight: 3 means 24 pixels. Zero means the next byte
            // holds the length minus one, so 0 gives 1 and 255 gives 256.
            const std::size_t low = order_byte & 0x1F;
            if (low != 0) return low * 8;
            auto b = next_byte();
            if (!b) return b;
            return *b + 1;
        }
        case LITE_SET_FG_FGBG_IMAGE: {
            const std::size_t low = order_byte & 0x0F;
            if (low != 0) return low * 8;
            auto b = next_byte();
            if (!b) return b;
            return *b + 1;
        }
        case REGULAR_BG_RUN:
        case REGULAR_FG_RUN:
        case REGULAR_COLOR_RUN:
        case REGULAR_COLOR_IMAGE: {
            // Short lengths are 1 to 31; zero adds a byte that continues from there, giving 32 to
            // 287.
            const std::size_t low = order_byte & 0x1F;
            if (low != 0) return low;
            auto b = next_byte();
            if (!b) return b;
            return *b + 32;
        }
        case LITE_SET_FG_FG_RUN:
        case LITE_DITHERED_RUN: {
            // Only four bits are left here, so short lengths end at 15 and the extra byte gives 16
            // to 271.
            const std::size_t low = order_byte & 0x0F;
            if (low != 0) return low;
            auto b = next_byte();
            if (!b) return b;
            return *b + 16;
        }
        case MEGA_MEGA_BG_RUN:
        case MEGA_MEGA_FG_RUN:
        case MEGA_MEGA_FGBG_IMAGE:
        case MEGA_MEGA_COLOR_RUN:
        case MEGA_MEGA_COLOR_IMAGE:
        case MEGA_MEGA_SET_FG_RUN:
        case MEGA_MEGA_SET_FGBG_IMAGE:
        case MEGA_MEGA_DITHERED_RUN: {
            const std::size_t left = input.size() - pos;
            if (left < 2) return std::unexpected(err(RleError::Kind::NotEnoughBytes, 2, left));
            // The low byte comes first: 0x2C, 0x01 gives 300. This is the length itself, not a
            // count of eights, for the foreground/background images as well.
            const std::size_t run = std::size_t{input[pos]} | (std::size_t{input[pos + 1]} << 8);
            pos += 2;
            // A zero here has no longer form to fall back on, unlike in the short orders, so it is
            // an error.
            if (run == 0) return std::unexpected(err(RleError::Kind::UnexpectedZeroLength));
            return run;
        }
        default: return 0;
    }
}

std::string Code::debug_string() const {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Codes below 0x10 print a single digit, as in "0x3 REGULAR_COLOR_RUN".
    if (value >= 0x10) out += HEX[value >> 4];
    out += HEX[value & 0xF];
    out += ' ';
    out += code_name(value);
    return out;
}

// Turns the bit depth known at run time into one of the compiled modes and reports the matching
// pixel format. An unsupported depth fails before dst is touched.
marlrdp_error::Result<RlePixelFormat, RleError> decompress(std::span<const std::uint8_t> input,
                                                           std::vector<std::uint8_t>& dst, std::size_t width,
                                                           std::size_t height, std::size_t bpp) {
    switch (bpp) {
        case 24: {
            auto r = run_mode<Mode24Bpp>(input, dst, width, height);
            if (!r) return std::unexpected(r.error());
            return RlePixelFormat::Rgb24;
        }
        case 16: {
            auto r = run_mode<Mode16Bpp>(input, dst, width, height);
            if (!r) return std::unexpected(r.error());
            return RlePixelFormat::Rgb16;
        }
        // Shares the two-byte pixel layout with 16 bits. The difference in decoding is the white
        // value, used as the initial foreground and by SPECIAL_WHITE.
        case 15: {
            auto r = run_mode<Mode15Bpp>(input, dst, width, height);
            if (!r) return std::unexpected(r.error());
            return RlePixelFormat::Rgb15;
        }
        case 8: {
            auto r = run_mode<Mode8Bpp>(input, dst, width, height);
            if (!r) return std::unexpected(r.error());
            return RlePixelFormat::Rgb8;
        }
        default: return std::unexpected(err(RleError::Kind::InvalidBpp, bpp));
    }
}

}  // namespace marlrdp_graphics::rle
