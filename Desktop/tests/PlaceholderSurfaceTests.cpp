/*
 * Drives a PlaceholderSurface from the test's main thread and checks the states, frames and pixels
 * it reports. The surface works on its own serial queue and posts its reports back, so a test
 * sends input, drains the queue, delivers Qt's posted events and only then looks at what was
 * collected. Harness bundles these steps and keeps the reports in arrival order. Its connect()
 * discards the opening reports, so later counts start from zero.
 */
#include "Desktop/PlaceholderSurface.h"
#include "Platform/KeyCodes.h"
#include "Platform/Localization.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace corvane {

// Gives the tests the surface's queue_ and lastKey_. It lives in namespace corvane, not in the
// unnamed one below, so that the surface's class can refer to it by name.
struct PlaceholderSurfaceTestAccess {
  static platform::SerialQueue& queue(PlaceholderSurface& s) { return s.queue_; }
  static QString lastKey(PlaceholderSurface& s) {
    QString key;
    // Read on the queue, in turn with the work already waiting there, so a key sent just before is
    // included. The drain that follows must stay: it keeps `key` alive until the task has written
    // to it.
    s.queue_.async([&] { key = s.lastKey_; });
    s.queue_.drain();
    return key;
  }
};

}  // namespace corvane

using namespace corvane;
using Access = corvane::PlaceholderSurfaceTestAccess;

namespace {

// The 400 × 300 default is the base of the rectangles expected below, such as the bottom strip at
// y = 300 - 40 = 260.
DesktopSurfaceConfig makeConfig(int width = 400, int height = 300) {
  DesktopSurfaceConfig config;
  config.kind = SiteKind::vnc;
  config.host = QStringLiteral("desk");
  config.port = 5901;
  config.width = width;
  config.height = height;
  return config;
}

// The surface with what it has reported, collected on the main thread.
class Harness {
 public:
  explicit Harness(DesktopSurfaceConfig config = makeConfig())
      // No connect delay; a clock slow enough that only its first, immediate beat is seen.
      : surface(std::make_shared<PlaceholderSurface>(std::move(config),
                                                     PlaceholderSurface::Timing{std::chrono::milliseconds(0),
                                                                                std::chrono::hours(1)})) {
    // Both callbacks capture this harness, so no report may arrive after its members are gone; the
    // destructor sees to that.
    surface->onFrame = [this](const DesktopFrame& frame) { frames.push_back(frame); };
    surface->onStateChange = [this](const DesktopSurfaceState& state) { states.push_back(state); };
  }
  // The body runs before the members are destroyed, so `frames` and `states` can still take the
  // last reports.
  ~Harness() {
    surface->disconnect();
    QCoreApplication::sendPostedEvents();  // the reports still reach this harness, not a later one
  }

