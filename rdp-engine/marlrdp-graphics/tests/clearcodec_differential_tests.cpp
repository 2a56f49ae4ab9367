// The ClearCodec decoder against the reference decoder it replaced: the same pixels, the same
// V-bar and glyph caches and the same errors, bitmap after bitmap on one pair of decoders (the
// caches carry over), over the fuzz seeds, the published examples, the benchmark's bitmaps and
// random, truncated and damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "marlrdp-graphics/clearcodec.h"
#include "marlrdp-graphics/tests/support/clearcodec_reference.h"
#include "marlrdp-graphics/tests/support/clearcodec_streams.h"

namespace cc = marlrdp_pdu::codecs::clearcodec;
namespace ref = marlrdp_graphics::clearcodec_reference;
namespace streams = marlrdp_graphics::clearcodec_streams;
using namespace marlrdp_graphics::clearcodec;
using Bytes = std::vector<std::uint8_t>;
using streams::u16;
using streams::u32;

namespace {

// One decoder of each kind, fed the same bitmaps in the same order so that their caches ought to
// stay equal from call to call. decoded counts all calls and also picks the stale buffers; failed
// counts the bitmaps that both refused.
struct Pair {
    std::unique_ptr<ClearCodecDecoder> fast = std::make_unique<ClearCodecDecoder>();
    std::unique_ptr<ref::ClearCodecDecoder> reference = std::make_unique<ref::ClearCodecDecoder>();
    Bytes fast_out, reference_out;
    std::size_t decoded = 0, failed = 0;

    // Decodes on both into buffers that start alike (holding an earlier frame, or stale bytes of
    // another size); the buffers must end alike, on success and on failure.
    void decode(const Bytes& bitmap, std::uint16_t w, std::uint16_t h, const std::string& what) {
        // Every third call, from the second on, starts from a buffer of unrelated size: 7 bytes of
        // 0xCD for call 2, 28 for call 5. The other calls start from the previous output. Old
        // bytes that only one decoder leaves in place then show up in the comparison.
        if (decoded % 3 == 1) fast_out.assign((decoded * 7) % 5000, 0xCD);
        reference_out = fast_out;
        auto a = fast->decode_into(bitmap, w, h, fast_out);
        auto b = reference->decode_into(bitmap, w, h, reference_out);
        ++decoded;
        // Fatal, because the lines below read b's error whenever a has one. A fatal failure only
        // leaves this function, hence the ASSERT_NO_FATAL_FAILURE around the calls.
        ASSERT_EQ(a.has_value(), b.has_value())
            << what << ": " << (a ? "ok" : a.error().to_string()) << " vs " << (b ? "ok" : b.error().to_string());
        if (!a) {
            ++failed;
            EXPECT_EQ(a.error().kind(), b.error().kind()) << what << ": " << a.error().to_string();
            EXPECT_EQ(a.error().context(), b.error().context()) << what;
            EXPECT_EQ(a.error().to_string(), b.error().to_string()) << what;
        }
        ASSERT_TRUE(fast_out == reference_out) << what << ": output differs";
        // Comparing the cursors after each bitmap ties a V-bar stored by one side only to the
        // bitmap that caused it; the slots' contents wait for expect_same_caches.
        ASSERT_EQ(fast->vbar_cache().vbar_cursor(), reference->vbar_cache().vbar_cursor()) << what;
        ASSERT_EQ(fast->vbar_cache().short_vbar_cursor(), reference->vbar_cache().short_vbar_cursor()) << what;
    }

