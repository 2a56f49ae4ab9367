// The screenshot mode: its command-line options, the geometry text, the flattened capture and the
// size log. The whole mode is exercised against the real program in App/tests/shot.

#include "UI/Shot/ScreenshotMode.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::WindowSnapshot;
using corvane::testing::pumpEvents;

namespace {

// The list begins with a program path, as a real argument list does, so a test names just the
// options. With no arguments, the parser still gets one entry rather than an empty list.
Options parse(std::initializer_list<const char*> arguments) {
  QStringList list{QStringLiteral("/usr/bin/corvane")};
  for (const char* argument : arguments) {
    list.append(QString::fromUtf8(argument));
  }
  return Options::parse(list);
}

TEST(ScreenshotOptions, OutputFolder) {
  // Options are matched as whole words: "--shot-session" starts with "--shot" but does not switch
  // the output folder on. A bare "--shot" with nothing after it falls back to the temporary
  // folder.
  EXPECT_EQ(parse({}).outputDirectory, std::nullopt);
  EXPECT_EQ(parse({"--shot-session"}).outputDirectory, std::nullopt);
  EXPECT_EQ(parse({"--shot"}).outputDirectory, QDir::tempPath());
  // The first "--shot" wins, and its value is taken whole, space included.
  EXPECT_EQ(parse({"--shot", "out/a b", "--shot", "other"}).outputDirectory, QStringLiteral("out/a b"));
  // The folder is whatever follows, even an option, which still counts as that option.
  const Options about = parse({"--shot", "--shot-about"});
  EXPECT_EQ(about.outputDirectory, QStringLiteral("--shot-about"));
  EXPECT_TRUE(about.about);
  const Options flags = parse({"--shot-zoom", "--shot", "x", "--shot-inspector", "--shot-session"});
  EXPECT_TRUE(flags.zoom && flags.inspector && flags.session);
  EXPECT_FALSE(flags.about);
  EXPECT_FALSE(parse({"--Shot-zoom"}).zoom);
}

TEST(ScreenshotOptions, RequestedSize) {
  // The value is split at a lower-case "x", and pieces that are empty or not numeric drop out;
  // exactly two numbers must remain. So "1280xabcx800" still gives 1280 by 800, while
  // "1280x800x600" leaves three numbers and gives no size. "1280X800" has no separator at all, so
  // it is a single piece that is not a number.
  const std::vector<std::pair<const char*, std::optional<QSizeF>>> cases = {
      {"1280x800", QSizeF(1280, 800)},     {"1280x", std::nullopt},
      {"1280x800x600", std::nullopt},      {"1280X800", std::nullopt},
      {"1280xabcx800", QSizeF(1280, 800)}, {"x900.5xx600", QSizeF(900.5, 600)},
      {"nanx600", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse({"--shot-size", value}).requestedSize, expected) << value;
  }
  EXPECT_EQ(parse({"--shot-size"}).requestedSize, std::nullopt);
  // A repeated option does not override the earlier one, the same rule as for the output folder.
  EXPECT_EQ(parse({"--shot-size", "100x100", "--shot-size", "200x200"}).requestedSize, QSizeF(100, 100));
}

TEST(ScreenshotOptions, Script) {
  EXPECT_EQ(parse({"--shot-script"}).script, std::nullopt);
  EXPECT_EQ(parse({}).script, std::nullopt);
  // Empty pieces between semicolons are dropped before trimming, which leaves a script that is
  // present but has no steps. That differs from the absent script above, where the option is
  // missing or has no value.
  EXPECT_EQ(parse({"--shot-script", ";;;"}).script, QStringList());
  // Pieces are trimmed of spaces and tabs; one that becomes empty stays.
  EXPECT_EQ(parse({"--shot-script", " wait:1 ;\t ;click: 1,2\t"}).script,
            (QStringList{QStringLiteral("wait:1"), QString(), QStringLiteral("click: 1,2")}));
}

TEST(ScreenshotGeometry, NumbersAlwaysCarryAFraction) {
  EXPECT_EQ(formatNumber(1280), QStringLiteral("1280.0"));
  EXPECT_EQ(formatNumber(28), QStringLiteral("28.0"));
  EXPECT_EQ(formatNumber(0), QStringLiteral("0.0"));
  EXPECT_EQ(formatNumber(-3), QStringLiteral("-3.0"));
  // The shortest decimal form is used, without the digits of the binary rounding error; ".0" is
  // added when the number is whole.
  EXPECT_EQ(formatNumber(0.1), QStringLiteral("0.1"));
  EXPECT_EQ(formatNumber(640.25), QStringLiteral("640.25"));
  // The order is x, y, width, height, not the two corners.
  EXPECT_EQ(formatRect(QRectF(0, 28, 1280, 792)), QStringLiteral("(0.0, 28.0, 1280.0, 792.0)"));
  EXPECT_EQ(formatSize(QSizeF(2560, 1600)), QStringLiteral("(2560.0, 1600.0)"));
}

TEST(ScreenshotGeometry, DescribesAWindow) {
  QWidget window;
  window.setFixedSize(340, 400);
  window.move(10, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QStringList lines = describeText(window).split(QLatin1Char('\n'));
  // A fatal check, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 8);  // seven lines and the final line feed
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("창 프레임      (")));
  // The content area has the window's size; where it sits in the frame is the platform's choice.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("내용 배치 자리 (")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(", 340.0, 400.0)"))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("내용 뷰 bounds (0.0, 0.0, 340.0, 400.0)"));
  EXPECT_EQ(lines[4], QStringLiteral("안전 영역 위   0.0"));
  EXPECT_EQ(lines[5], QStringLiteral("styleMask      titled"));  // a fixed size is not resizable
  EXPECT_EQ(lines[6], QStringLiteral("제목줄 투명    false"));
  EXPECT_EQ(lines[7], QString());

