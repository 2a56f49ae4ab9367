// Decoding speed of the bitmap codecs and the pixel copies, against memcpy of the same bytes.
//
// The inputs are made here: a synthetic 1024 x 768 desktop (flat windows, gradients, text-like
// detail) coded with small encoders below; each is checked to decode back to the source image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-graphics/image_processing.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-graphics/rle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t W = 1024;
constexpr std::size_t H = 768;

// Red, green, blue per pixel.
Bytes desktop_rgb() {
    Bytes img(W * H * 3);
    // The fixed seed gives the same picture, and so the same input, on every run.
    std::mt19937 rng(42);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            std::uint8_t r, g, b;
            if (y < 40) {  // title bar gradient
                // x / 8 climbs from 0 to 127 across the row in flat steps of 8 pixels.
                r = static_cast<std::uint8_t>(x / 8);
                g = 60;
                b = static_cast<std::uint8_t>(120 + y);
            } else if (x > 100 && x < 700 && y > 100 && y < 600) {  // window with text lines
                // Text fills every other band of 12 rows, and every ninth cell of 6 columns is a
                // gap. Row 101 is in band 8 and has text, row 108 in band 9 has none; columns 108
                // to 113 are cell 18, a gap.
                const bool text_row = (y / 12) % 2 == 0 && (x / 6) % 9 != 0;
                // The generator advances only where text_row holds, so changing that test also
                // changes the noise drawn later.
                const bool ink = text_row && (rng() % 3 == 0);
                r = g = b = ink ? 30 : 245;
            } else if (x >= 750 && y >= 200 && y < 500) {  // photo-like noise
                r = static_cast<std::uint8_t>(rng());
                // Grows by 1 per row modulo 256, so inside this area the planar encoder sees a
                // constant row difference of 1, even at the step from 255 to 0.
                g = static_cast<std::uint8_t>((x + y) & 0xFF);
                b = static_cast<std::uint8_t>(rng() & 0x3F);
            } else {  // desktop background
                r = 0;
                g = 90;
                b = 140;
            }
            std::uint8_t* p = img.data() + (y * W + x) * 3;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
    return img;
}

// --- planar -------------------------------------------------------------------------------------