  // Lets the queue finish and delivers what it posted.
  void settle() {
    // The order matters: tasks on the queue post the reports, so delivering first would miss
    // whatever the drain is about to produce. sendPostedEvents() delivers at once, without a
    // running event loop.
    Access::queue(*surface).drain();
    QCoreApplication::sendPostedEvents();
  }
  void connect() {
    surface->connect([this](DesktopSurface::ConnectResult r) {
      ++completions;
      succeeded = r.has_value();
    });
    // The clock's first beat is posted to the queue from the clock's own thread: wait for it (bounded).
    for (int i = 0; i < 200 && frames.size() < 2; ++i) {
      // Frame one is the whole picture, frame two the clock's beat. At most 200 rounds with 5 ms
      // pauses, so a missing beat costs about a second instead of hanging the test.
      settle();
      if (frames.size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    settle();
    // Tests that call connect() count only what their own input causes.
    frames.clear();
    states.clear();
  }

  std::shared_ptr<PlaceholderSurface> surface;
  std::vector<DesktopFrame> frames;
  std::vector<DesktopSurfaceState> states;
  int completions = 0;
  bool succeeded = false;
};

// Drops the alpha byte, so that colours compare as plain 0xRRGGBB.
uint32_t rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Finds text without depending on the font: one pixel with a grey value above 200 is enough. The
// background stays far below that; the top band (43, 74, 107) gives (43·11 + 74·16 + 107·5) / 32 =
// 68. QRect's right() and bottom() are inclusive, hence <=.
bool hasBrightPixel(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) > 200) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

TEST(PlaceholderSurface, ConnectReportsPaintsPublishesAndStartsTheClock) {
  Harness h;
  // Connects directly because Harness::connect() would clear the very reports checked here.
  h.surface->connect([&](DesktopSurface::ConnectResult r) {
    ++h.completions;
    h.succeeded = r.has_value();
  });
  for (int i = 0; i < 200 && h.frames.size() < 2; ++i) {
    h.settle();
    if (h.frames.size() < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(h.states.size(), 2u);
  EXPECT_EQ(h.states[0], DesktopSurfaceState::connecting());
  EXPECT_EQ(h.states[1], DesktopSurfaceState::connected(400, 300));
  EXPECT_EQ(h.completions, 1);
  EXPECT_TRUE(h.succeeded);
  // Exactly two, since the next beat is an hour away.
  ASSERT_EQ(h.frames.size(), 2u);

  const DesktopFrame& first = h.frames[0];
  EXPECT_EQ(first.dirty, QRectF(0, 0, 400, 300));
  const QImage& image = first.image;
  ASSERT_EQ(image.size(), QSize(400, 300));
  EXPECT_EQ(rgb(image, 50, 5), 0x2B4A6Bu);     // top band: 43, 74, 107
  EXPECT_EQ(rgb(image, 50, 295), 0x1E3550u);   // bottom band: 30, 53, 80
  EXPECT_EQ(rgb(image, 100, 200), 0x3A5678u);  // grid
  EXPECT_EQ(rgb(image, 250, 200), 0x3A5678u);
  EXPECT_TRUE(hasBrightPixel(image, QRect(20, 20, 200, 26)));   // the caption
  EXPECT_TRUE(hasBrightPixel(image, QRect(20, 62, 80, 16)));    // the size
  EXPECT_TRUE(hasBrightPixel(image, QRect(20, 90, 300, 16)));   // the Korean line

  // The clock's area is 130 wide and ends at the right edge: 400 - 130 = 270.
  EXPECT_EQ(h.frames[1].dirty, QRectF(270, 0, 130, 34));  // the clock's first beat
  EXPECT_TRUE(hasBrightPixel(h.frames[1].image, QRect(280, 8, 100, 18)));
}

TEST(PlaceholderSurface, DisconnectReportsNoReasonAlsoWhenNeverConnected) {
  Harness h;
  h.surface->disconnect();
  h.settle();
  ASSERT_EQ(h.states.size(), 1u);
  EXPECT_EQ(h.states[0], DesktopSurfaceState::disconnected());
  // A missing reason and an empty one are different states, so a comparison must not treat them as
  // equal.
  EXPECT_NE(h.states[0], DesktopSurfaceState::disconnected(QString()));
}

TEST(PlaceholderSurface, DisconnectDuringTheWaitEndsTheAttemptWithoutConnecting) {
  Harness h;
  // With an hour's delay, only the disconnect can end this attempt within the test.
  auto slow = std::make_shared<PlaceholderSurface>(makeConfig(), PlaceholderSurface::Timing{std::chrono::hours(1),
                                                                                            std::chrono::hours(1)});
  std::vector<DesktopSurfaceState> states;
  slow->onStateChange = [&](const DesktopSurfaceState& s) { states.push_back(s); };
  int completions = 0;
  slow->connect([&](DesktopSurface::ConnectResult r) {
    ++completions;
    // An attempt cut short still completes once, and with a value; that it never connected shows
    // only in the states.
    EXPECT_TRUE(r.has_value());
  });
  slow->disconnect();  // returns at once although the wait had an hour to go
  // No drain comes before this, so disconnect() must have let the queue post its reports before
  // returning.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(completions, 1);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], DesktopSurfaceState::connecting());
  EXPECT_EQ(states[1], DesktopSurfaceState::disconnected());
}

TEST(PlaceholderSurface, KeyEchoNamesModifiersAndKeys) {
  using M = KeyEvent::Modifiers;
  struct Case {
    KeyEvent event;
    QString expected;
  };
  // Modifiers appear in the fixed order ⌃⌥⇧⌘, however the flags were combined: command | shift
  // with "A" gives ⇧⌘A. Named keys show their symbol instead of their text, so "\r" becomes ⏎.
  // Without text, absent or empty, the key code is shown.
  const Case cases[] = {
      {{platform::vk::A, QStringLiteral("A"), true, M(KeyModifier::command) | KeyModifier::shift},
       QStringLiteral("⇧⌘A")},
      {{platform::vk::Return, QStringLiteral("\r"), true, M(KeyModifier::control)}, QStringLiteral("⌃⏎")},
      {{100, std::nullopt, true, {}}, QStringLiteral("key 100")},
      {{100, QString(), true, {}}, QStringLiteral("key 100")},
      {{platform::vk::Space, QStringLiteral(" "), true, M(KeyModifier::option)}, QStringLiteral("⌥Space")},
      {{platform::vk::UpArrow, std::nullopt, true,
        M::fromRaw(0x0F)}, QStringLiteral("⌃⌥⇧⌘↑")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceholderSurface::keyEchoText(c.event), c.expected);
  }
  // Pins the raw bits: shift and command together make 9, and 0x0F above sets all four modifiers.
  EXPECT_EQ((M(KeyModifier::shift) | KeyModifier::command).rawValue(), 9);
}

TEST(PlaceholderSurface, KeyPressesRepaintTheStripButReleasesAndViewOnlyInputDoNot) {
  Harness h;
  h.connect();
  // The third field is false for a release.
  h.surface->send(KeyEvent{platform::vk::A, QStringLiteral("a"), false, {}});
  h.settle();
  EXPECT_TRUE(h.frames.empty());
  h.surface->send(KeyEvent{platform::vk::Escape, std::nullopt, true, {}});
  h.settle();
  ASSERT_EQ(h.frames.size(), 1u);
  // Only the strip is dirty: full width, the lowest 40 rows.
  EXPECT_EQ(h.frames[0].dirty, QRectF(0, 260, 400, 40));
  EXPECT_EQ(Access::lastKey(*h.surface), QStringLiteral("⎋"));
  EXPECT_TRUE(hasBrightPixel(h.frames[0].image, QRect(8, 268, 30, 22)));

  DesktopSurfaceConfig config = makeConfig();
  config.viewOnly = true;
  Harness viewOnly(config);
  viewOnly.connect();
  // The same kind of press that repaints the strip elsewhere; here neither it nor the click may
  // produce a frame.
  viewOnly.surface->send(KeyEvent{platform::vk::A, QStringLiteral("a"), true, {}});
  viewOnly.surface->send(PointerEvent{PointerEvent::Down{PointerEvent::Button::left}, 50, 50});
  viewOnly.settle();
  EXPECT_TRUE(viewOnly.frames.empty());
}

TEST(PlaceholderSurface, ClipboardTextShowsItsLengthEvenWhenNotShared) {
  DesktopSurfaceConfig config = makeConfig();
  config.sharesClipboard = false;
  Harness h(config);
  h.connect();
  h.surface->sendClipboard(QStringLiteral("안녕하세요"));
  h.settle();
  ASSERT_EQ(h.frames.size(), 1u);
  EXPECT_EQ(h.frames[0].dirty, QRectF(0, 260, 400, 40));
  // Only the length is echoed, not the text: five syllables, so 5.
  EXPECT_EQ(Access::lastKey(*h.surface), platform::tr("클립보드 %1자", 5));
}

TEST(PlaceholderSurface, ThePointerDotFollowsAndRepaintsOnlyAroundIt) {
  Harness h;
  h.connect();
  h.surface->send(PointerEvent{PointerEvent::Move{}, 150, 150});
  h.settle();
  ASSERT_EQ(h.frames.size(), 1u);
  // The dirty square reaches 6 pixels to each side of the pointer: 150 - 6 = 144, 12 wide.
  EXPECT_EQ(h.frames[0].dirty, QRectF(144, 144, 12, 12));
  EXPECT_EQ(rgb(h.frames[0].image, 150, 150), 0xF0C040u);

  h.surface->send(PointerEvent{PointerEvent::Down{PointerEvent::Button::left}, 170, 160});
  h.settle();
  ASSERT_EQ(h.frames.size(), 2u);
  // The union of the old and new squares, so the old dot is erased too: x from 144 to 170 + 6 =
  // 176, y from 144 to 160 + 6 = 166, giving 32 × 22.
  EXPECT_EQ(h.frames[1].dirty, QRectF(144, 144, 32, 22));
  const QImage& image = h.frames[1].image;
  EXPECT_EQ(rgb(image, 170, 160), 0xE05A3Cu);  // held
  EXPECT_NE(rgb(image, 150, 150), 0xF0C040u);  // the old dot is gone
  EXPECT_EQ(rgb(h.frames[0].image, 150, 150), 0xF0C040u);  // an earlier frame keeps its picture
}

TEST(PlaceholderSurface, ABurstOfResizesRepaintsOnlyForTheLast) {
  Harness h;
  h.connect();
  // Hold the queue so that all requests are queued before the first one runs.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The task refers to `m`, `cv` and `release` on this stack, so it must finish before the test
  // returns; settle() below waits for it.
  Access::queue(*h.surface).async([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  });
  h.surface->requestResize(500, 400);
  h.surface->requestResize(600, 450);
  h.surface->requestResize(640, 480);
  {
    // Set under the lock, so the change cannot fall between the waiter's check and its sleep,
    // which would lose the wake-up and leave settle() blocked.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  h.settle();
  // By the time the first request runs, two newer ones are waiting; 500 × 400 and 600 × 450 leave
  // neither a state nor a frame.
  ASSERT_EQ(h.states.size(), 1u);
  EXPECT_EQ(h.states[0], DesktopSurfaceState::connected(640, 480));
  ASSERT_EQ(h.frames.size(), 1u);
  EXPECT_EQ(h.frames[0].dirty, QRectF(0, 0, 640, 480));
  EXPECT_EQ(h.frames[0].image.size(), QSize(640, 480));

  h.surface->requestResize(640, 480);  // already that size
  h.settle();
  EXPECT_EQ(h.frames.size(), 1u);

  DesktopSurfaceConfig config = makeConfig();
  // With fixed sizing a request for a different size has no effect, not even a state report.
  config.sizing = DesktopSizing::fixed;
  Harness fixed(config);
  fixed.connect();
  fixed.surface->requestResize(640, 480);
  fixed.settle();
  EXPECT_TRUE(fixed.frames.empty());
  EXPECT_TRUE(fixed.states.empty());
}
