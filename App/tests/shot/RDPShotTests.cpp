// The screenshot mode end to end over RDP: the real program opens an RDP site through the loopback
// CredSSP front to xrdp (the test user, its password in the keyring), shows the session's desktop,
// sends typed keys and a click, resizes the session to the canvas, and shows a wrong password's
// failure without the password reaching any output or file.

#include "App/tests/shot/ShotSupport.h"
#include "Core/PasswordVault.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "Platform/Keychain.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace corvane;
using namespace corvane::shot;
using namespace std::chrono_literals;

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

constexpr QRgb sessionBlue = qRgb(0x33, 0x66, 0xcc);
constexpr QRgb noticeCard = qRgb(0xce, 0xce, 0xce);

// Reddish pixels in the status bar (its bottom 24 rows): the failure text is drawn in the error colour.
int errorTextPixels(const QImage& image) {
  int count = 0;
  for (int y = std::max(0, image.height() - 24); y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      count += c.red() > c.green() + 60 && c.red() > c.blue() + 60 ? 1 : 0;
    }
  }
  return count;
}

// The session: a blue desktop and, on its left, an event window that logs what reaches it (keys go
// to the window under the pointer: there is no window manager).
const char* const sessionScript =
    "xsetroot -solid '#3366cc'\n"
    "exec stdbuf -oL xev -geometry 700x1600+0+0 > \"$HOME/events.txt\" 2>&1";

class ShotWithXrdp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvane_peers::XrdpOptions options;
    options.instances = {{"xrdp-tls", "tls", true}};
    options.session_script = sessionScript;
    xrdp_ = std::make_unique<corvane_peers::XrdpPeer>(options);
    if (!xrdp_->skip_reason().empty()) return;
    front_ =
        std::make_unique<corvane_peers::CredsspFront>(corvane_peers::CredsspFrontOptions::relay_to(*xrdp_, "xrdp-tls"));
  }
  static void TearDownTestSuite() {
    front_.reset();
    xrdp_.reset();
  }
  void SetUp() override {
    if (!xrdp_->skip_reason().empty()) GTEST_SKIP() << xrdp_->skip_reason();
    if (!front_->skip_reason().empty()) GTEST_SKIP() << front_->skip_reason();
    QByteArray probe;
    const int status = platform::keychain::copy(PasswordVault::service(), QStringLiteral("probe"), probe);
    if (status != platform::keychain::success && status != platform::keychain::itemNotFound) {
      GTEST_SKIP() << "needs the Secret Service (run under scripts/with-keyring), status " << status;
    }
    xrdp_->end_sessions();
    std::remove((home() + "/events.txt").c_str());  // nothing of an earlier session counts
  }
  void TearDown() override {
    if (site_) PasswordVault::remove(site_->id);
  }

  // An RDP site to the front as the test user, with this password in the keyring.
  Site site(const QString& password) {
    Site s;
    s.name = QStringLiteral("Session");
    s.host = QStringLiteral("127.0.0.1");
    s.kind = SiteKind::rdp;
    s.settings.port = front_->port();
    s.settings.username = QString::fromStdString(xrdp_->user());
    EXPECT_TRUE(PasswordVault::save(password, s.id, PasswordVault::label(s.name, false)));
    s.settings.storesPassword = true;
    site_ = s;
    return s;
  }

  static std::string home() {
    const passwd* pw = getpwnam(corvane_peers::XrdpPeer::kUser);
    return pw ? pw->pw_dir : std::string();
  }

  // No file of the run and none of its output holds the password.
  static void expectNowhere(const ShotRun& run, const RunResult& result, const QString& password) {
    EXPECT_FALSE(result.output.contains(password));
    QDirIterator files(run.path(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString file = files.next();
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
      EXPECT_FALSE(f.readAll().contains(password.toUtf8())) << file.toStdString();
    }
  }

  static inline std::unique_ptr<corvane_peers::XrdpPeer> xrdp_;
  static inline std::unique_ptr<corvane_peers::CredsspFront> front_;
  std::optional<Site> site_;
};

