// An engine reaching up into the catalogue: the layer check refuses this file.
#include "Desktop/DesktopSurface.h"
#include "Core/PasswordVault.h"
