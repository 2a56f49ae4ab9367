// The screenshot mode end to end: the real program runs off screen with "--shot", a seeded
// catalogue and private data, config and temporary folders, against Xvnc on 127.0.0.1, and each
// case checks "window.txt", "window.png", "size.log" and the catalogue file it leaves behind.
// Every run of the program is bounded; a program that does not end in time is killed.

#include "App/tests/shot/ShotSupport.h"
#include "Core/PasswordVault.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace corvane;
using namespace corvane::shot;
using corvane::vnc::testing::XvncOptions;
using corvane::vnc::testing::XvncPeer;

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

Site vncSite(const QString& name, int port) {
  Site site;
  site.name = name;
  site.host = QStringLiteral("127.0.0.1");
  site.kind = SiteKind::vnc;
  site.settings.port = port;
  return site;
}

TEST(ShotMode, EmptyMainWindow) {
  ShotRun run;
  const RunResult result = run.shot();
  expectEnded(result);
  const QStringList lines = windowLines(run);
  ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("창 프레임      (")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(", 1280.0, 820.0)"))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("내용 뷰 bounds (0.0, 0.0, 1280.0, 820.0)"));
  EXPECT_EQ(lines[4], QStringLiteral("안전 영역 위   0.0"));
  EXPECT_EQ(lines[5], QStringLiteral("styleMask      titled resizable"));
  EXPECT_EQ(lines[6], QStringLiteral("제목줄 투명    false"));
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1280, 820));
  EXPECT_TRUE(result.output.contains(QStringLiteral("[Corvane] 창을 저장했다: out/window.png (1280x820)")))
      << result.output.toStdString();
  // No session, no canvas: nothing offered a size.
  EXPECT_FALSE(QFile::exists(run.out(QStringLiteral("size.log"))));
}

TEST(ShotMode, OutputGoesToTheTemporaryFolderWhenShotIsLast) {
  ShotRun run;
  expectEnded(run.run({QStringLiteral("--shot")}));
  EXPECT_TRUE(QFile::exists(run.path(QStringLiteral("tmp/window.txt"))));
  EXPECT_TRUE(QFile::exists(run.path(QStringLiteral("tmp/window.png"))));
}

TEST(ShotMode, ShotSizeResizesTheMainWindow) {
  const std::vector<std::pair<QString, QSize>> cases = {
      {QStringLiteral("900x600"), QSize(900, 600)},
      {QStringLiteral("1000xabcx700"), QSize(1000, 700)},
      {QStringLiteral("900X600"), QSize(1280, 820)},  // no number at all: the size stays
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.toStdString());
    ShotRun run;
    expectEnded(run.shot({QStringLiteral("--shot-size"), value}));
    const QStringList lines = windowLines(run);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[2], QStringLiteral("내용 뷰 bounds (0.0, 0.0, %1.0, %2.0)").arg(expected.width()).arg(expected.height()));
    EXPECT_EQ(QImage(run.out(QStringLiteral("window.png"))).size(), expected);
  }
}

// Pixels of a region that satisfy a test.
int countWhere(const QImage& image, const QRect& region, const std::function<bool(QColor)>& test) {
  int count = 0;
  const QRect area = region.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      count += test(QColor(image.pixel(x, y))) ? 1 : 0;
    }
  }
  return count;
}

