#pragma once

#include "Desktop/DesktopSurface.h"

#include <memory>

namespace corvane::CorvaneApp {

// A new engine for the configuration: a VNC surface for kind vnc, an RDP surface for every other
// kind. Never fails; keeps no reference to what it returns.
std::shared_ptr<DesktopSurface> makeSurface(const DesktopSurfaceConfig& config);

// Fills DesktopSurfaceRegistry::factory with makeSurface and the engines' password lookup with the
// keychain's PasswordVault::password. Called once at start-up on the main thread, before any session
// exists.
void installSurfaceFactory();

}  // namespace corvane::CorvaneApp
