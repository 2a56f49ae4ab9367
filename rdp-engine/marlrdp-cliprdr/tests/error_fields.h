// The parts of a codec error that the tests compare, without dereferencing a missing variant.
#pragma once

#include <cstddef>
#include <string>

#include "marlrdp-core/error.h"

namespace marlrdp_cliprdr::testing {

template <typename E>
std::string reason_of(const E& e) {
    if (auto* f = e.kind().template get_if<marlrdp_core::error::InvalidField>()) return std::string(f->reason);
    return "not InvalidField: " + e.to_string();
}
template <typename E>
std::string field_of(const E& e) {
    if (auto* f = e.kind().template get_if<marlrdp_core::error::InvalidField>()) return std::string(f->field);
    return "not InvalidField: " + e.to_string();
}
// The expected byte count of a NotEnoughBytes error; 0 for any other kind.
template <typename E>
std::size_t expected_of(const E& e) {
    if (auto* f = e.kind().template get_if<marlrdp_core::error::NotEnoughBytes>()) return f->expected;
    return 0;
}

}  // namespace marlrdp_cliprdr::testing