  // A plain resize leaves the minimum and maximum sizes apart, so this window counts as resizable,
  // unlike the one above with its fixed size.
  QWidget resizable;
  resizable.resize(300, 200);
  EXPECT_TRUE(describeText(resizable).contains(QStringLiteral("styleMask      titled resizable\n")));
}

TEST(ScreenshotGeometry, CaptureFlattensOnGreyAndDescribeNeedsAWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QWidget window;
  window.resize(120, 80);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  // A solid, known colour lets a single pixel prove that the window's own content reached the
  // picture.
  palette.setColor(QPalette::Window, QColor(0x33, 0x66, 0xcc));
  window.setPalette(palette);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString png = dir.path() + QStringLiteral("/window.png");
  capture(&window, png);
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(120, 80));
  EXPECT_FALSE(image.hasAlphaChannel());
  // The point is the centre of the 120 by 80 picture, well away from any edge effects.
  EXPECT_EQ(image.pixelColor(60, 40), QColor(0x33, 0x66, 0xcc));

  const QString text = dir.path() + QStringLiteral("/window.txt");
  // The null call comes before the real one, so the missing file proves that it wrote nothing. The
  // PNG could not show this, as it already exists from the capture above.
  describe(nullptr, text);
  capture(nullptr, png);  // logs only
  EXPECT_FALSE(QFile::exists(text));
  describe(&window, text);
  QFile written(text);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), describeText(window));
}

TEST(ScreenshotGeometry, TargetIsAVisibleSheetElseTheMainWindow) {
  QWidget main;
  main.setObjectName(QStringLiteral("corvane.main"));
  main.resize(300, 200);
  main.show();
  // Allocated on the heap because closing it also deletes it; a local variable would be destroyed
  // twice.
  auto* about = new QWidget();
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->setObjectName(QStringLiteral("about"));
  EXPECT_EQ(targetWindow(true), &main);  // the About window is not visible
  about->show();
  EXPECT_EQ(targetWindow(true), about);
  EXPECT_EQ(targetWindow(false), &main);
  auto* sheet = new QDialog(&main);
  sheet->show();
  EXPECT_EQ(targetWindow(false), sheet);
  // Asking for the About window takes precedence over the open sheet.
  EXPECT_EQ(targetWindow(true), about);
  about->close();
  sheet->close();
  // Delete-on-close only queues the deletion, so the event loop has to turn before the About
  // window is really gone. The sheet is merely hidden and is freed with its parent.
  pumpEvents();
  EXPECT_EQ(targetWindow(true), &main);
  EXPECT_EQ(mainWindow(), &main);
}

TEST(ScreenshotGeometry, SizeLogAppendsOneLinePerReport) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + QStringLiteral("/size.log");
  // The file does not exist yet, so the first report must create it. The last argument is the
  // previously reported size, which is why the second call repeats 1004 by 772 there.
  appendSizeLog(path, QSizeF(1004, 772), QRectF(0, 0, 1004, 772), false, QSizeF(0, 0));
  appendSizeLog(path, QSizeF(800, 600), QRectF(0, 0, 800, 600), true, QSizeF(1004, 772));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()),
            QStringLiteral("보고 (1004.0, 772.0) bounds=(0.0, 0.0, 1004.0, 772.0) usable=false last=(0.0, 0.0)\n"
                           "보고 (800.0, 600.0) bounds=(0.0, 0.0, 800.0, 600.0) usable=true last=(1004.0, 772.0)\n"));
  // Without "--shot" among this process's arguments the mode is off and nothing is logged.
  EXPECT_EQ(outputDirectory(), std::nullopt);
}

}  // namespace
