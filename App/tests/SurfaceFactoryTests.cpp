// The start-up surface factory: the engine each kind of site gets.

#include "App/SurfaceFactory.h"
#include "Desktop/RDP/RDPSurface.h"
#include "Desktop/VNC/VNCSurface.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(SurfaceFactoryTest, MakesTheEngineOfTheKind) {
  DesktopSurfaceConfig config;
  config.host = QStringLiteral("127.0.0.1");
  config.width = 1024;
  config.height = 768;

  config.kind = SiteKind::vnc;
  auto vncSurface = CorvaneApp::makeSurface(config);
  // makeSurface() returns the base type; the cast gives null for any other engine, so it proves
  // which one was made.
  auto* vnc = dynamic_cast<vnc::VNCSurface*>(vncSurface.get());
  ASSERT_NE(vnc, nullptr);
  EXPECT_EQ(vnc->config(), config);

  config.kind = SiteKind::rdp;
  auto rdpSurface = CorvaneApp::makeSurface(config);
  auto* rdp = dynamic_cast<rdp::RDPSurface*>(rdpSurface.get());
  ASSERT_NE(rdp, nullptr);
  EXPECT_EQ(rdp->config(), config);

  // A new surface every time; the factory keeps none.
  auto again = CorvaneApp::makeSurface(config);
  EXPECT_NE(again.get(), rdpSurface.get());
  // A count of 1 means this test holds the only reference; one kept by the factory would make it
  // 2.
  EXPECT_EQ(rdpSurface.use_count(), 1);
}

TEST(SurfaceFactoryTest, InstallFillsTheRegistry) {
  // The registry is shared by the whole process. Clearing it first keeps an earlier installation
  // from passing the test, and clearing it at the end leaves no real engine for later tests.
  DesktopSurfaceRegistry::factory = nullptr;
  CorvaneApp::installSurfaceFactory();
  ASSERT_TRUE(DesktopSurfaceRegistry::factory);
  DesktopSurfaceConfig config;
  config.kind = SiteKind::vnc;
  EXPECT_NE(dynamic_cast<vnc::VNCSurface*>(DesktopSurfaceRegistry::factory(config).get()), nullptr);
  DesktopSurfaceRegistry::factory = nullptr;
}
