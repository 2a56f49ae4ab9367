#include "marlrdp-graphics/quantization.h"

#include <array>

#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::quantization {

namespace {

// A left shift that keeps the low 16 bits is a 16-bit multiplication by 2^shift (0 once every
// bit is shifted out); written so, the loop runs on 16-bit lanes instead of widening to 32 bits.
template <std::size_t N>
[[gnu::always_inline]] inline void shift_left(std::int16_t* __restrict band, unsigned shift) {
    const auto factor = static_cast<std::uint16_t>(shift < 16 ? 1u << shift : 0u);
    for (std::size_t i = 0; i < N; ++i) {
        band[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(band[i]) * factor));
    }
}

template <std::size_t N>
void shift_right(std::int16_t* __restrict band, unsigned shift) {
    for (std::size_t i = 0; i < N; ++i) band[i] = static_cast<std::int16_t>(band[i] >> shift);
}

// The ten subbands in layout order: first entry, size, and the quantization value that scales it.
template <typename F>
void for_each_band(std::int16_t* c, const Quant& q, F&& f) {
    f.template operator()<1024>(c + 0, q.hl1);
    f.template operator()<1024>(c + 1024, q.lh1);
    f.template operator()<1024>(c + 2048, q.hh1);
    f.template operator()<256>(c + 3072, q.hl2);
    f.template operator()<256>(c + 3328, q.lh2);
    f.template operator()<256>(c + 3584, q.hh2);
    f.template operator()<64>(c + 3840, q.hl3);
    f.template operator()<64>(c + 3904, q.lh3);
    f.template operator()<64>(c + 3968, q.hh3);
    f.template operator()<64>(c + 4032, q.ll3);
}

template <std::size_t N>
[[gnu::always_inline]] inline void scale_band(std::int16_t* band, unsigned q) {
    if (q > 1) shift_left<N>(band, q - 1);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loops, vectorised 16 lanes wide (the calls are inlined, so they take the target).
[[gnu::target("avx2")]] void decode_avx2(std::int16_t* c, const Quant& q) {
    scale_band<1024>(c + 0, q.hl1);
    scale_band<1024>(c + 1024, q.lh1);
    scale_band<1024>(c + 2048, q.hh1);
    scale_band<256>(c + 3072, q.hl2);
    scale_band<256>(c + 3328, q.lh2);
    scale_band<256>(c + 3584, q.hh2);
    scale_band<64>(c + 3840, q.hl3);
    scale_band<64>(c + 3904, q.lh3);
    scale_band<64>(c + 3968, q.hh3);
    scale_band<64>(c + 4032, q.ll3);
}
#endif

}  // namespace

void decode(std::span<std::int16_t, 4096> coefficients, const Quant& quant) {
#if defined(__x86_64__) || defined(__i386__)
    if (simd::active() == simd::Path::Avx2) {
        decode_avx2(coefficients.data(), quant);
        return;
    }
#endif
    for_each_band(coefficients.data(), quant,
                  []<std::size_t N>(std::int16_t* band, unsigned q) { scale_band<N>(band, q); });
}

void encode(std::span<std::int16_t, 4096> coefficients, const Quant& quant) {
    for_each_band(coefficients.data(), quant, []<std::size_t N>(std::int16_t* band, unsigned q) {
        if (q > 1) shift_right<N>(band, q - 1);
    });
}

}  // namespace marlrdp_graphics::quantization