void encode_plane_row(const std::uint8_t* row, std::size_t w, marlrdp_core::WriteCursor& dst) {
    // Cuts a row into segments, each some raw bytes and then a run repeating the last of them. For
    // 5 5 5 5 5 7 the first segment is raw {5} with run 4, and the second raw {7} with run 0.
    marlrdp_graphics::rdp6::RlePlaneEncoder enc;
    std::size_t i = 0;
    Bytes raw;
    while (i < w) {
        if (raw.empty()) {
            raw.push_back(row[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i + run < w && row[i + run] == raw.back()) ++run;
        // A shorter repeat joins the raw bytes: 5 5 5 has a run of just 2 after its first byte and
        // stays raw.
        if (run >= 3) {
            (void)enc.encode_segment(raw, run, dst);
            raw.clear();
            i += run;
        } else {
            raw.push_back(row[i++]);
        }
    }
    // A row that ended in a run has left nothing in `raw`, and no empty segment is written.
    if (!raw.empty()) (void)enc.encode_segment(raw, 0, dst);
}

Bytes planar_stream(const Bytes& rgb, bool rle) {
    Bytes planes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(W * H);
        for (std::size_t i = 0; i < W * H; ++i) planes[c][i] = rgb[i * 3 + static_cast<std::size_t>(c)];
    }
    Bytes out{static_cast<std::uint8_t>(0x20 | (rle ? 0x10 : 0))};  // no alpha, level 0 (RGB)
    if (!rle) {
        for (auto& p : planes) out.insert(out.end(), p.begin(), p.end());
        // The planar format has one padding byte after planes sent without RLE.
        out.push_back(0);
        return out;
    }
    // A third more than the planes themselves take, because control bytes can make noisy rows
    // longer than their pixels.
    Bytes buf(W * H * 4);
    marlrdp_core::WriteCursor dst(buf);
    Bytes delta(W);
    for (auto& p : planes) {
        // The first row has none above it and is coded as plain values; the later ones are coded
        // as differences.
        encode_plane_row(p.data(), W, dst);
        for (std::size_t y = 1; y < H; ++y) {
            for (std::size_t x = 0; x < W; ++x) {
                // The difference wraps modulo 256 and is read as signed, then folded so that the
                // sign lands in the lowest bit: 3 becomes 6, -3 becomes 5, -128 becomes 255. A
                // step from 250 to 4 counts as 10 and is stored as 20.
                const int d = static_cast<std::int8_t>(static_cast<std::uint8_t>(p[y * W + x] - p[(y - 1) * W + x]));
                delta[x] = static_cast<std::uint8_t>(d >= 0 ? 2 * d : -2 * d - 1);
            }
            encode_plane_row(delta.data(), W, dst);
        }
    }
    // Bytes past the cursor are unused room, not part of the stream.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(dst.pos()));
    return out;
}

void planar(benchmark::State& state, bool rle) {
    const Bytes rgb = desktop_rgb();
    const Bytes stream = planar_stream(rgb, rle);
    marlrdp_graphics::rdp6::BitmapStreamDecoder decoder;
    Bytes out;
    out.reserve(W * H * 3);
    // Aborts before any timing if the stream does not give back the source picture, so an encoder
    // mistake cannot pass as a speed.
    if (!decoder.decode_bitmap_stream_to_rgb24(stream, out, W, H) || out != rgb) std::abort();
    for (auto _ : state) {
        out.clear();
        auto r = decoder.decode_bitmap_stream_to_rgb24(stream, out, W, H);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels, so the rates of the codecs and of memcpy_rgb24 can be compared.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
    state.counters["input_bytes"] = static_cast<double>(stream.size());
}

// --- interleaved RLE ----------------------------------------------------------------------------

struct RleWriter {
    std::size_t bpp_bytes;
    Bytes out;

    void pixel(std::uint32_t v) {
        // Lowest byte first: a 24-bit value with red on top goes out as blue, green, red.
        for (std::size_t k = 0; k < bpp_bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    void mega(std::uint8_t code, std::size_t n) {
        // The length takes 16 bits, low byte first, so 300 is written as 0x2C 0x01. It must not
        // exceed 65535, which is where the loops of rle_encode stop.
        out.push_back(code);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    }
    // Short lengths in the order byte or its extension byte, long ones as mega orders.
    void order(std::uint8_t regular, std::uint8_t mega_code, std::size_t n) {
        // Five bits hold the length, and 0 there announces an extension byte. So 31 fits in the
        // order byte, 32 has extension 0, 287 has 255, and 288 becomes a mega order. n must be at
        // least 1, as 0 would read as an extended order.
        if (n < 32) {
            out.push_back(static_cast<std::uint8_t>(regular << 5 | n));
        } else if (n < 32 + 256) {
            out.push_back(static_cast<std::uint8_t>(regular << 5));
            out.push_back(static_cast<std::uint8_t>(n - 32));
        } else {
            mega(mega_code, n);
        }
    }
};

// Rows below the first use background runs (copies of the row above) where they can; two
// background runs never follow each other, so no foreground pixel is ever inserted.
Bytes rle_encode(const std::vector<std::uint32_t>& px, std::size_t bpp_bytes) {
    RleWriter w{bpp_bytes, {}};
    const std::size_t n = px.size();
    std::size_t i = 0;
    bool last_bg = false;
    while (i < n) {
        // i >= W keeps the look at the row above inside `px`.
        if (i >= W && !last_bg) {
            std::size_t run = 0;
            while (i + run < n && run < 65535 && px[i + run] == px[i + run - W]) ++run;
            if (run >= 4) {
                w.order(0, 0xF0, run);
                i += run;
                last_bg = true;
                continue;
            }
        }
        std::size_t run = 1;
        while (i + run < n && run < 65535 && px[i + run] == px[i]) ++run;
        if (run >= 3) {
            w.order(3, 0xF3, run);
            w.pixel(px[i]);
            i += run;
        } else {
            std::size_t lit = 0;
            while (i + lit < n && lit < 65535) {
                // Literals end where a run could start, by the same minimums as above: three equal
                // pixels, or four that match the row above.
                if (i + lit + 2 < n && px[i + lit] == px[i + lit + 1] && px[i + lit] == px[i + lit + 2]) break;
                if (i + lit >= W && i + lit + 3 < n && px[i + lit] == px[i + lit - W] &&
                    px[i + lit + 1] == px[i + lit + 1 - W] && px[i + lit + 2] == px[i + lit + 2 - W] &&
                    px[i + lit + 3] == px[i + lit + 3 - W])
                    break;
                ++lit;
            }
            // Happens when four pixels match the row above but `last_bg` barred a background run,
            // as after one cut at 65535. One literal pixel keeps the loop moving and separates the
            // two runs.
            if (lit == 0) lit = 1;
            w.order(4, 0xF4, lit);
            for (std::size_t k = 0; k < lit; ++k) w.pixel(px[i + k]);
            i += lit;
        }
        last_bg = false;
    }
    return w.out;
}

void interleaved(benchmark::State& state, std::size_t bpp) {
    const Bytes rgb = desktop_rgb();
    const std::size_t bytes = bpp == 24 ? 3 : 2;
    std::vector<std::uint32_t> px(W * H);
    for (std::size_t i = 0; i < px.size(); ++i) {
        const std::uint32_t r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        // 16-bit pixels are packed 5-6-5: the background (0, 90, 140) becomes 22 << 5 | 17 = 721.
        px[i] = bpp == 24 ? (b | g << 8 | r << 16) : ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    const Bytes stream = rle_encode(px, bytes);
    // Packing to 16 bits drops low bits, so the decoder's output is compared with the packed
    // pixels, not with `rgb`.
    Bytes expected(W * H * bytes);
    for (std::size_t i = 0; i < px.size(); ++i)
        for (std::size_t k = 0; k < bytes; ++k) expected[i * bytes + k] = static_cast<std::uint8_t>(px[i] >> (8 * k));
    Bytes out;
    if (!marlrdp_graphics::rle::decompress(stream, out, W, H, bpp) || out != expected) std::abort();
    for (auto _ : state) {
        auto r = marlrdp_graphics::rle::decompress(stream, out, W, H, bpp);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
    state.counters["input_bytes"] = static_cast<double>(stream.size());
}

// --- pixel copies -------------------------------------------------------------------------------

namespace ip = marlrdp_graphics::image_processing;
constexpr std::size_t FW = 1920;
constexpr std::size_t FH = 1080;

void copy_frame(benchmark::State& state, ip::PixelFormat from, ip::PixelFormat to) {
    // Both buffers are written on construction, which keeps the cost of first touching their pages
    // out of the timed loop.
    Bytes src(FW * FH * 4, 0x5A), dst(FW * FH * 4);
    // The bounds are inclusive, so the last column is 1919 and the last row 1079.
    const marlrdp_pdu::geometry::InclusiveRectangle rect{0, 0, FW - 1, FH - 1};
    ip::ImageRegion a{rect, static_cast<std::uint16_t>(FW * 4), from, src};
    ip::ImageRegionMut b{rect, static_cast<std::uint16_t>(FW * 4), to, dst};
    for (auto _ : state) {
        auto r = a.copy_to(b);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FW * FH));
    // Each byte is counted once, not as both a read and a write; memcpy_frame does the same, so
    // the two rates compare.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FW * FH * 4));
}

// A 64 x 64 RemoteFX tile placed into the frame, as the session does for every tile.
void copy_tiles(benchmark::State& state, ip::PixelFormat from, ip::PixelFormat to) {
    Bytes tile(64 * 64 * 4, 0x33), frame(FW * FH * 4);
    ip::ImageRegion a{{0, 0, 63, 63}, 256, from, tile};
    std::size_t n = 0;
    for (auto _ : state) {
        // Whole tiles only: 30 across and 16 down, 480 per pass. The last 56 of the 1080 rows stay
        // untouched.
        for (std::size_t ty = 0; ty + 64 <= FH; ty += 64) {
            for (std::size_t tx = 0; tx + 64 <= FW; tx += 64) {
                const auto l = static_cast<std::uint16_t>(tx), t = static_cast<std::uint16_t>(ty);
                ip::ImageRegionMut b{{l, t, static_cast<std::uint16_t>(l + 63), static_cast<std::uint16_t>(t + 63)},
                                     static_cast<std::uint16_t>(FW * 4), to, frame};
                auto r = a.copy_to(b);
                benchmark::DoNotOptimize(r);
                ++n;
            }
        }
        benchmark::DoNotOptimize(frame.data());
    }
    // Based on the tiles counted, since a pass covers less than the whole frame.
    state.SetItemsProcessed(static_cast<std::int64_t>(n * 64 * 64));
    state.SetBytesProcessed(static_cast<std::int64_t>(n * 64 * 64 * 4));
}

void memcpy_frame(benchmark::State& state) {
    Bytes src(FW * FH * 4, 0x5A), dst(FW * FH * 4);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FW * FH));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FW * FH * 4));
}

void memcpy_tiles(benchmark::State& state) {
    Bytes tile(64 * 64 * 4, 0x33), frame(FW * FH * 4);
    std::size_t n = 0;
    for (auto _ : state) {
        for (std::size_t ty = 0; ty + 64 <= FH; ty += 64) {
            for (std::size_t tx = 0; tx + 64 <= FW; tx += 64) {
                // Goes row by row because a frame row is 7680 bytes and a tile row 256. For the
                // tile at column 64, row 128, its row 2 starts at (130 * 1920 + 64) * 4 = 998656.
                for (std::size_t row = 0; row < 64; ++row)
                    std::memcpy(frame.data() + ((ty + row) * FW + tx) * 4, tile.data() + row * 256, 256);
                ++n;
            }
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n * 64 * 64));
    state.SetBytesProcessed(static_cast<std::int64_t>(n * 64 * 64 * 4));
}

void memcpy_rgb24(benchmark::State& state) {
    // 2,359,296 bytes, as much as the planar and 24-bit interleaved decoders put out; the 16-bit
    // output is a third smaller.
    Bytes src(W * H * 3, 0x11), dst(W * H * 3);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * W * H));
}

}  // namespace

// The second argument names the case in the results, and what follows is passed to the function
// after `state`.
BENCHMARK_CAPTURE(planar, rle_rgb, true);
BENCHMARK_CAPTURE(planar, raw_rgb, false);
BENCHMARK_CAPTURE(interleaved, rle16, std::size_t{16});
BENCHMARK_CAPTURE(interleaved, rle24, std::size_t{24});
BENCHMARK(memcpy_rgb24);
BENCHMARK_CAPTURE(copy_frame, same_layout_BgrA32_to_BgrX32, ip::PixelFormat::BgrA32, ip::PixelFormat::BgrX32);
BENCHMARK_CAPTURE(copy_frame, convert_RgbA32_to_BgrA32, ip::PixelFormat::RgbA32, ip::PixelFormat::BgrA32);
BENCHMARK(memcpy_frame);
BENCHMARK_CAPTURE(copy_tiles, same_layout_BgrA32, ip::PixelFormat::BgrA32, ip::PixelFormat::BgrA32);
BENCHMARK_CAPTURE(copy_tiles, convert_RgbA32_to_BgrA32, ip::PixelFormat::RgbA32, ip::PixelFormat::BgrA32);
BENCHMARK(memcpy_tiles);
