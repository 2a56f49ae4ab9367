// Everything of marlrdp_core in one include.
#pragma once

#include "marlrdp-core/as_any.h"
#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"
#include "marlrdp-core/into_owned.h"
#include "marlrdp-core/padding.h"
#include "marlrdp-core/write_buf.h"