TEST_F(ShotWithXrdp, OpensTheSessionTakesInputAndFollowsTheCanvasSize) {
  ShotRun run;
  const QString password = QString::fromStdString(xrdp_->password());
  run.seed({site(password)});
  // Connect, click into the event window, type, and wait for the session to take the canvas's size.
  const RunResult result = run.shot({QStringLiteral("--shot-session"), QStringLiteral("--shot-script"),
                                     QStringLiteral("opensite:Session;wait:8;click:560,300;wait:1;type:kq;"
                                                    "key:return;wait:4")});
  expectEnded(result);
  const auto connections = front_->connections();
  ASSERT_FALSE(connections.empty());
  EXPECT_TRUE(connections.back().authenticated) << connections.back().failure;

  // The canvas shows the session's desktop.
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(countPixels(image, sessionBlue), image.width() * image.height() / 10) << result.output.toStdString();
  EXPECT_EQ(errorTextPixels(image), 0);

  // The click and the keys reached the event window.
  const QString events = readText(QString::fromStdString(home() + "/events.txt"));
  EXPECT_TRUE(events.contains(QStringLiteral("ButtonPress event"))) << events.toStdString();
  EXPECT_TRUE(events.contains(QStringLiteral("ButtonRelease event")));
  for (const char* keysym : {"(keysym 0x6b, k)", "(keysym 0x71, q)", "(keysym 0xff0d, Return)"}) {
    EXPECT_TRUE(events.contains(QString::fromLatin1(keysym))) << keysym << "\n" << events.toStdString();
  }

  // The session took the size the canvas offered last (fit window), not the site's 1280 × 800.
  const QStringList sizes = readText(run.out(QStringLiteral("size.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(sizes.isEmpty());
  const QRegularExpressionMatch offered =
      QRegularExpression(QStringLiteral("^보고 \\((\\d+)(?:\\.\\d+)?, (\\d+)(?:\\.\\d+)?\\)")).match(sizes.back());
  ASSERT_TRUE(offered.hasMatch()) << sizes.back().toStdString();
  const std::optional<std::string> display = xrdp_->session_display(0ms);
  ASSERT_TRUE(display);
  QProcess xdpyinfo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(home() + "/.Xauthority"));
  xdpyinfo.setProcessEnvironment(env);
  xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), QString::fromStdString(*display)});
  ASSERT_TRUE(xdpyinfo.waitForFinished(20'000));
  const QString info = QString::fromUtf8(xdpyinfo.readAllStandardOutput());
  EXPECT_TRUE(
      info.contains(QStringLiteral("dimensions:    %1x%2 pixels").arg(offered.captured(1), offered.captured(2))))
      << sizes.back().toStdString() << "\n"
      << info.toStdString();

  expectNowhere(run, result, password);
}

TEST_F(ShotWithXrdp, AWrongPasswordShowsTheFailure) {
  ShotRun run;
  const QString wrong = QStringLiteral("Wrong-4kz9-password");
  run.seed({site(wrong)});
  const RunResult result = run.shot(
      {QStringLiteral("--shot-session"), QStringLiteral("--shot-script"), QStringLiteral("opensite:Session;wait:5")});
  expectEnded(result);
  const auto connections = front_->connections();
  ASSERT_FALSE(connections.empty());
  EXPECT_FALSE(connections.back().authenticated);
  // No session picture: the workspace shows the failure notice (its card over the canvas) and the
  // status bar the engine's text in the error colour.
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(countPixels(image, sessionBlue), 0);
  EXPECT_GT(countPixels(image, noticeCard), 10'000);
  EXPECT_GT(errorTextPixels(image), 20);
  expectNowhere(run, result, wrong);
  expectNowhere(run, result, QString::fromStdString(xrdp_->password()));
}

// No password stored for the site: the window asks in its sheet before the engine starts. A wrong
// password brings the sheet back (no failure); the right one opens the session. The password is
// neither kept in the keyring nor found in any output or file of the run.
TEST_F(ShotWithXrdp, ThePasswordTypedIntoTheSheetOpensTheSession) {
  ShotRun run;
  const QString password = QString::fromStdString(xrdp_->password());
  Site s = site(password);
  PasswordVault::remove(s.id);
  s.settings.storesPassword.reset();
  run.seed({s});
  const size_t before = front_->connections().size();
  const RunResult result = run.shot({QStringLiteral("--shot-session"), QStringLiteral("--shot-script"),
                                     QStringLiteral("opensite:Session;wait:2;type:Wrong-8x2m;key:return;wait:4;"
                                                    "type:%1;key:return;wait:8")
                                         .arg(password)});
  expectEnded(result);
  const auto connections = front_->connections();
  ASSERT_EQ(connections.size(), before + 2) << result.output.toStdString();
  EXPECT_FALSE(connections[before].authenticated);
  EXPECT_TRUE(connections.back().authenticated) << connections.back().failure;
  const QImage image(run.out(QStringLiteral("window.png")));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(countPixels(image, sessionBlue), image.width() * image.height() / 10) << result.output.toStdString();
  EXPECT_EQ(errorTextPixels(image), 0);
  EXPECT_EQ(PasswordVault::password(s.id), std::nullopt);
  expectNowhere(run, result, password);
}

}  // namespace
