// The empty page: its layout arithmetic, the artwork's crop and edge colour, and the add buttons
// that exist only while the catalogue is empty.

#include "UI/AppState.h"
#include "UI/Workspace/EmptyWorkspace.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTemporaryDir>

using namespace corvane;

namespace {

TEST(EmptyWorkspaceLayout, SideAndTopOffset) {
  struct Case {
    QSizeF region;
    bool empty;
    double side, top;
  };
  const std::vector<Case> cases = {
      {{800, 600}, false, 504, 24},
      {{1200, 1000}, true, 560, 176},  // the cap
      {{1000, 100}, false, 4, 24},
      {{1000, 50}, false, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region.width());
    const EmptyWorkspace::Placement place = EmptyWorkspace::layout(c.region, c.empty);
    EXPECT_DOUBLE_EQ(place.side, c.side);
    EXPECT_DOUBLE_EQ(place.top, c.top);
  }
  const EmptyWorkspace::Placement place = EmptyWorkspace::layout({800, 600}, false);
  EXPECT_NEAR((place.side / 2 + place.top) / 600, 0.46, 1e-12);  // the gradient's centre
}

TEST(EmptyArtworkAnalysis, CropsToTheOpaquePart) {
  QImage image(128, 128, QImage::Format_ARGB32);
  image.fill(Qt::white);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 16; ++x) image.setPixelColor(x, y, Qt::transparent);
  }
  EXPECT_EQ(EmptyArtwork::opaqueBounds(image), QRect(16, 0, 112, 128));
  EXPECT_EQ(EmptyArtwork::cropped(image).size(), QSize(112, 128));
  QImage clear(64, 64, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_FALSE(EmptyArtwork::opaqueBounds(clear).has_value());
  EXPECT_EQ(EmptyArtwork::cropped(clear).size(), QSize(64, 64));  // shown uncropped
}

TEST(EmptyArtworkAnalysis, EdgeColourComesFromTheFirstBandWithEnoughSamples) {
  // Near-white and translucent borders: the fallback, and its blend toward the slate blue.
  QImage pale(96, 96, QImage::Format_ARGB32);
  pale.fill(QColor(250, 250, 250));
  for (int x = 0; x < 96; x += 2) pale.setPixelColor(x, 0, QColor(0, 0, 0, 100));
  EXPECT_EQ(EmptyArtwork::sampleEdgeColor(pale), EmptyArtwork::fallbackColor);
  EXPECT_EQ(EmptyArtwork::sampleEdgeColor(std::nullopt), EmptyArtwork::fallbackColor);
  const QColor outer = EmptyWorkspace::outerColor(EmptyArtwork::fallbackColor);
  EXPECT_NEAR(outer.redF(), 0.072, 0.001);
  EXPECT_NEAR(outer.greenF(), 0.141, 0.001);
  EXPECT_NEAR(outer.blueF(), 0.238, 0.001);

  // 10 red samples on the outermost ring, 20 blue ones three samples in: the second band's mean.
  QImage banded(96, 96, QImage::Format_ARGB32);
  banded.fill(Qt::transparent);
  for (int x = 10; x < 20; ++x) banded.setPixelColor(x, 0, QColor(200, 0, 0));
  for (int x = 10; x < 30; ++x) banded.setPixelColor(x, 3, QColor(0, 0, 200));
  const QColor edge = EmptyArtwork::sampleEdgeColor(banded);
  EXPECT_EQ(edge.red(), 0);
  EXPECT_EQ(edge.blue(), 200);
  EXPECT_EQ(edge.alpha(), 255);
}

TEST(EmptyWorkspacePage, AddButtonsOnlyWhileTheCatalogueIsEmpty) {
  QTemporaryDir dir;
  AppState state(std::make_unique<SiteStore>(dir.path() + QStringLiteral("/sites.json")));
  EmptyWorkspace page(state);
  page.setArtwork(std::nullopt, EmptyArtwork::fallbackColor);
  page.resize(1200, 1000);
  page.show();
  corvane::testing::pumpEvents();
  EXPECT_TRUE(page.buttonRow()->isVisible());
  EXPECT_DOUBLE_EQ(page.placement().top, 176);
  // The product name stands in for a missing artwork.
  EXPECT_DOUBLE_EQ(page.artworkRect().top(), 176);

  page.addRDPButton()->click();
  ASSERT_TRUE(state.inspectorTarget().has_value());
  const std::optional<Site> made = state.store().site(state.inspectorTarget()->id);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->kind, SiteKind::rdp);
  EXPECT_FALSE(page.buttonRow()->isVisible());  // a site exists now
  EXPECT_DOUBLE_EQ(page.placement().top, 196);  // the reserve drops to 48

  // Added inside a folder, a site counts as well.
  AppState other(std::make_unique<SiteStore>(dir.path() + QStringLiteral("/other.json")));
  EmptyWorkspace second(other);
  second.show();
  corvane::testing::pumpEvents();
  EXPECT_TRUE(second.buttonRow()->isVisible());
  SiteFolder folder;
  folder.name = QStringLiteral("f");
  other.store().add(folder);
  Site inside;
  inside.name = QStringLiteral("in");
  inside.parentID = folder.id;
  other.store().add(inside);
  EXPECT_FALSE(second.buttonRow()->isVisible());
}

}  // namespace