bool isSiteRed(QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
bool isAccentTint(QColor c) { return c.blue() > c.red() + 20; }
bool isInk(QColor c) { return c.lightness() < 90; }

// Two top-level sites: a production one first (its dot and mark are red), then a development one.
QList<Site> sidebarSeed() {
  Site production;
  production.name = QStringLiteral("Alpha");
  production.host = QStringLiteral("10.0.0.1");
  production.tags = {QStringLiteral("prod")};
  production.settings.risk = RiskLevel::production;
  Site development;
  development.name = QStringLiteral("Beta");
  development.host = QStringLiteral("10.0.0.2");
  development.kind = SiteKind::vnc;
  return {production, development};
}

// The sidebar's regions at 1280 × 820: the first row of the tree (below the menu bar and the search
// row), and the part above the footer where the selected site's card appears.
const QRect firstRow(0, 44 + menuBarHeight, 232, 21);
const QRect cardArea(0, 560, 232, 210);

TEST(ShotMode, SidebarShowsTheSeededCatalogue) {
  ShotRun run;
  run.seed(sidebarSeed());
  expectEnded(run.shot());
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  // The first row: the name in dark ink, the production dot in red; nothing selected, no card.
  EXPECT_GT(countWhere(image, firstRow, isInk), 20);
  EXPECT_GT(countWhere(image, firstRow.adjusted(200, 0, 0, 0), isSiteRed), 10);
  EXPECT_EQ(countWhere(image, firstRow, isAccentTint), 0);
  EXPECT_EQ(countWhere(image, cardArea, isSiteRed), 0);
  // Nothing of the sidebar reaches past its 232 points.
  EXPECT_EQ(countWhere(image, QRect(233, menuBarHeight, 40, 700), isInk), 0);
}

TEST(ShotMode, ClickOnARowSelectsItAndShowsTheCard) {
  ShotRun run;
  run.seed(sidebarSeed());
  expectEnded(run.shot({QStringLiteral("--shot-script"), QStringLiteral("click:120,74;wait:0.3")}));
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  // The row is tinted with the accent colour, and the card shows the production mark and title.
  EXPECT_GT(countWhere(image, firstRow, isAccentTint), firstRow.width() * firstRow.height() / 2);
  EXPECT_GT(countWhere(image, cardArea, isSiteRed), 10);
  // A click only selects: nothing was opened or changed.
  EXPECT_FALSE(QFile::exists(run.out(QStringLiteral("size.log"))));
  EXPECT_EQ(run.storedSites().size(), 2);
}

// The inspector sheet of a top-level VNC site and the script that walks its password row: page the
// settings down (a click in the scroll bar's track), "패스워드 저장…", "알고도 저장", type, Return.
Site inspectorSite(bool storesPassword) {
  Site site = vncSite(QStringLiteral("Box"), 5900);
  site.settings.port.reset();
  if (storesPassword) {
    site.settings.storesPassword = true;
  }
  return site;
}
QString passwordScript(const QString& secret) {
  return QStringLiteral(
             "click:552,480;wait:0.3;click:202,170;wait:0.3;click:479,240;wait:0.3;type:%1;key:return;wait:0.5")
      .arg(secret);
}
// With a password of its own the row opens in the editor: page down, click the field, type, Return.
QString ownPasswordScript(const QString& secret) {
  return QStringLiteral("click:552,480;wait:0.3;click:300,170;wait:0.3;type:%1;key:return;wait:0.5").arg(secret);
}
QJsonObject storedSettings(const ShotRun& run) {
  return run.storedSites().at(0).toObject().value(QStringLiteral("settings")).toObject();
}

TEST(ShotMode, InspectorShowsTheSheetOfTheFirstSite) {
  ShotRun run;
  run.seed({inspectorSite(false)});
  const QString before = readText(run.catalogue());
  expectEnded(run.shot({QStringLiteral("--shot-inspector")}));
  // The sheet is captured, at its ideal height, and opening it wrote nothing.
  const QStringList lines = windowLines(run);
  ASSERT_EQ(lines.size(), 7);
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(", 600.0)"))) << lines[2].toStdString();
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.height(), 600);
  EXPECT_LT(image.width(), 1280);
  EXPECT_EQ(readText(run.catalogue()), before);
}

TEST(ShotMode, InspectorStoresAPasswordThroughTheWarningInTheKeyringOnly) {
  ShotRun run;
  const Site site = inspectorSite(false);
  run.seed({site});
  const QString secret = QStringLiteral("Pw-9z secret");
  const RunResult result =
      run.shot({QStringLiteral("--shot-inspector"), QStringLiteral("--shot-script"), passwordScript(secret)});
  expectEnded(result);
  EXPECT_TRUE(storedSettings(run).value(QStringLiteral("storesPassword")).toBool())
      << readText(run.catalogue()).toStdString();
  EXPECT_EQ(PasswordVault::password(site.id), secret);
  PasswordVault::remove(site.id);
  for (const QString& file : {run.catalogue(), run.out(QStringLiteral("window.txt"))}) {
    EXPECT_FALSE(readText(file).contains(secret)) << file.toStdString();
  }
  EXPECT_FALSE(result.output.contains(secret));
  // The sheet closed: the main window was captured.
  EXPECT_EQ(QImage(run.out(QStringLiteral("window.png"))).size(), QSize(1280, 820));
}