    // Walks every slot of the V-bar, short V-bar and glyph caches; a slot empty on one side has to
    // be empty on the other. This finds differences that no later hit happens to draw.
    void expect_same_caches(const std::string& what) const {
        const auto& a = fast->vbar_cache();
        const auto& b = reference->vbar_cache();
        for (std::size_t i = 0; i < VBAR_SLOTS; ++i) {
            const auto x = a.vbar(i);
            const auto& y = b.vbar(i);
            ASSERT_EQ(x.has_value(), y.has_value()) << what << ": V-bar " << i;
            if (x) {
                ASSERT_EQ(x->pixels, y->pixels) << what << ": V-bar " << i;
            }
        }
        for (std::size_t i = 0; i < SHORT_VBAR_SLOTS; ++i) {
            const auto x = a.short_vbar(i);
            const auto& y = b.short_vbar(i);
            ASSERT_EQ(x.has_value(), y.has_value()) << what << ": short V-bar " << i;
            if (!x) continue;
            ASSERT_EQ(x->pixels, y->pixels) << what << ": short V-bar " << i;
            ASSERT_EQ(x->y_on, y->y_on) << what << ": short V-bar " << i;
            ASSERT_EQ(x->pixel_count, y->pixel_count) << what << ": short V-bar " << i;
        }
        for (std::uint16_t i = 0; i < GLYPH_SLOTS; ++i) {
            const auto& x = fast->glyph_cache().get(i);
            const auto& y = reference->glyph_cache().get(i);
            ASSERT_EQ(x.has_value(), y.has_value()) << what << ": glyph " << i;
            if (x) {
                ASSERT_TRUE(x->pixels == y->pixels && x->width == y->width && x->height == y->height)
                    << what << ": glyph " << i;
            }
        }
    }
};

// Random bitmaps that reach every path: bands over and past the bitmap's edges, of every height,
// overlapping; V-bar hits near the cache cursors (just stored, about to be stored over, or never
// stored); residual runs short of and past the bitmap; glyphs and cache resets; a raw subcodec.
class RandomBitmaps {
public:
    // A seed repeats the same bitmaps within one build. The standard fixes mt19937's numbers but
    // not how uniform_int_distribution uses them, so another library may give other bitmaps.
    explicit RandomBitmaps(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, both included. n must be at least 1, since n - 1 wraps to the largest
    // value for 0.
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

    // The cache is read only for its cursors, which aim the hits, so call this just before
    // decoding the result. w and h must be at least 1. An added or removed draw changes all that
    // follows for that seed.
    Bytes make(std::uint16_t w, std::uint16_t h, const ref::VBarCache& cache) {
        std::uint8_t flags = 0;
        std::optional<std::uint16_t> glyph;
        if (chance(15)) {
            flags |= cc::FLAG_GLYPH_INDEX;
            // Indices 0 to 7 repeat often enough for hits to find a stored glyph; 3990 to 4009
            // straddles the end of the range, 3999 being the last valid index.
            glyph = static_cast<std::uint16_t>(chance(95) ? below(8) : 3990 + below(20));
            if (chance(30)) flags |= cc::FLAG_GLYPH_HIT;
        }
        if (chance(5)) flags |= cc::FLAG_CACHE_RESET;
        if (flags & cc::FLAG_GLYPH_HIT) {
            Bytes b{flags, 0};
            u16(b, *glyph);
            return b;
        }
        Bytes residual;
        if (chance(80)) {
            // Pixels the runs should reach: the area once or twice, in some cases less up to area
            // - 1. At 10 x 10 that is 100 or 200, minus 0 to 99, so the total is never below 1.
            const std::size_t total = std::size_t{w} * h * (chance(70) ? 1 : 2) - (chance(30) ? below(w * h) : 0);
            for (std::size_t at = 0; at < total;) {
                const std::uint32_t n = chance(5) ? 255 + below(70000) : 1 + below(chance(50) ? 6 : 90);
                residual.insert(residual.end(),
                                {static_cast<std::uint8_t>(below(256)), 0x11, static_cast<std::uint8_t>(below(4))});
                // A length takes one byte below 255, 0xFF and 16 bits below 0xFFFF, else three
                // 0xFF bytes and 32 bits. 255 itself needs the second form and 65535 the third, as
                // those values are the escapes.
                if (n < 255) {
                    residual.push_back(static_cast<std::uint8_t>(n));
                } else if (n < 0xFFFF) {
                    residual.push_back(0xFF);
                    u16(residual, static_cast<std::uint16_t>(n));
                } else {
                    residual.insert(residual.end(), {0xFF, 0xFF, 0xFF});
                    u32(residual, n);
                }
                at += n;
            }
        }
        Bytes bands;
        // Added to the reference cursors, which do not move while the bitmap is being built, these
        // estimate where the cursors will stand when a column is decoded.
        std::uint32_t stored = 0, short_stored = 0;  // by this bitmap so far
        const std::uint32_t bands_count = chance(75) ? 1 + below(4) : 0;
        for (std::uint32_t k = 0; k < bands_count; ++k) {
            // A band may begin as far out as column w + 3 or row h + 2 and be wider than the
            // bitmap. Its ends never lie before its starts and its height stays within the 52 rows
            // allowed; bad bounds are left to damage().
            const auto x0 = static_cast<std::uint16_t>(below(w + 4));
            const auto x1 = static_cast<std::uint16_t>(x0 + (chance(10) ? 100 + below(100) : below(w + 2)));
            const auto y0 = static_cast<std::uint16_t>(below(h + 3));
            const std::uint32_t height = chance(30) ? 52 : 1 + below(52);
            u16(bands, x0);
            u16(bands, x1);
            u16(bands, y0);
            u16(bands, static_cast<std::uint16_t>(y0 + height - 1));
            bands.insert(bands.end(), {static_cast<std::uint8_t>(below(256)), 0x77, 0x99});
            for (std::uint32_t x = x0; x <= x1; ++x) {
                // Three equally likely kinds of column. A hit drawn while its cache is still empty
                // falls through to the last branch 95 times in 100, as it would otherwise end many
                // bitmaps at their first hit.
                const auto kind = below(3);
                if (kind == 0 && (cache.vbar_cursor() > 0 || stored > 0 || chance(5))) {
                    // Mostly a slot just stored; sometimes one about to be stored over (in this
                    // very group of columns), or any slot.
                    const std::uint32_t cursor = cache.vbar_cursor() + stored;
                    // Of 100 hits about 70 take one of the 40 latest slots, 21 one of the next 6
                    // to be written and 9 any slot. The subtraction may go below 0 and is then cut
                    // to 15 bits: at cursor 10 with 30 drawn, 10 - 1 - 30 = -21 becomes 0x7FEB, or
                    // 32747, near the end of the index range.
                    std::uint32_t index = chance(70)   ? cursor - 1 - below(40)
                                          : chance(70) ? cursor + below(6)
                                                       : below(VBAR_SLOTS);
                    u16(bands, static_cast<std::uint16_t>(0x8000 | (index & 0x7FFF)));
                } else if (kind == 1 && (cache.short_vbar_cursor() > 0 || short_stored > 0 || chance(5))) {
                    const std::uint32_t cursor = cache.short_vbar_cursor() + short_stored;
                    const std::uint32_t index = chance(85) ? cursor - 1 - below(20) : below(SHORT_VBAR_SLOTS);
                    u16(bands, static_cast<std::uint16_t>(0x4000 | (index & 0x3FFF)));
                    // yOn mostly lies in the upper half, where the stored pixels often fit; drawn
                    // from 0 to 59 it can push them past the band, which is an error.
                    bands.push_back(static_cast<std::uint8_t>(chance(80) ? below(height / 2 + 1) : below(60)));
                    // A short hit stores the full V-bar it builds but no new short one.
                    ++stored;
                } else {
                    std::uint32_t y_on = below(height + 1), y_off = y_on + below(height - y_on + 1);
                    if (chance(2)) y_off = y_on + 1 + below(10);  // past the band, or yOff < yOn below
                    if (chance(1)) std::swap(y_on, y_off);
                    // yOff is at most 52 + 10 = 62 and fits its 6 bits, so the mask cuts nothing.
                    // The top two bits stay clear, which marks a miss.
                    u16(bands, static_cast<std::uint16_t>(((y_off & 0x3F) << 8) | (y_on & 0xFF)));
                    // A swapped pair gets no pixels; plain subtraction would wrap to a huge count.
                    const std::uint32_t count = y_off >= y_on ? y_off - y_on : 0;
                    for (std::uint32_t i = 0; i < count; ++i)
                        bands.insert(bands.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(i),
                                                   static_cast<std::uint8_t>(below(256))});
                    ++stored;
                    ++short_stored;
                }
            }
        }
        Bytes subcodec;
        if (chance(10)) {
            // A region of up to 8 x 8 pixels that always lies inside the bitmap: for w 5, rw 3
            // leaves x 0 to 2. Id 0 marks raw data of 3 bytes a pixel.
            const auto rw = static_cast<std::uint16_t>(1 + below(std::min<std::uint32_t>(w, 8)));
            const auto rh = static_cast<std::uint16_t>(1 + below(std::min<std::uint32_t>(h, 8)));
            u16(subcodec, static_cast<std::uint16_t>(below(w - rw + 1)));
            u16(subcodec, static_cast<std::uint16_t>(below(h - rh + 1)));
            u16(subcodec, rw);
            u16(subcodec, rh);
            u32(subcodec, 3u * rw * rh);
            subcodec.push_back(0);
            for (std::size_t i = 0; i < 3u * rw * rh; ++i) subcodec.push_back(static_cast<std::uint8_t>(below(256)));
        }
        return streams::bitmap(flags, glyph, residual, bands, subcodec);
    }

