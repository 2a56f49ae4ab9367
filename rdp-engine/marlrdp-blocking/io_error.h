// The errors of blocking byte streams: the engine's IoError (marlrdp-error/io_error.h).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "marlrdp-error/error.h"
#include "marlrdp-error/io_error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_blocking {

using IoErrorKind = marlrdp_error::IoErrorKind;
using IoError = marlrdp_error::IoError;

// The error of a peer that closed the stream while a frame or its length was awaited.
inline IoError end_of_stream() { return IoError(IoErrorKind::UnexpectedEof, "not enough bytes"); }

template <typename T>
using IoResult = marlrdp_error::Result<T, IoError>;

}  // namespace marlrdp_blocking