TEST(ShotMode, RefusedKeyringLeavesTheStoredFlagAsTheKeyringHasIt) {
  for (const bool hadPassword : {false, true}) {
    SCOPED_TRACE(hadPassword ? "own password before" : "no password before");
    ShotRun run;
    run.seed({inspectorSite(hadPassword)});
    run.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/corvane-bus"));
    const QString secret = QStringLiteral("Pw-refused");
    const QString script = hadPassword ? ownPasswordScript(secret) : passwordScript(secret);
    const RunResult result = run.shot({QStringLiteral("--shot-inspector"), QStringLiteral("--shot-script"), script});
    expectEnded(result);
    EXPECT_TRUE(result.output.contains(QStringLiteral("키체인 저장 실패"))) << result.output.toStdString();
    // A new password that the keyring refused is not claimed; an old one is still there.
    EXPECT_EQ(storedSettings(run).contains(QStringLiteral("storesPassword")), hadPassword)
        << readText(run.catalogue()).toStdString();
    EXPECT_EQ(QImage(run.out(QStringLiteral("window.png"))).size(), QSize(1280, 820));
    EXPECT_FALSE(result.output.contains(secret));
  }
}

TEST(ShotMode, SessionShowsTheRailDotTheStatusLineAndIdle) {
  ShotRun run;
  Site site = vncSite(QStringLiteral("Prod"), 5999);
  site.settings.risk = RiskLevel::production;
  site.settings.color = SiteColor::teal;
  run.seed({site});
  expectEnded(run.shot({QStringLiteral("--shot-session")}));
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_EQ(image.size(), QSize(1280, 820));

  // The dot: the site's own teal inside, the production red ring at its edge (sidebar 232, handle 1,
  // rail centre 22; 14 points below the menu bar, 24 across while active).
  const int dotY = 26 + menuBarHeight;
  const QColor inside = image.pixelColor(255, dotY + 6);
  EXPECT_LT(inside.red(), 60) << inside.name().toStdString();
  EXPECT_GT(inside.blue(), 80) << inside.name().toStdString();
  const QColor ring = image.pixelColor(255 - 11, dotY);
  EXPECT_GT(ring.red(), ring.blue() + 60) << ring.name().toStdString();

  // The status bar along the bottom: tinted for production, with the status line on the left and
  // the state ("대기") at the right end.
  const int barTop = 820 - 24;
  const QColor tint = image.pixelColor(640, barTop + 3);
  EXPECT_GT(tint.red(), tint.blue() + 5) << tint.name().toStdString();
  EXPECT_GT(countWhere(image, QRect(60, barTop + 4, 100, 16), isInk), 20);  // "VNC 127.0.0.1:5999"
  EXPECT_GT(countWhere(image, QRect(1280 - 12 - 30, barTop + 4, 30, 16),
                       [](const QColor& c) { return c.lightnessF() < 0.7; }),
            5);

  // Without a session the right end stays empty.
  ShotRun empty;
  expectEnded(empty.shot());
  const QImage idle(empty.out(QStringLiteral("window.png")));
  EXPECT_EQ(
      countWhere(idle, QRect(1280 - 12 - 30, barTop + 4, 30, 16), [](const QColor& c) { return c.lightnessF() < 0.7; }),
      0);
}