    // Cut short, or with a byte changed.
    Bytes damage(Bytes b) {
        // A cut keeps the first two bytes and drops at least one: 10 bytes become 2 to 9. A
        // changed byte may draw its old value, which leaves the bitmap as it was.
        if (b.size() > 2 && chance(50)) {
            b.resize(2 + below(static_cast<std::uint32_t>(b.size() - 2)));
        } else if (!b.empty()) {
            b[below(static_cast<std::uint32_t>(b.size()))] = static_cast<std::uint8_t>(below(256));
        }
        return b;
    }

private:
    std::mt19937 rng_;
};

// Each bitmap is decoded whole and then damaged on the same pair, so the damaged one can hit
// V-bars and glyphs the whole one has just stored.
void random_run(Pair& pair, std::uint32_t seed, int count) {
    RandomBitmaps gen(seed);
    for (int i = 0; i < count; ++i) {
        const auto w = static_cast<std::uint16_t>(1 + gen.below(gen.chance(20) ? 300 : 70));
        const auto h = static_cast<std::uint16_t>(1 + gen.below(gen.chance(20) ? 120 : 70));
        const auto bitmap = gen.make(w, h, pair.reference->vbar_cache());
        const auto what = "seed " + std::to_string(seed) + " bitmap " + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(pair.decode(bitmap, w, h, what));
        ASSERT_NO_FATAL_FAILURE(pair.decode(gen.damage(bitmap), w, h, what + " damaged"));
        // A slot that differs while the cursors agree shows here at most 500 bitmaps after it was
        // written, unless it has been overwritten since.
        if (i % 500 == 499) {
            ASSERT_NO_FATAL_FAILURE(pair.expect_same_caches(what));
        }
    }
    ASSERT_NO_FATAL_FAILURE(pair.expect_same_caches("seed " + std::to_string(seed)));
}

const Bytes example1{0x03, 0xc3, 0x11, 0x00};
const Bytes example2{0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x4e, 0x00, 0x11, 0x00, 0x75, 0x00, 0x00, 0x00, 0x02, 0x0e, 0xff, 0xff, 0xff, 0x00,
                     0x00, 0x00, 0xdb, 0xff, 0xff, 0x00, 0x3a, 0x90, 0xff, 0xb6, 0x66, 0x66, 0xb6, 0xff, 0xb6, 0x66,
                     0x00, 0x90, 0xdb, 0xff, 0x00, 0x00, 0x3a, 0xdb, 0x90, 0x3a, 0x3a, 0x90, 0xdb, 0x66, 0x00, 0x00,
                     0xff, 0xff, 0xb6, 0x64, 0x64, 0x64, 0x11, 0x04, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c,
                     0x11, 0x4c, 0x00, 0x47, 0x13, 0x00, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x47, 0x16, 0x00,
                     0x11, 0x02, 0x00, 0x47, 0x29, 0x00, 0x11, 0x01, 0x00, 0x49, 0x0a, 0x00, 0x01, 0x00, 0x04, 0x00,
                     0x01, 0x00, 0x00, 0x4a, 0x0a, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x47, 0x05, 0x00, 0x01, 0x01,
                     0x1c, 0x00, 0x01, 0x00, 0x11, 0x4c, 0x11, 0x4c, 0x11, 0x4c, 0x00, 0x47, 0x0d, 0x4d, 0x00, 0x4d};
const Bytes example3{
    0x00, 0xdf, 0x0e, 0x00, 0x00, 0x00, 0x8b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xfe, 0xfe, 0xff, 0x80,
    0x05, 0xff, 0xff, 0xff, 0x40, 0xfe, 0xfe, 0xfe, 0x40, 0x00, 0x00, 0x3f, 0x00, 0x03, 0x00, 0x0b, 0x00, 0xfe, 0xfe,
    0xfe, 0xc5, 0xd0, 0xc6, 0xd0, 0xc7, 0xd0, 0x68, 0xd4, 0x69, 0xd4, 0x6a, 0xd4, 0x6b, 0xd4, 0x6c, 0xd4, 0x6d, 0xd4,
    0x1a, 0xd4, 0x1a, 0xd4, 0xa6, 0xd0, 0x6e, 0xd4, 0x6f, 0xd4, 0x70, 0xd4, 0x71, 0xd4, 0x72, 0xd4, 0x73, 0xd4, 0x74,
    0xd4, 0x21, 0xd4, 0x22, 0xd4, 0x23, 0xd4, 0x24, 0xd4, 0x25, 0xd4, 0xd9, 0xd0, 0xda, 0xd0, 0xdb, 0xd0, 0xc5, 0xd0,
    0xc5, 0xd0, 0xdc, 0xd0, 0xc2, 0xd0, 0x21, 0xd4, 0x22, 0xd4, 0x23, 0xd4, 0x24, 0xd4, 0x25, 0xd4, 0xc9, 0xd0, 0xca,
    0xd0, 0x5a, 0xd4, 0x2b, 0xd1, 0x28, 0xd1, 0x2c, 0xd1, 0x75, 0xd4, 0x27, 0xd4, 0x28, 0xd4, 0x29, 0xd4, 0x2a, 0xd4,
    0x1a, 0xd4, 0x1a, 0xd4, 0x1a, 0xd4, 0xb7, 0xd0, 0xb8, 0xd0, 0xb9, 0xd0, 0xba, 0xd0, 0xbb, 0xd0, 0xbc, 0xd0, 0xbd,
    0xd0, 0xbe, 0xd0, 0xbf, 0xd0, 0xc0, 0xd0, 0xc1, 0xd0, 0xc2, 0xd0, 0xc3, 0xd0, 0xc4, 0xd0};

void published_examples(Pair& pair, const std::string& when) {
    ASSERT_NO_FATAL_FAILURE(pair.decode(example1, 8, 9, "example 1 " + when));
    ASSERT_NO_FATAL_FAILURE(pair.decode(example2, 78, 17, "example 2 " + when));
    ASSERT_NO_FATAL_FAILURE(pair.decode(example3, 64, 24, "example 3 " + when));
}

}  // namespace

