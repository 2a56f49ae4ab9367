#pragma once

// The protocol, sizing and colour-depth enumerations of a site are the desktop-surface contract's
// own: Desktop/ does not depend on the catalogue, the catalogue builds on Desktop/.

#include "Desktop/DesktopKinds.h"
