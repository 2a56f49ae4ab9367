#include "marlrdp-graphics/simd.h"

#include <atomic>

namespace marlrdp_graphics::simd {

namespace {

Path widest_supported() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return Path::Avx2;
#endif
    return Path::Scalar;
}

const Path g_widest = widest_supported();
std::atomic<Path> g_limit{Path::Avx2};

}  // namespace

bool supported(Path path) { return path <= g_widest; }

Path active() {
    const Path cap = g_limit.load(std::memory_order_relaxed);
    return cap < g_widest ? cap : g_widest;
}

void limit(Path widest) { g_limit.store(widest, std::memory_order_relaxed); }

}  // namespace marlrdp_graphics::simd