TEST(ClearCodecDifferential, FuzzSeedsAndPublishedExamples) {
    Pair pair;
    ASSERT_EQ(example3.size(), 167u);
    ASSERT_NO_FATAL_FAILURE(published_examples(pair, "on fresh caches"));
    const std::filesystem::path seeds =
        std::filesystem::path(CORVANE_SOURCE_DIR) / "rdp-engine/marlrdp-graphics/fuzz/corpus/clearcodec_decode";
    std::size_t files = 0;
    // The order of the files is unspecified and decides what the caches hold for each, but it is
    // the same for both decoders.
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(in), {}};
        if (data.size() < 2) continue;
        ++files;
        // As the fuzz target reads them: the first two bytes give the size.
        const Bytes bitmap(data.begin() + 2, data.end());
        // Any byte maps to 1 to 64, so neither side is 0: 200 gives 200 % 64 + 1 = 9.
        const auto w = static_cast<std::uint16_t>(data[0] % 64 + 1), h = static_cast<std::uint16_t>(data[1] % 64 + 1);
        ASSERT_NO_FATAL_FAILURE(pair.decode(bitmap, w, h, entry.path().filename().string()));
        // Every proper prefix, the empty one included, on the caches the earlier ones left behind.
        for (std::size_t cut = 0; cut < bitmap.size(); ++cut)
            ASSERT_NO_FATAL_FAILURE(pair.decode(Bytes(bitmap.begin(), bitmap.begin() + cut), w, h,
                                                entry.path().filename().string() + " cut to " + std::to_string(cut)));
    }
    // An empty corpus directory would otherwise pass without testing a file.
    EXPECT_GT(files, 0u);
    // Example 3's full V-bar hits are served once the benchmark's bands filled the cache.
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap({}, streams::bands_layer(false)), streams::WIDTH,
                                        streams::HEIGHT, "benchmark warm-up"));
    ASSERT_NO_FATAL_FAILURE(published_examples(pair, "on filled caches"));
    ASSERT_NO_FATAL_FAILURE(pair.expect_same_caches("examples"));
}

