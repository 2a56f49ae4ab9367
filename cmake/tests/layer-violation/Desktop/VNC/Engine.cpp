// An engine reaching up into the catalogue: the layer check refuses this file.
#include "Core/PasswordVault.h"
#include "Desktop/DesktopSurface.h"
