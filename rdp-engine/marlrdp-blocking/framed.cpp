/*
 * Supplies Framed's helpers that do not depend on the stream type: the millisecond clock for read
 * times and the conversion of header decoding errors into I/O errors.
 */
#include "marlrdp-blocking/framed.h"

#include <chrono>
#include <limits>

namespace marlrdp_blocking {

std::uint64_t monotonic_now() {
    static const auto epoch = std::chrono::steady_clock::now();  // initialised once, thread-safe
    const auto elapsed = std::chrono::steady_clock::now() - epoch;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

IoError decoding_error(const marlrdp_core::DecodeError& e) {
    return IoError(IoErrorKind::Other, "frame header", e.clone_source());
}

}  // namespace marlrdp_blocking
