// The I/O-style cause of CredSSP framing failures: the engine's IoError (marlrdp-error/io_error.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "marlrdp-error/error.h"
#include "marlrdp-error/io_error.h"

namespace marlrdp_connector::credssp {

using IoErrorKind = marlrdp_error::IoErrorKind;
using IoError = marlrdp_error::IoError;

}  // namespace marlrdp_connector::credssp
