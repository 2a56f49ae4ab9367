#include "marlrdp-core/cursor.h"

namespace marlrdp_core {

std::string NotEnoughBytesError::to_string() const {
    return "not enough bytes for operation: received " + std::to_string(received_) + " bytes, expected " +
           std::to_string(expected_) + " bytes";
}

std::unique_ptr<marlrdp_error::Source> NotEnoughBytesError::clone_source() const {
    return std::make_unique<NotEnoughBytesError>(*this);
}

}  // namespace marlrdp_core
