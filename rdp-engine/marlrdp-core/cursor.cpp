/*
 * Holds the out-of-line parts of the cursors: the text and cloning of the short-input error, and
 * the abort that strict builds reach from ReadCursor.
 */
#include "marlrdp-core/cursor.h"

#include <cstdio>
#include <cstdlib>

namespace marlrdp_core {

std::string NotEnoughBytesError::to_string() const {
    return "not enough bytes for operation: received " + std::to_string(received_) + " bytes, expected " +
           std::to_string(expected_) + " bytes";
}

std::unique_ptr<marlrdp_error::Source> NotEnoughBytesError::clone_source() const {
    return std::make_unique<NotEnoughBytesError>(*this);
}

namespace detail {

void cursor_overrun(const char* operation, std::size_t pos, std::size_t wanted, std::size_t remaining) {
    std::fprintf(stderr, "ReadCursor::%s past the end: %zu bytes wanted at offset %zu, %zu remain\n", operation, wanted,
                 pos, remaining);
    // Flushed explicitly, because abort() is not required to flush open streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

}  // namespace marlrdp_core
