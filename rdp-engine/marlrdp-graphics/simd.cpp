#include "marlrdp-graphics/simd.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace marlrdp_graphics::simd {

namespace {

// Asked once, on first use, so that any file's kernels may ask whenever they run.
Path widest_supported() {
    static const Path path = [] {
#if defined(__x86_64__) || defined(__i386__)
        if (__builtin_cpu_supports("avx2")) return Path::Avx2;
        if (__builtin_cpu_supports("sse2")) return Path::Sse2;
#endif
        return Path::Scalar;
    }();
    return path;
}

std::atomic<Path> g_limit{Path::Avx2};

bool has_bmi2_lzcnt() {
#if defined(__x86_64__)
    // Asked of CPUID directly: clang does not know "lzcnt" as a __builtin_cpu_supports feature.
    // BMI and BMI2 are leaf 7 EBX bits 3 and 8; LZCNT is leaf 0x80000001 ECX bit 5.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool bmi = (b >> 3) & 1u, bmi2 = (b >> 8) & 1u;
        if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
        return bmi && bmi2 && ((c >> 5) & 1u) != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace

bool supported(Path path) { return path <= widest_supported(); }

Path active() {
    const Path cap = g_limit.load(std::memory_order_relaxed);
    const Path widest = widest_supported();
    return cap < widest ? cap : widest;
}

void limit(Path widest) { g_limit.store(widest, std::memory_order_relaxed); }

bool bit_manipulation() { return g_limit.load(std::memory_order_relaxed) == Path::Avx2 && has_bmi2_lzcnt(); }

}  // namespace marlrdp_graphics::simd