TEST(ClearCodecDifferential, BenchmarkBitmaps) {
    Pair pair;
    const auto residual = streams::residual_layer();
    const auto plain = streams::bands_layer(false), hits = streams::bands_layer(true);
    // Bands before their cache is filled fail at their first hit, part of the way in.
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, hits), streams::WIDTH, streams::HEIGHT, "cold"));
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap({}, plain), streams::WIDTH, streams::HEIGHT, "warm-up"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, hits), streams::WIDTH, streams::HEIGHT, "bands"));
    }
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, {}), streams::WIDTH, streams::HEIGHT, "residual"));
    // Smaller destinations: bands past the right and bottom edges, residual runs past the end.
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, hits), 1000, 500, "cropped"));
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, hits), 1919, 1079, "cropped by one"));
    // A shorter residual leaves zeros where no band wrote.
    const Bytes short_residual(residual.begin(), residual.begin() + 40000);
    ASSERT_NO_FATAL_FAILURE(
        pair.decode(streams::bitmap(short_residual, hits), streams::WIDTH, streams::HEIGHT, "short residual"));
    // This one starts from the whole frame before it, whose band pixels have to be cleared where
    // the residual ends.
    ASSERT_NO_FATAL_FAILURE(
        pair.decode(streams::bitmap(short_residual, {}), streams::WIDTH, streams::HEIGHT, "short residual alone"));
    // Layers cut short inside: the bands one (refused before any V-bar is cached), the residual one.
    for (std::size_t cut : {11u, 500u, 123457u}) {
        // 11 bytes are just a band's header, 8 of bounds and 3 of colour, without a column.
        ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(residual, Bytes(hits.begin(), hits.begin() + cut)),
                                            streams::WIDTH, streams::HEIGHT, "bands cut"));
    }
    ASSERT_NO_FATAL_FAILURE(pair.decode(streams::bitmap(Bytes(residual.begin(), residual.end() - 1), hits),
                                        streams::WIDTH, streams::HEIGHT, "residual cut"));
    ASSERT_NO_FATAL_FAILURE(pair.expect_same_caches("benchmark bitmaps"));
}

TEST(ClearCodecDifferential, RandomBitmaps) {
    Pair pair;
    // On fresh caches (misses), then after the benchmark's bands filled every slot.
    ASSERT_NO_FATAL_FAILURE(random_run(pair, 1, 1500));
    ASSERT_NO_FATAL_FAILURE(
        pair.decode(streams::bitmap({}, streams::bands_layer(false)), streams::WIDTH, streams::HEIGHT, "warm-up"));
    ASSERT_NO_FATAL_FAILURE(random_run(pair, 2, 3000));
    // Both outcomes have to be well represented, or the comparison would mostly cover one path. Of
    // 9001 decodes, 2 * 1500 + 1 + 2 * 3000, between 901 and 8099 must fail.
    EXPECT_GT(pair.failed, pair.decoded / 10);
    EXPECT_LT(pair.failed, pair.decoded * 9 / 10);
}
