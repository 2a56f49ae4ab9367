// How much longer than usual tests may wait for a peer: CORVANE_TEST_TIMEOUT_SCALE (a positive
// number, 1 when unset). scripts/test raises it for the sanitizer builds, whose code runs several
// times slower; the application's tests read it too. Only bounds for a peer that never answers
// scale, never what a test measures.
#pragma once

#include <chrono>
#include <cstdlib>

namespace marlrdp_core::test {

inline double timeout_scale() {
    static const double scale = [] {
        const char* text = std::getenv("CORVANE_TEST_TIMEOUT_SCALE");
        if (text == nullptr) return 1.0;
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        return end != text && v >= 1.0 && v <= 100.0 ? v : 1.0;
    }();
    return scale;
}

inline int scaled_ms(int ms) { return static_cast<int>(ms * timeout_scale()); }

inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(bound.count() * timeout_scale()));
}

}  // namespace marlrdp_core::test
