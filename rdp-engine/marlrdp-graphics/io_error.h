// The input/output error of the pixel helpers: a kind and a fixed message, optionally with the
// text of the failure underneath (for example a refused integer conversion).
#pragma once

#include <string>
#include <string_view>

namespace marlrdp_graphics {

enum class IoErrorKind {
    InvalidInput,
    UnexpectedEof,
    WriteZero,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
    std::string source;  // the cause's text; empty when there is none

    const std::string& to_string() const { return message; }
    bool operator==(const IoError&) const = default;
};

std::string_view io_error_kind_name(IoErrorKind kind);

}  // namespace marlrdp_graphics
