// Zero padding. Readers skip padding with ReadCursor::advance.
#pragma once

#include <cstddef>

#include "marlrdp-core/cursor.h"

namespace marlrdp_core {

// Writes n zero bytes (in groups of 8, 4, 2 and 1). The caller has checked that n bytes of room remain.
void write_padding(WriteCursor& dst, std::size_t n);

}  // namespace marlrdp_core