TEST(ShotMode, CtrlKOpensThePaletteAndTheTypedTextPicksTheRow) {
  const auto paletteRun = [](const QString& typed) {
    ShotRun run;
    run.seed({vncSite(QStringLiteral("build server"), 5901), vncSite(QStringLiteral("web-01"), 5902)});
    expectEnded(run.shot({QStringLiteral("--shot-script"), QStringLiteral("key:k,ctrl;type:") + typed}));
    return QImage(run.out(QStringLiteral("window.png")));
  };
  const QImage found = paletteRun(QStringLiteral("bu"));
  ASSERT_EQ(found.size(), QSize(1280, 820));
  // The palette: 520 wide, centred, above the middle of the content (below the menu bar), on a veil
  // that darkens the rest. The region is the panel's own, without the empty page around it.
  const int shift = menuBarHeight / 2;
  const QRect palette(385, 308 + shift, 510, 82);
  const QColor veiled = found.pixelColor(260, 700);
  const QColor panel = found.pixelColor(640, 320 + shift);
  EXPECT_LT(veiled.lightnessF(), panel.lightnessF() - 0.05)
      << veiled.name().toStdString() << panel.name().toStdString();
  // "bu" leaves one selected row; the text typed into the field is dark on the panel.
  EXPECT_GT(countWhere(found, palette, isAccentTint), 500 * 18);
  EXPECT_GT(countWhere(found, QRect(415, 322 + shift, 30, 24), isInk), 10);

  // A query that matches nothing leaves no row to select.
  const QImage none = paletteRun(QStringLiteral("zzz"));
  EXPECT_EQ(countWhere(none, palette, isAccentTint), 0);
}

TEST(ShotMode, MainWindowHasItsMenuBar) {
  ShotRun run;
  expectEnded(run.shot());
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_EQ(image.size(), QSize(1280, 820));
  // The six menu titles along the top, at the left; the rest of the bar stays empty, and the content
  // (the sidebar's light panel, the empty page's dark backdrop) begins below it.
  EXPECT_GT(countWhere(image, QRect(0, 0, 280, menuBarHeight - 1), isInk), 200);
  EXPECT_EQ(countWhere(image, QRect(300, 0, 980, menuBarHeight - 1), isInk), 0);
  EXPECT_GT(image.pixelColor(640, menuBarHeight - 2).lightness(), 200);
  EXPECT_LT(image.pixelColor(640, menuBarHeight + 1).lightness(), 80);
}

// The button row of the empty page (below the artwork and the daily word, at 1280 × 820).
const QRect emptyButtons(280, 712, 1000, 50);
bool isButtonBlue(QColor c) {
  return c.blue() > 200 && c.red() > 70 && c.red() < 170 && c.green() > 140 && c.green() < 210;
}
bool isMoonlight(QColor c) { return c.red() > 220 && c.green() > 205 && c.blue() > 160 && c.blue() < c.red() - 8; }

TEST(ShotMode, EmptyWorkspaceShowsTheArtworkAndTheFirstSiteButtons) {
  ShotRun empty;
  expectEnded(empty.shot());
  const QImage page(empty.out(QStringLiteral("window.png")));
  ASSERT_EQ(page.size(), QSize(1280, 820));
  // The artwork (its moon) in the middle of the workspace, on the dark backdrop sampled from its edge.
  EXPECT_GT(countWhere(page, QRect(600, 100, 400, 300), isMoonlight), 5000);
  const QColor backdrop = page.pixelColor(300, 60);
  EXPECT_LT(backdrop.lightness(), 80) << backdrop.name().toStdString();
  EXPECT_GT(backdrop.blue(), backdrop.red()) << backdrop.name().toStdString();
  // The prominent "Windows(RDP) 추가" button.
  EXPECT_GT(countWhere(page, emptyButtons, isButtonBlue), 500);

  // With a site in the catalogue the buttons are gone; the artwork stays.
  ShotRun seeded;
  seeded.seed({vncSite(QStringLiteral("one"), 5901)});
  expectEnded(seeded.shot());
  const QImage withSite(seeded.out(QStringLiteral("window.png")));
  EXPECT_EQ(countWhere(withSite, emptyButtons, isButtonBlue), 0);
  EXPECT_GT(countWhere(withSite, QRect(600, 100, 400, 300), isMoonlight), 5000);
}

