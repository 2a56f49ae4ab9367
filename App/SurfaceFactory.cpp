/*
 * Chooses the engine for a configuration by its kind and plugs that choice, together with the
 * stored-password lookup, into process-wide hooks.
 */
#include "App/SurfaceFactory.h"

#include "Core/PasswordVault.h"
#include "Desktop/PasswordLookup.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Desktop/VNC/VNCSurface.h"

namespace corvane::CorvaneApp {

std::shared_ptr<DesktopSurface> makeSurface(const DesktopSurfaceConfig& config) {
  if (config.kind == SiteKind::vnc) return vnc::VNCSurface::make(config);
  return rdp::RDPSurface::make(config);
}

void installSurfaceFactory() {
  DesktopSurfaceRegistry::factory = &makeSurface;
  installPasswordLookup(&PasswordVault::password);
}

}  // namespace corvane::CorvaneApp
