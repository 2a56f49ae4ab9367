// The desktop canvas: fitting the frame, pointer positions, buttons, wheel, keys, paste, size
// reports, the remote pointer shape and the release of held input when the keyboard goes elsewhere.

#include "UI/Workspace/DesktopCanvas.h"

#include "Platform/KeyCodes.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <random>

#include <functional>
#include <utility>

using namespace corvane;

namespace corvane {
struct DesktopCanvasTestAccess {
  static bool repaintPending(const DesktopCanvas& canvas) { return canvas.repaintTimer_.isActive(); }
};
}  // namespace corvane
using corvane::testing::FakeSurface;
using corvane::testing::FakeSurfaceFactory;
using corvane::testing::pumpEvents;
namespace vk = corvane::platform::vk;

namespace {

// X key codes (evdev + 8) of the keys the tests press.
constexpr quint32 xReturn = 36, xTab = 23, xA = 38, xC = 54, xLeftShift = 50, xRightShift = 62, xLeftControl = 37,
                  xCapsLock = 66, xMute = 121;

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void TearDown() override {
    other_.reset();
    canvas_.reset();
    session_.reset();
    pumpEvents();
  }

  // A connected session (fixed sizing unless asked) and its canvas, 1000 × 700, with a 1280 × 800 frame.
  void open(ResolvedSettings settings = fixed(), QSize canvasSize = {1000, 700}, QSize frame = {1280, 800}) {
    Site site;
    site.name = QStringLiteral("canvas");
    site.host = QStringLiteral("h");
    session_ = Session::make(site, settings);
    surface_ = factory_.made.back();
    corvane::testing::connectSession(*session_, factory_, frame.width(), frame.height());
    canvas_ = std::make_unique<DesktopCanvas>(session_);
    canvas_->resize(canvasSize);
    canvas_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas_.get()));
    QImage image(frame, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    surface_->publish(image);
    pumpEvents();
  }
  static ResolvedSettings fixed() {
    ResolvedSettings settings;
    settings.sizing = DesktopSizing::fixed;
    return settings;
  }

  void key(QEvent::Type type, quint32 xKeyCode, Qt::Key qtKey, Qt::KeyboardModifiers rawState, const QString& text = {},
           bool autoRepeat = false) {
    QKeyEvent event(type, qtKey, rawState, xKeyCode, 0, 0, text, autoRepeat);
    QApplication::sendEvent(canvas_.get(), &event);
  }
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, canvas_->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas_.get(), &event);
  }
  void wheel(QPoint pixel, QPoint angle, QPointF at = {500, 350}) {
    QWheelEvent event(at, canvas_->mapToGlobal(at), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(canvas_.get(), &event);
  }
  std::vector<KeyEvent> takeKeys() { return std::exchange(surface_->keyEvents, {}); }
  std::vector<PointerEvent> takePointer() { return std::exchange(surface_->pointerEvents, {}); }

  FakeSurfaceFactory factory_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<FakeSurface> surface_;
  std::unique_ptr<DesktopCanvas> canvas_;
  std::unique_ptr<QWidget> other_;
};

KeyEvent keyEvent(uint16_t code, std::optional<QString> characters, bool isDown, KeyEvent::Modifiers modifiers = {}) {
  return KeyEvent{code, std::move(characters), isDown, modifiers};
}

TEST_F(CanvasTest, FitsTheFrameOnBlackAndMapsPointsIntoIt) {
  open();
  EXPECT_EQ(canvas_->imageFrame(), QRect(0, 37, 1000, 626));
  EXPECT_EQ(canvas_->remotePoint({500, 350}, false), QPoint(640, 400));
  EXPECT_EQ(canvas_->remotePoint({500, 37}, false), QPoint(640, 0));
  EXPECT_EQ(canvas_->remotePoint({500, 663}, false), std::nullopt);  // the bottom edge is row 800
  EXPECT_EQ(canvas_->remotePoint({500, 663}, true), QPoint(640, 799));
  EXPECT_EQ(canvas_->remotePoint({-5, 10}, true), QPoint(0, 0));

  // The painted canvas: black bars above and below, the frame between them.
  const QImage shown = canvas_->grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(500, 10)), QColor(Qt::black));
  EXPECT_EQ(QColor(shown.pixel(500, 350)), QColor(Qt::darkGreen));

  // A frame of the same aspect as the view fills it; a taller one leaves bars left and right.
  canvas_->resize(640, 400);
  EXPECT_EQ(canvas_->imageFrame(), QRect(0, 0, 640, 400));
  QImage tall(400, 800, QImage::Format_RGB32);
  surface_->publish(tall);
  pumpEvents();
  EXPECT_EQ(canvas_->imageFrame(), QRect(220, 0, 200, 400));
}

TEST_F(CanvasTest, ButtonsTakeFocusAndReleasesAreClampedToTheImage) {
  open();
  QWidget window;
  canvas_->setParent(&window);
  canvas_->move(0, 0);
  canvas_->show();
  window.resize(1000, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // A press on the black bar sends nothing but takes the keyboard.
  mouse(QEvent::MouseButtonPress, {500, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(takePointer().empty());
  EXPECT_EQ(window.focusWidget(), canvas_.get());
  // A drag over the bar is pinned to the edge; the release there reaches the remote machine.
  mouse(QEvent::MouseMove, {500, 10}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {500, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(takePointer(), (std::vector<PointerEvent>{{PointerEvent::Move{}, 640, 0},
                                                      {PointerEvent::Up{PointerEvent::Button::left}, 640, 0}}));

  mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonPress, {500, 350}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  mouse(QEvent::MouseButtonPress, {500, 350}, Qt::ExtraButton1, Qt::ExtraButton1);
  EXPECT_EQ(takePointer(), (std::vector<PointerEvent>{{PointerEvent::Down{PointerEvent::Button::left}, 640, 400},
                                                      {PointerEvent::Down{PointerEvent::Button::right}, 640, 400},
                                                      {PointerEvent::Down{PointerEvent::Button::middle}, 640, 400}}));
  canvas_->setParent(nullptr);
}

TEST_F(CanvasTest, HoverMovesOnlyOverTheImageAndOnlyInTheActiveWindow) {
  open();
  QWidget window;
  canvas_->setParent(&window);
  canvas_->move(0, 0);
  canvas_->show();
  window.resize(1000, 700);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  mouse(QEvent::MouseMove, {500, 10}, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(takePointer().empty());
  mouse(QEvent::MouseMove, {250, 350}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(takePointer(), (std::vector<PointerEvent>{{PointerEvent::Move{}, 320, 400}}));
  canvas_->setParent(nullptr);
}

TEST_F(CanvasTest, WheelDeltasBecomeWholeSteps) {
  open();
  struct Case {
    QPoint pixel;
    QPoint angle;
    std::optional<PointerEvent::Scroll> expected;
  };
  const Case cases[] = {
      {{0, 4}, {}, std::nullopt},  // a tenth of the pixels, rounded: nothing
      {{0, 5}, {}, PointerEvent::Scroll{0, 1}},
      {{0, -15}, {}, PointerEvent::Scroll{0, -2}},  // halves away from zero
      {{-25, 0}, {}, PointerEvent::Scroll{-3, 0}},
      {{}, {0, 120}, PointerEvent::Scroll{0, 1}},  // one notch of a wheel
      {{}, {0, -240}, PointerEvent::Scroll{0, -2}},
  };
  for (const Case& c : cases) {
    wheel(c.pixel, c.angle);
    const auto sent = takePointer();
    if (!c.expected) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (PointerEvent{*c.expected, 640, 400}));
  }
  wheel({0, 10}, {}, {500, 10});  // over the bar: no point, nothing sent
  EXPECT_TRUE(takePointer().empty());
}

TEST_F(CanvasTest, KeysTakeTheirPathByModifierSpecialKeyOrCharacter) {
  open();
  // Return alone: a press and a release at once, without characters.
  key(QEvent::KeyPress, xReturn, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  key(QEvent::KeyRelease, xReturn, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{keyEvent(vk::Return, std::nullopt, true),
                                               keyEvent(vk::Return, std::nullopt, false)}));

  // Shift, then A: the letter goes with its character and no modifiers.
  key(QEvent::KeyPress, xLeftShift, Qt::Key_Shift, Qt::NoModifier);
  key(QEvent::KeyPress, xA, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
  key(QEvent::KeyRelease, xA, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
  key(QEvent::KeyRelease, xLeftShift, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(takeKeys(),
            (std::vector<KeyEvent>{
                keyEvent(vk::Shift, std::nullopt, true, KeyModifier::shift), keyEvent(vk::A, QStringLiteral("A"), true),
                keyEvent(vk::A, QStringLiteral("A"), false), keyEvent(vk::Shift, std::nullopt, false)}));

  // Control-C: held down until released, with the plain character and the modifiers of the moment.
  key(QEvent::KeyPress, xLeftControl, Qt::Key_Control, Qt::NoModifier);
  key(QEvent::KeyPress, xC, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
  key(QEvent::KeyRelease, xC, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
  key(QEvent::KeyPress, xReturn, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
  key(QEvent::KeyRelease, xReturn, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
  key(QEvent::KeyRelease, xLeftControl, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{keyEvent(vk::Control, std::nullopt, true, KeyModifier::control),
                                               keyEvent(vk::C, QStringLiteral("c"), true, KeyModifier::control),
                                               keyEvent(vk::C, QStringLiteral("c"), false, KeyModifier::control),
                                               keyEvent(vk::Return, std::nullopt, true, KeyModifier::control),
                                               keyEvent(vk::Return, std::nullopt, false, KeyModifier::control),
                                               keyEvent(vk::Control, std::nullopt, false)}));

  // The Super key is the command modifier: its combinations go to the remote machine the same way.
  key(QEvent::KeyPress, xC, Qt::Key_C, Qt::MetaModifier, QStringLiteral("c"));
  key(QEvent::KeyRelease, xC, Qt::Key_C, Qt::MetaModifier, QStringLiteral("c"));
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{keyEvent(vk::C, QStringLiteral("c"), true, KeyModifier::command),
                                               keyEvent(vk::C, QStringLiteral("c"), false, KeyModifier::command)}));

  // Tab stays on the canvas; Caps Lock is a pair on each press; a key without a character sends nothing.
  key(QEvent::KeyPress, xTab, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  key(QEvent::KeyPress, xCapsLock, Qt::Key_CapsLock, Qt::NoModifier);
  key(QEvent::KeyRelease, xCapsLock, Qt::Key_CapsLock, Qt::NoModifier);
  key(QEvent::KeyPress, xMute, Qt::Key_VolumeMute, Qt::NoModifier);
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{
                            keyEvent(vk::Tab, std::nullopt, true), keyEvent(vk::Tab, std::nullopt, false),
                            keyEvent(vk::CapsLock, std::nullopt, true), keyEvent(vk::CapsLock, std::nullopt, false)}));

  // A held letter repeats its press and release; the repeated releases themselves send nothing.
  key(QEvent::KeyPress, xA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  key(QEvent::KeyRelease, xA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
  key(QEvent::KeyPress, xA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
  EXPECT_EQ(takeKeys().size(), 4u);
}

TEST_F(CanvasTest, ThePCKeysWithoutCharactersAreAPressAndARelease) {
  open();
  // X key codes of Print Screen, Scroll Lock, Pause, Menu and Insert.
  const std::pair<quint32, uint16_t> keys[] = {
      {107, vk::PrintScreen}, {78, vk::ScrollLock}, {127, vk::Pause}, {135, vk::ContextMenu}, {118, vk::Help}};
  for (const auto& [native, code] : keys) {
    key(QEvent::KeyPress, native, Qt::Key_unknown, Qt::NoModifier);
    key(QEvent::KeyRelease, native, Qt::Key_unknown, Qt::NoModifier);
    EXPECT_EQ(takeKeys(),
              (std::vector<KeyEvent>{keyEvent(code, std::nullopt, true), keyEvent(code, std::nullopt, false)}))
        << native;
  }
}

TEST_F(CanvasTest, ReleasingOneShiftWhileTheOtherIsHeldIsARelease) {
  open();
  // The X server reports each event with the modifier state from before it.
  key(QEvent::KeyPress, xLeftShift, Qt::Key_Shift, Qt::NoModifier);
  key(QEvent::KeyPress, xRightShift, Qt::Key_Shift, Qt::ShiftModifier);
  key(QEvent::KeyRelease, xRightShift, Qt::Key_Shift, Qt::ShiftModifier);
  key(QEvent::KeyRelease, xLeftShift, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{keyEvent(vk::Shift, std::nullopt, true, KeyModifier::shift),
                                               keyEvent(vk::RightShift, std::nullopt, true, KeyModifier::shift),
                                               keyEvent(vk::RightShift, std::nullopt, false, KeyModifier::shift),
                                               keyEvent(vk::Shift, std::nullopt, false)}));
}

TEST_F(CanvasTest, TakesControlAndAltCombinationsBeforeShortcuts) {
  open();
  QKeyEvent control(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, xA, 0, 0);
  control.ignore();
  QApplication::sendEvent(canvas_.get(), &control);
  EXPECT_TRUE(control.isAccepted());
  QKeyEvent alt(QEvent::ShortcutOverride, Qt::Key_F4, Qt::AltModifier, 0, 0, 0);
  alt.ignore();
  QApplication::sendEvent(canvas_.get(), &alt);
  EXPECT_TRUE(alt.isAccepted());
  QKeyEvent plain(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, xA, 0, 0);
  plain.ignore();
  QApplication::sendEvent(canvas_.get(), &plain);
  EXPECT_FALSE(plain.isAccepted());
  EXPECT_FALSE(canvas_->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(CanvasTest, LosingTheKeyboardHasTheRemoteMachineLetGoOfWhatItHolds) {
  // Each way the canvas loses the keyboard: focus elsewhere, another window active, hidden, gone.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"focus", [this] { canvas_->clearFocus(); }},
      {"window",
       [this] {
         other_ = std::make_unique<QWidget>();
         other_->show();
         other_->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
       }},
      {"hidden", [this] { canvas_->hide(); }},
      {"gone", [this] { canvas_.reset(); }},
  };
  for (const auto& [name, lose] : ways) {
    open();
    canvas_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(canvas_.get()));
    canvas_->setFocus(Qt::MouseFocusReason);
    // Shift and Control held, C held with them, the left button held.
    key(QEvent::KeyPress, xLeftShift, Qt::Key_Shift, Qt::NoModifier);
    key(QEvent::KeyPress, xLeftControl, Qt::Key_Control, Qt::ShiftModifier);
    key(QEvent::KeyPress, xC, Qt::Key_C, Qt::ShiftModifier | Qt::ControlModifier);
    mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(takeKeys().size(), 3u) << name;
    EXPECT_EQ(surface_->releaseInputCalls, 0) << name;
    lose();
    EXPECT_GE(surface_->releaseInputCalls, 1) << name;
    if (canvas_) {
      // The releases that come later find nothing held here: the engine has let go already.
      key(QEvent::KeyRelease, xC, Qt::Key_C, Qt::ShiftModifier | Qt::ControlModifier);
      EXPECT_TRUE(takeKeys().empty()) << name;
    }
    other_.reset();
    canvas_.reset();
    session_.reset();
    pumpEvents();
  }
}

TEST_F(CanvasTest, ViewOnlyDropsInputButPasteStillSharesTheClipboard) {
  ResolvedSettings settings = fixed();
  settings.viewOnly = true;
  open(settings);
  mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {500, 350}, Qt::LeftButton, Qt::NoButton);
  wheel({}, {0, 120});
  key(QEvent::KeyPress, xA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_TRUE(surface_->pointerEvents.empty());
  EXPECT_TRUE(surface_->keyEvents.empty());

  QGuiApplication::clipboard()->setText(QStringLiteral("붙여 넣을 글"));
  canvas_->paste();
  EXPECT_EQ(surface_->clipboardTexts, std::vector<QString>{QStringLiteral("붙여 넣을 글")});
  QGuiApplication::clipboard()->clear();
  canvas_->paste();  // no text: nothing
  EXPECT_EQ(surface_->clipboardTexts.size(), 1u);
}

TEST_F(CanvasTest, KeysPressedWhileDisconnectedAreStillReleasedThroughTheSamePath) {
  open();
  session_->disconnect();
  pumpEvents();
  key(QEvent::KeyPress, xC, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(takeKeys().empty());
  corvane::testing::connectSession(*session_, factory_);
  key(QEvent::KeyRelease, xC, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(takeKeys(), (std::vector<KeyEvent>{keyEvent(vk::C, QStringLiteral("c"), false, KeyModifier::control)}));
}

TEST_F(CanvasTest, SizeIsOfferedInDevicePixelsAndRememberedOnceAccepted) {
  Site site;
  site.name = QStringLiteral("fit");
  site.host = QStringLiteral("h");
  session_ = Session::make(site, ResolvedSettings());
  surface_ = factory_.made.back();
  session_->connect();
  pumpEvents();
  canvas_ = std::make_unique<DesktopCanvas>(session_);
  canvas_->resize(640, 410);                            // not on screen yet: twice the points
  EXPECT_EQ(canvas_->lastReportedSize(), QSize(0, 0));  // connecting: offered, not accepted
  EXPECT_TRUE(surface_->resizes.empty());
  surface_->succeed(1280, 800);
  pumpEvents();
  EXPECT_EQ(canvas_->lastReportedSize(), QSize(1280, 820));
  EXPECT_EQ(surface_->resizes, (std::vector<std::pair<int, int>>{{1280, 820}}));
  canvas_->resize(640, 410);
  surface_->publish(QImage(1280, 820, QImage::Format_RGB32));
  pumpEvents();
  EXPECT_EQ(surface_->resizes.size(), 1u);  // the same size again: not offered
  canvas_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas_.get()));
  canvas_->resize(641, 410);
  EXPECT_EQ(surface_->resizes.back(), std::make_pair(static_cast<int>(std::round(641 * canvas_->devicePixelRatioF())),
                                                     static_cast<int>(std::round(410 * canvas_->devicePixelRatioF()))));
}

TEST_F(CanvasTest, RemoteCursorFollowsTheShapeAndTheZoom) {
  ResolvedSettings plain = fixed();
  plain.scalesCursor = false;
  open(plain, {1280, 800}, {2560, 1600});
  QImage shape(32, 32, QImage::Format_ARGB32);
  shape.fill(Qt::red);
  surface_->publishCursor(RemoteCursor{shape, QPoint(5, 7)});
  pumpEvents();
  ASSERT_TRUE(canvas_->remoteCursor());
  EXPECT_EQ(canvas_->cursorScale(), 1);
  EXPECT_EQ(canvas_->remoteCursor()->hotSpot(), QPoint(5, 7));
  EXPECT_EQ(canvas_->remoteCursor()->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));
  surface_->publishCursor(std::nullopt);
  pumpEvents();
  EXPECT_FALSE(canvas_->remoteCursor());

  canvas_.reset();
  session_.reset();
  open(fixed(), {1280, 800}, {2560, 1600});  // scaled: the desktop is shown at half size
  surface_->publishCursor(RemoteCursor{shape, QPoint(6, 8)});
  pumpEvents();
  ASSERT_TRUE(canvas_->remoteCursor());
  EXPECT_EQ(canvas_->cursorScale(), 0.5);
  EXPECT_EQ(canvas_->remoteCursor()->pixmap().deviceIndependentSize().toSize(), QSize(16, 16));
  EXPECT_EQ(canvas_->remoteCursor()->hotSpot(), QPoint(3, 4));
}

// What reaches the screen: every paint the canvas is asked for is played again, with its region,
// into a picture of the screen at the given pixel ratio, so that the picture holds what partial
// repaints put together.
class ScreenReplay : public QObject {
 public:
  ScreenReplay(QWidget& canvas, double ratio) : canvas_(canvas), screen(canvas.size() * ratio, QImage::Format_RGB32) {
    screen.setDevicePixelRatio(ratio);
    screen.fill(Qt::magenta);  // never painted: shows as a difference
    canvas.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !replaying_) {
      const QRegion region = static_cast<QPaintEvent*>(event)->region();
      painted += region;
      lastPaint = region;
      ++paints;
      replaying_ = true;
      canvas_.render(&screen, region.boundingRect().topLeft(), region, {});
      replaying_ = false;
    }
    return false;
  }

  QWidget& canvas_;
  QImage screen;
  QRegion painted;
  QRegion lastPaint;
  int paints = 0;

 private:
  bool replaying_ = false;
};

// The largest difference of one colour channel between two pictures of the same size.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      largest = std::max({largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
  }
  return largest;
}

// Frames changed in a few rectangles at a time, some of them merged before a paint, and a pointer
// shape changed on the way: the partial repaints show the same picture as painting the latest
// frame whole. Unscaled frames (also at twice the pixel ratio, and in a frame a pixel larger than
// the picture) are their pixels exactly; scaled ones are filtered as a whole repaint filters them.
TEST_F(CanvasTest, PartialRepaintsShowTheSamePictureAsWholeOnes) {
  struct Case {
    const char* name;
    QSize canvas;
    QSize frame;
    double ratio;
    bool unscaled;
  };
  const Case cases[] = {
      {"one to one", {640, 400}, {640, 400}, 1, true},
      {"a pixel of slack", {640, 403}, {640, 400}, 1, true},
      {"scaled down", {500, 350}, {640, 400}, 1, false},
      {"scaled up", {900, 600}, {640, 400}, 1, false},
      {"twice the ratio", {320, 200}, {640, 400}, 2, true},
      {"twice the ratio, scaled", {300, 210}, {640, 400}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(fixed(), c.canvas, c.frame);
    ScreenReplay replay(*canvas_, c.ratio);
    canvas_->update();  // the whole canvas once, as when it is first shown
    pumpEvents();
    ASSERT_EQ(canvas_->unscaledOrigin(c.ratio).has_value(), c.unscaled);
    if (c.unscaled && c.ratio == canvas_->devicePixelRatioF()) {
      // The pointer reaches the pixel shown under it, the last row and column included.
      const QPoint origin = *canvas_->unscaledOrigin(c.ratio);
      for (const QPoint pixel : {QPoint(0, 0), QPoint(c.frame.width() - 1, c.frame.height() - 1)}) {
        const QPointF at = (QPointF(origin + pixel) + QPointF(0.5, 0.5)) / c.ratio;
        EXPECT_EQ(canvas_->remotePoint(at, false), pixel);
      }
    }

    QImage desktop(c.frame, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, c.frame.width(), c.frame.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    QPainter(&desktop).fillRect(desktop.rect(), gradient);
    surface_->publish(desktop.copy());
    std::mt19937 random(7);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 12; ++step) {
      // One frame, or two before the canvas gets to paint (their changes are painted together).
      for (int frame = 0; frame < 1 + step % 2; ++frame) {
        QRect dirty;
        for (int i = 0; i < 3; ++i) {
          const QRect r(below(c.frame.width() - 40), below(c.frame.height() - 30), 1 + below(40), 1 + below(30));
          QPainter painter(&desktop);
          painter.fillRect(r, QColor::fromRgb(static_cast<QRgb>(random())));
          painter.setPen(Qt::white);
          painter.drawLine(r.topLeft(), r.bottomRight());
          dirty |= r;
        }
        surface_->publish(desktop.copy(), QRectF(dirty));
      }
      if (step == 5) {
        QImage shape(16, 16, QImage::Format_ARGB32);
        shape.fill(Qt::red);
        surface_->publishCursor(RemoteCursor{shape, QPoint(1, 1)});
      }
      pumpEvents();
      for (int wait = 0; wait < 100 && DesktopCanvasTestAccess::repaintPending(*canvas_); ++wait) {
        QTest::qWait(5);  // the repaint waits for the display's next refresh
      }
      pumpEvents();

      QImage whole(c.canvas * c.ratio, QImage::Format_RGB32);
      whole.setDevicePixelRatio(c.ratio);
      whole.fill(Qt::black);
      if (c.unscaled) {
        // The picture's own pixels at the fitted frame's origin, cut to the frame.
        QPainter painter(&whole);
        painter.setWorldTransform(QTransform::fromScale(1 / c.ratio, 1 / c.ratio));
        const QRect frame =
            QRectF(QPointF(canvas_->imageFrame().topLeft()) * c.ratio, QSizeF(canvas_->imageFrame().size()) * c.ratio)
                .toAlignedRect();
        painter.setClipRect(frame);
        painter.drawImage(*canvas_->unscaledOrigin(c.ratio), desktop);
      } else {
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(canvas_->imageFrame()), desktop);
      }
      ASSERT_LE(largestDifference(replay.screen, whole), c.unscaled ? 0 : 2) << "step " << step;
    }
    // A small change repaints a small part of the canvas: its own pixels and the filter's reach.
    QPainter(&desktop).fillRect(100, 100, 10, 10, Qt::white);
    surface_->publish(desktop.copy(), QRectF(100, 100, 10, 10));
    pumpEvents();
    for (int wait = 0; wait < 100 && DesktopCanvasTestAccess::repaintPending(*canvas_); ++wait) {
      QTest::qWait(5);
    }
    pumpEvents();
    const double zoom = static_cast<double>(canvas_->imageFrame().width()) / c.frame.width();
    const QRect last = replay.lastPaint.boundingRect();
    EXPECT_LE(last.width(), std::ceil((c.unscaled ? 10 : 12) * zoom) + 2);
    EXPECT_LE(last.height(), std::ceil((c.unscaled ? 10 : 12) * zoom) + 2);
    canvas_.reset();
    session_.reset();
    pumpEvents();
  }
}

TEST_F(CanvasTest, TheCanvasKeepsNoSessionAlive) {
  open();
  std::weak_ptr<Session> weak = session_;
  session_.reset();
  pumpEvents();
  EXPECT_TRUE(weak.expired());
  mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
  key(QEvent::KeyPress, xA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_TRUE(surface_->pointerEvents.empty());
  EXPECT_TRUE(surface_->keyEvents.empty());
}

}  // namespace
