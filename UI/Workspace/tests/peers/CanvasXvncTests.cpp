// End to end against TigerVNC's Xvnc on 127.0.0.1: a VNC site of the catalogue file opens as a
// session in the main window's layout, its desktop shows in the canvas, keys and pointer input
// given to the canvas reach an X client on the server's display, and what is held is released on
// the server when the canvas loses the keyboard.

#include "Desktop/VNC/VNCSurface.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"
#include "UI/AppState.h"
#include "UI/RootView.h"
#include "UI/Style/WindowHelpers.h"
#include "UI/Workspace/DesktopCanvas.h"
#include "UI/Workspace/WorkspaceView.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

// Xlib's event-type macros share their names with Qt's event types.
constexpr int xKeyPress = KeyPress;
#undef KeyPress
#undef KeyRelease

#include <chrono>
#include <functional>

using namespace corvane;
using corvane::testing::pumpEvents;
using corvane::vnc::testing::XvncOptions;
using corvane::vnc::testing::XvncPeer;

namespace {

constexpr auto waitLimit = std::chrono::seconds(15);

// Runs the event loop until the condition holds or the limit passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = waitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(5);
  }
  return true;
}

bool runOnDisplay(const std::string& display, const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An X client on the server's display: one window over the whole screen that records key presses
// and button presses.
class InputRecorder {
 public:
  explicit InputRecorder(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(DisplayWidth(display_, screen)),
                                  static_cast<unsigned>(DisplayHeight(display_, screen)), 0, 0, 0xcc6633);
    XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    waitForX([this](const XEvent& event) { return event.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~InputRecorder() {
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Reads X events (keeping the Qt loop running) until one matches, within the limit.
  bool waitForX(const std::function<bool(const XEvent&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (match(event)) return true;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return false;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

class CanvasXvncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvncPeer::available()) GTEST_SKIP() << "Xvnc is not installed";
    std::string error;
    peer_ = XvncPeer::start(XvncOptions{}, &error);
    ASSERT_TRUE(peer_) << error;
    ASSERT_TRUE(runOnDisplay(peer_->displayName(), QStringLiteral("xsetroot"),
                             {QStringLiteral("-solid"), QStringLiteral("#3366cc")}));
    ASSERT_TRUE(folder_.isValid());
    // The engine factory the application installs at start-up, for VNC sites.
    DesktopSurfaceRegistry::factory = [](const DesktopSurfaceConfig& config) -> std::shared_ptr<DesktopSurface> {
      return vnc::VNCSurface::make(config);
    };
  }
  void TearDown() override {
    window_.reset();
    state_.reset();
    pumpEvents();
    DesktopSurfaceRegistry::factory = nullptr;
    if (peer_) peer_->stop();
  }

  // Writes a catalogue file with one VNC site, then starts the state from that file as the
  // application does, in a main window of the application's size.
  Site startFromCatalogue(DesktopSizing sizing) {
    const QString file = folder_.path() + QStringLiteral("/sites.json");
    Site site;
    site.name = QStringLiteral("xvnc");
    site.host = QStringLiteral("127.0.0.1");
    site.kind = SiteKind::vnc;
    site.settings.port = peer_->port();
    site.settings.sizing = sizing;
    site.settings.fixedWidth = 800;
    site.settings.fixedHeight = 600;
    {
      SiteStore writer(file);
      writer.add(site);
    }
    state_ = std::make_unique<AppState>(std::make_unique<SiteStore>(file));
    window_ = std::make_unique<QWidget>();
    MainWindow::tagAsMainWindow(window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RootView(*state_, window_.get()));
    window_->resize(1280, 820);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    EXPECT_EQ(state_->store().sites().size(), 1);
    return state_->store().sites().front();
  }

  DesktopCanvas* canvas() const {
    WorkspaceView* workspace = window_->findChild<RootView*>()->workspace();
    return workspace ? workspace->canvas() : nullptr;
  }
  QColor shownAtCentre() const {
    DesktopCanvas* view = canvas();
    const QImage shown = view->grab().toImage();
    return QColor(shown.pixel(view->imageFrame().center()));
  }
  // The canvas position of a remote pixel.
  QPointF localPoint(QPoint remote) const {
    DesktopCanvas* view = canvas();
    const QRect f = view->imageFrame();
    return {f.x() + (remote.x() + 0.5) * f.width() / view->image().width(),
            f.y() + (remote.y() + 0.5) * f.height() / view->image().height()};
  }
  void key(QEvent::Type type, quint32 xKeyCode, Qt::Key qtKey, const QString& text) {
    QKeyEvent event(type, qtKey, Qt::NoModifier, xKeyCode, 0, 0, text);
    QApplication::sendEvent(canvas(), &event);
  }

  std::unique_ptr<XvncPeer> peer_;
  QTemporaryDir folder_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(CanvasXvncTest, ShowsTheServersDesktopAndSendsItKeysAndPointerInput) {
  const Site site = startFromCatalogue(DesktopSizing::fixed);
  const auto session = state_->open(site);
  ASSERT_TRUE(waitFor([&] { return session->state().isConnected() && session->frame().has_value(); }))
      << "state " << static_cast<int>(session->state().kind) << " " << session->state().message.toStdString();
  ASSERT_NE(canvas(), nullptr);
  EXPECT_FALSE(window_->findChild<RootView*>()->workspace()->card()->isVisible());  // connected: no notice
  EXPECT_EQ(canvas()->image().size(), QSize(800, 600));
  ASSERT_TRUE(waitFor([&] { return shownAtCentre() == QColor(0x33, 0x66, 0xcc); }))
      << shownAtCentre().name().toStdString();
  // The frame is aspect-fitted: the server's colour fills the image frame and nothing outside it.
  const QImage shown = canvas()->grab().toImage();
  const QRect f = canvas()->imageFrame();
  EXPECT_EQ(QColor(shown.pixel(f.left() + 2, f.top() + 2)), QColor(0x33, 0x66, 0xcc));
  EXPECT_EQ(QColor(shown.pixel(f.right() - 2, f.bottom() - 2)), QColor(0x33, 0x66, 0xcc));
  if (f.left() > 1) {
    EXPECT_EQ(QColor(shown.pixel(f.left() - 1, f.center().y())), QColor(Qt::black));
  }

  // An X client covers the screen: its colour reaches the canvas, and it records our input.
  InputRecorder recorder(peer_->displayName());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(waitFor([&] { return shownAtCentre() == QColor(0xcc, 0x66, 0x33); }))
      << shownAtCentre().name().toStdString();

  key(QEvent::KeyPress, 38, Qt::Key_A, QStringLiteral("a"));
  key(QEvent::KeyRelease, 38, Qt::Key_A, QStringLiteral("a"));
  EXPECT_TRUE(recorder.waitForX([](const XEvent& event) {
    if (event.type != xKeyPress) return false;
    XKeyEvent copy = event.xkey;
    return XLookupKeysym(&copy, 0) == XK_a;
  }));
  key(QEvent::KeyPress, 36, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_TRUE(recorder.waitForX([](const XEvent& event) {
    if (event.type != xKeyPress) return false;
    XKeyEvent copy = event.xkey;
    return XLookupKeysym(&copy, 0) == XK_Return;
  }));

  const QPoint target(123, 456);
  const QPointF at = localPoint(target);
  QTest::mouseClick(canvas(), Qt::LeftButton, {}, at.toPoint());
  int seenX = -1;
  int seenY = -1;
  EXPECT_TRUE(recorder.waitForX([&](const XEvent& event) {
    if (event.type != ButtonPress || event.xbutton.button != Button1) return false;
    seenX = event.xbutton.x;
    seenY = event.xbutton.y;
    return true;
  }));
  EXPECT_NEAR(seenX, target.x(), 1);
  EXPECT_NEAR(seenY, target.y(), 1);

  QWheelEvent wheel(at, canvas()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas(), &wheel);
  EXPECT_TRUE(recorder.waitForX([](const XEvent& event) {
    return event.type == ButtonPress && event.xbutton.button == Button4;  // one step up
  }));

  // The user's disconnect: the last frame stays, no notice.
  session->disconnect();
  ASSERT_TRUE(waitFor([&] { return session->state().kind == ConnectionState::Kind::idle; }));
  pumpEvents();
  EXPECT_FALSE(window_->findChild<RootView*>()->workspace()->notice());
  EXPECT_FALSE(canvas()->image().isNull());
}

// What the server holds down: the keys by their key symbols and the pointer's buttons.
struct HeldOnServer {
  explicit HeldOnServer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~HeldOnServer() {
    if (display_) XCloseDisplay(display_);
  }
  HeldOnServer(const HeldOnServer&) = delete;
  HeldOnServer& operator=(const HeldOnServer&) = delete;

  bool ok() const { return display_ != nullptr; }
  bool key(KeySym symbol) const {
    char keys[32];
    XQueryKeymap(display_, keys);
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  }
  bool button1() const {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return (mask & Button1Mask) != 0;
  }

 private:
  Display* display_;
};

TEST_F(CanvasXvncTest, WhatIsHeldIsReleasedOnTheServerWhenTheCanvasLosesTheKeyboard) {
  const Site site = startFromCatalogue(DesktopSizing::fixed);
  const auto session = state_->open(site);
  ASSERT_TRUE(waitFor([&] { return session->state().isConnected() && session->frame().has_value(); }));
  HeldOnServer held(peer_->displayName());
  ASSERT_TRUE(held.ok());
  // The keyboard goes to the sidebar (a click there) or to another window; last, the session is
  // disconnected with the keys and the button still held on the canvas.
  std::unique_ptr<QWidget> other;
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"sidebar", [&] { window_->findChild<RootView*>()->sidebar()->setFocus(Qt::MouseFocusReason); }},
      {"window",
       [&] {
         other = std::make_unique<QWidget>();
         other->show();
         other->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
       }},
      {"disconnect", [&] { session->disconnect(); }},
  };
  for (const auto& [name, lose] : ways) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get())) << name;
    QTest::mousePress(canvas(), Qt::LeftButton, {}, localPoint({100, 100}).toPoint());  // takes the keyboard
    ASSERT_EQ(QApplication::focusWidget(), canvas()) << name;
    // Left Control and Shift held, and C with them: Control+Shift+C, held.
    QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37, 0, 0);
    QApplication::sendEvent(canvas(), &control);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, 50, 0, 0);
    QApplication::sendEvent(canvas(), &shift);
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 54, 0, 0);
    QApplication::sendEvent(canvas(), &c);
    ASSERT_TRUE(waitFor([&] { return held.key(XK_Control_L) && held.key(XK_Shift_L) && held.button1(); })) << name;

    lose();
    EXPECT_TRUE(waitFor([&] {
      return !held.key(XK_Control_L) && !held.key(XK_Shift_L) && !held.key(XK_C) && !held.key(XK_c) && !held.button1();
    })) << name;
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, localPoint({100, 100}).toPoint());
    other.reset();
    pumpEvents();
  }
}

TEST_F(CanvasXvncTest, TheRemoteDesktopFollowsTheCanvasWhenTheSiteFitsTheWindow) {
  const Site site = startFromCatalogue(DesktopSizing::fitWindow);
  const auto session = state_->open(site);
  ASSERT_TRUE(waitFor([&] { return session->state().isConnected(); }));
  DesktopCanvas* view = canvas();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] { return !view->lastReportedSize().isEmpty(); }));
  const QSize reported = view->lastReportedSize();
  const double ratio = view->devicePixelRatioF();
  EXPECT_EQ(reported, QSize(static_cast<int>(std::round(view->width() * ratio)),
                            static_cast<int>(std::round(view->height() * ratio))));
  // The server takes the canvas's size, and the frames that follow have it.
  ASSERT_TRUE(waitFor([&] { return view->image().size() == reported; }))
      << view->image().width() << "x" << view->image().height() << " wanted " << reported.width() << "x"
      << reported.height();
  EXPECT_EQ(view->imageFrame(), view->rect());
}

}  // namespace