TEST(ShotMode, AboutWindowTakesItsContentsSize) {
  ShotRun run;
  expectEnded(run.shot({QStringLiteral("--shot-about")}));
  const QStringList lines = windowLines(run);
  ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
  // A titled window that cannot be resized, as large as its content.
  EXPECT_EQ(lines[5], QStringLiteral("styleMask      titled"));
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(lines[2], QStringLiteral("내용 뷰 bounds (0.0, 0.0, %1.0, %2.0)").arg(image.width()).arg(image.height()));
  EXPECT_LT(image.width(), 600);
  EXPECT_LT(image.height(), 600);
  // The icon at the top (its moon), the name in dark ink, and the pink heart of the support button.
  EXPECT_GT(countWhere(image, QRect(0, 0, image.width(), 130), isMoonlight), 500);
  EXPECT_GT(countWhere(image, QRect(0, 125, image.width(), 30), isInk), 100);
  EXPECT_GT(countWhere(image, QRect(0, image.height() / 2, image.width(), image.height() / 2),
                       [](QColor c) { return c.red() > 200 && c.green() < 170 && c.blue() > 120 && c.blue() < 230; }),
            10);
}

class ShotWithXvnc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvncPeer::available()) {
      GTEST_SKIP() << "Xvnc is not installed";
    }
    std::string error;
    peer_ = XvncPeer::start(XvncOptions{}, &error);
    ASSERT_TRUE(peer_) << error;
    QProcess paint;
    paint.start(QStringLiteral("xsetroot"), {QStringLiteral("-display"), QString::fromStdString(peer_->displayName()),
                                             QStringLiteral("-solid"), QStringLiteral("#3366cc")});
    ASSERT_TRUE(paint.waitForFinished(20'000));
    ASSERT_EQ(paint.exitCode(), 0);
  }
  void TearDown() override {
    if (peer_) {
      peer_->stop();
    }
  }
  // Another server, asking for a VNC password.
  std::unique_ptr<XvncPeer> startLocked(const std::string& password) {
    directory_ = XvncPeer::makeTemporaryDirectory();
    XvncOptions options;
    options.securityTypes = "VncAuth";
    options.passwordFile = directory_ + "/passwd";
    EXPECT_TRUE(XvncPeer::writePasswordFile(*options.passwordFile, password));
    std::string error;
    auto locked = XvncPeer::start(options, &error);
    EXPECT_TRUE(locked) << error;
    if (locked) {
      QProcess paint;
      paint.start(QStringLiteral("xsetroot"),
                  {QStringLiteral("-display"), QString::fromStdString(locked->displayName()), QStringLiteral("-solid"),
                   QStringLiteral("#3366cc")});
      EXPECT_TRUE(paint.waitForFinished(20'000));
    }
    return locked;
  }

  std::unique_ptr<XvncPeer> peer_;
  std::string directory_;
};

TEST_F(ShotWithXvnc, OpenSessionShowsTheServersDesktop) {
  ShotRun run;
  run.seed({vncSite(QStringLiteral("Blue"), peer_->port())});
  // The session opens unconnected, then the script connects it and waits for the picture.
  const RunResult result = run.shot({QStringLiteral("--shot-session"), QStringLiteral("--shot-script"),
                                     QStringLiteral("opensite:Blue;wait:4")});
  // The connected session does not hold the end up with a quit confirmation.
  expectEnded(result);
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1280, 820));
  // The canvas fills most of the window with the server's colour.
  const int blue = countPixels(image, qRgb(0x33, 0x66, 0xcc));
  EXPECT_GT(blue, image.width() * image.height() / 3) << result.output.toStdString();

  const QStringList sizes = readText(run.out(QStringLiteral("size.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(sizes.isEmpty());
  EXPECT_TRUE(sizes.front().startsWith(QStringLiteral("보고 (")));
  EXPECT_TRUE(sizes.front().contains(QStringLiteral(" bounds=(0.0, 0.0, ")));
  EXPECT_TRUE(sizes.front().endsWith(QStringLiteral(" usable=false last=(0.0, 0.0)"))) << sizes.front().toStdString();
}

TEST_F(ShotWithXvnc, ScriptAddsOpensAndRemovesSites) {
  ShotRun run;
  run.seed({vncSite(QStringLiteral("Blue"), peer_->port())});
  const QString secret = QStringLiteral("Pw-7q1x-secret");
  const QString script = QStringLiteral(
                             "addsite:Box,127.0.0.1,vnc,%1,alice;addsite:NoPw,127.0.0.2,vnc,,bob;"
                             "addsite:Gone,127.0.0.3,rdp;removesite: Gone ;opensite:Blue;wait:3")
                             .arg(secret);
  const RunResult result = run.shot({QStringLiteral("--shot-script"), script});
  expectEnded(result);

  QMap<QString, QJsonObject> sites;
  for (const QJsonValue& value : run.storedSites()) {
    sites.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
  }
  EXPECT_EQ(sites.keys(), (QStringList{QStringLiteral("Blue"), QStringLiteral("Box"), QStringLiteral("NoPw")}));
  const QJsonObject box = sites.value(QStringLiteral("Box"));
  EXPECT_EQ(box.value(QStringLiteral("kind")).toString(), QStringLiteral("vnc"));
  EXPECT_EQ(box.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
  const QJsonObject boxSettings = box.value(QStringLiteral("settings")).toObject();
  EXPECT_EQ(boxSettings.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
  EXPECT_TRUE(boxSettings.value(QStringLiteral("storesPassword")).toBool());
  // The password went to the keychain, and nowhere else.
  const QUuid boxID(box.value(QStringLiteral("id")).toString());
  EXPECT_EQ(PasswordVault::password(boxID), secret);
  PasswordVault::remove(boxID);
  for (const QString& file : {run.catalogue(), run.out(QStringLiteral("window.txt")), run.out(QStringLiteral("size.log"))}) {
    EXPECT_FALSE(readText(file).contains(secret)) << file.toStdString();
  }
  EXPECT_FALSE(result.output.contains(secret));
  // An empty password piece before the user name stays empty: the name is the user, not a password.
  const QJsonObject noPwSettings = sites.value(QStringLiteral("NoPw")).value(QStringLiteral("settings")).toObject();
  EXPECT_EQ(noPwSettings.value(QStringLiteral("username")).toString(), QStringLiteral("bob"));
  EXPECT_FALSE(noPwSettings.contains(QStringLiteral("storesPassword")));

  // The opened session showed in the window: its canvas offered sizes and drew the server's desktop.
  EXPECT_FALSE(readText(run.out(QStringLiteral("size.log"))).isEmpty());
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(countPixels(image, qRgb(0x33, 0x66, 0xcc)), image.width() * image.height() / 3);
}

// A site without a stored password on a server that asks for one: the window asks in its sheet, the
// script types the password, and the session shows the desktop; nothing keeps the password.
TEST_F(ShotWithXvnc, ThePasswordTypedIntoTheSheetOpensTheSession) {
  const QString password = QStringLiteral("sheet123");
  const auto locked = startLocked(password.toStdString());
  ASSERT_TRUE(locked);
  ShotRun run;
  const Site site = vncSite(QStringLiteral("Locked"), locked->port());
  run.seed({site});
  const RunResult result = run.shot({QStringLiteral("--shot-session"), QStringLiteral("--shot-script"),
                                     QStringLiteral("opensite:Locked;wait:2;type:%1;key:return;wait:4").arg(password)});
  expectEnded(result);
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(countPixels(image, qRgb(0x33, 0x66, 0xcc)), image.width() * image.height() / 3)
      << result.output.toStdString();
  // Typed, not stored: neither the keyring nor any file of the run has it.
  EXPECT_EQ(PasswordVault::password(site.id), std::nullopt);
  EXPECT_FALSE(result.output.contains(password));
  for (const QString& file :
       {run.catalogue(), run.out(QStringLiteral("window.txt")), run.out(QStringLiteral("size.log"))}) {
    EXPECT_FALSE(readText(file).contains(password)) << file.toStdString();
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace
