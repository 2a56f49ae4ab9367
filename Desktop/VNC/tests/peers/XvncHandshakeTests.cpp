// The RFB handshake against TigerVNC's Xvnc on 127.0.0.1, one server per test on its own display
// and port: every security type it offers that this client speaks reaches ServerInit; wrong and
// missing passwords, anonymous TLS, a changed certificate and a closed port are refused.

#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/RFBSocketTransport.h"
#include "Desktop/VNC/TLSTrustStore.h"
#include "Desktop/VNC/tests/support/TestCertificate.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"
#include "Platform/Keychain.h"

#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace corvane::vnc {
namespace {

using testing::TestCertificate;
using testing::XvncOptions;
using testing::XvncPeer;
using Credentials = RFBClient::Credentials;

const QString host = QStringLiteral("127.0.0.1");
const std::string password = "test1234";

class XvncHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvncPeer::available()) GTEST_SKIP() << "Xvnc is not installed";
    directory_ = XvncPeer::makeTemporaryDirectory();
    passwordFile_ = directory_ + "/passwd";
    ASSERT_TRUE(XvncPeer::writePasswordFile(passwordFile_, password));
  }

  void TearDown() override {
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  std::unique_ptr<XvncPeer> start(XvncOptions options) {
    std::string error;
    auto peer = XvncPeer::start(options, &error);
    EXPECT_TRUE(peer) << error;
    return peer;
  }

  XvncOptions withPassword(std::string types) {
    XvncOptions o;
    o.securityTypes = std::move(types);
    o.passwordFile = passwordFile_;
    return o;
  }

  XvncOptions withCertificate(std::string types, const TestCertificate& certificate, const std::string& tag) {
    XvncOptions o = withPassword(std::move(types));
    o.certificateFile = directory_ + "/" + tag + "-cert.pem";
    o.keyFile = directory_ + "/" + tag + "-key.pem";
    EXPECT_TRUE(certificate.writeFiles(*o.certificateFile, *o.keyFile));
    return o;
  }

  static std::expected<RFBClient::ServerInfo, RFBError> handshake(int port, Credentials credentials,
                                                                   std::shared_ptr<RFBSocketTransport>* keep = nullptr) {
    auto transport = std::make_shared<RFBSocketTransport>();
    if (auto connected = transport->connect(host, port, 15); !connected) return std::unexpected(connected.error());
    PixelBuffer buffer(1, 1);
    RFBClient client(transport, buffer, host, std::move(credentials));
    auto result = client.handshake();
    if (keep) *keep = transport;
    else transport->close();
    return result;
  }

  static bool keychainAvailable() {
    QByteArray probe;
    const int status = platform::keychain::copy(TLSTrustStore::service(), QStringLiteral("probe"), probe);
    return status == platform::keychain::success || status == platform::keychain::itemNotFound;
  }
  static QByteArray storedPin() {
    QByteArray value;
    platform::keychain::copy(TLSTrustStore::service(), host, value);
    return value;
  }
  static QByteArray asBytes(const CertificateFingerprint& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
  }

  std::string directory_;
  std::string passwordFile_;
};

TEST_F(XvncHandshakeTest, NoneReachesServerInit) {
  XvncOptions options;
  options.geometry = "1024x768";
  auto peer = start(options);
  ASSERT_TRUE(peer);
  const auto info = handshake(peer->port(), {});
  ASSERT_TRUE(info) << info.error().localizedDescription().toStdString();
  EXPECT_EQ(info->width, 1024);
  EXPECT_EQ(info->height, 768);
  EXPECT_EQ(info->name, QStringLiteral("corvane-test"));
  EXPECT_EQ(info->format.bitsPerPixel, 32);
}

TEST_F(XvncHandshakeTest, VncAuthentication) {
  auto peer = start(withPassword("VncAuth"));
  ASSERT_TRUE(peer);
  const auto right = handshake(peer->port(), {std::nullopt, QString::fromStdString(password)});
  ASSERT_TRUE(right) << right.error().localizedDescription().toStdString();
  EXPECT_EQ(right->width, 800);
  // Only the first eight characters count.
  EXPECT_TRUE(handshake(peer->port(), {std::nullopt, QStringLiteral("test1234-and-more")}));

  const auto wrong = handshake(peer->port(), {std::nullopt, QStringLiteral("wrong")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, RFBError::Kind::authFailed);

  const auto missing = handshake(peer->port(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RFBError::authRequiresPassword());
  // The server keeps working after the refusals.
  EXPECT_TRUE(handshake(peer->port(), {std::nullopt, QString::fromStdString(password)}));
}

// Anonymous TLS identifies nobody and is never chosen; once VeNCrypt is chosen the client cannot go
// back to the server's other types. (Xvnc lists VncAuth among its VeNCrypt subtypes as number 2.)
TEST_F(XvncHandshakeTest, AnonymousTLSIsRefused) {
  struct Case {
    const char* types;
    std::vector<uint8_t> reported;
  };
  for (const Case& c : {Case{"TLSNone,TLSVnc", {1, 2}}, Case{"TLSVnc,VncAuth", {2, 2}}}) {
    SCOPED_TRACE(c.types);
    auto peer = start(withPassword(c.types));
    ASSERT_TRUE(peer);
    const auto result = handshake(peer->port(), {std::nullopt, QString::fromStdString(password)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RFBError::noCommonSecurity(c.reported));
  }
}

TEST_F(XvncHandshakeTest, X509SubtypesAndPinning) {
  if (!keychainAvailable()) GTEST_SKIP() << "needs the Secret Service (run under scripts/with-keyring)";
  platform::keychain::remove(TLSTrustStore::service(), host);
  const TestCertificate certificate = TestCertificate::make("127.0.0.1");

  {
    auto peer = start(withCertificate("X509None", certificate, "first"));
    ASSERT_TRUE(peer);
    std::shared_ptr<RFBSocketTransport> transport;
    const auto info = handshake(peer->port(), {}, &transport);
    ASSERT_TRUE(info) << info.error().localizedDescription().toStdString() << "\n" << peer->log();
    EXPECT_EQ(info->width, 800);
    EXPECT_EQ(storedPin(), asBytes(certificate.fingerprint()));
    // The session goes on inside TLS: a request queued from another thread is answered.
    transport->beginBulkReads();
    EXPECT_FALSE(transport->isDirectMode());
    const uint8_t request[10] = {3, 0, 0, 0, 0, 0, 0x03, 0x20, 0x02, 0x58};
    std::thread sender([&] { EXPECT_TRUE(transport->write(request)); });
    uint8_t type = 0xFF;
    const auto n = transport->read(std::span(&type, 1));
    sender.join();
    ASSERT_TRUE(n);
    EXPECT_EQ(type, 0);
    transport->close();
  }
  {
    // Another port of the same host shares the pin.
    auto peer = start(withCertificate("X509Vnc", certificate, "first"));
    ASSERT_TRUE(peer);
    const auto right = handshake(peer->port(), {std::nullopt, QString::fromStdString(password)});
    ASSERT_TRUE(right) << right.error().localizedDescription().toStdString();
    const auto wrong = handshake(peer->port(), {std::nullopt, QStringLiteral("wrong")});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, RFBError::Kind::authFailed);
  }
  {
    // The server regenerated its certificate: refused, and the pin stays as it was.
    const TestCertificate regenerated = TestCertificate::make("127.0.0.1");
    auto peer = start(withCertificate("X509Vnc", regenerated, "second"));
    ASSERT_TRUE(peer);
    const auto result = handshake(peer->port(), {std::nullopt, QString::fromStdString(password)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RFBError::certificateChanged(host));
    EXPECT_EQ(storedPin(), asBytes(certificate.fingerprint()));
  }
  platform::keychain::remove(TLSTrustStore::service(), host);
}

// Plain checks user and password through PAM, which needs a real account: opt in with
// CORVANE_TEST_PAM_USER and CORVANE_TEST_PAM_PASSWORD. The scripted-server tests cover Plain otherwise.
TEST_F(XvncHandshakeTest, X509PlainWithAPamAccount) {
  const char* user = std::getenv("CORVANE_TEST_PAM_USER");
  const char* secret = std::getenv("CORVANE_TEST_PAM_PASSWORD");
  if (!user || !secret) GTEST_SKIP() << "set CORVANE_TEST_PAM_USER and CORVANE_TEST_PAM_PASSWORD to run";
  if (!keychainAvailable()) GTEST_SKIP() << "needs the Secret Service (run under scripts/with-keyring)";
  platform::keychain::remove(TLSTrustStore::service(), host);
  const TestCertificate certificate = TestCertificate::make("127.0.0.1");
  XvncOptions options = withCertificate("X509Plain", certificate, "plain");
  options.extraArguments = {"-PlainUsers", user, "-PAMService", "tigervnc"};
  auto peer = start(options);
  ASSERT_TRUE(peer);
  const auto info = handshake(peer->port(), {QString::fromUtf8(user), QString::fromUtf8(secret)});
  EXPECT_TRUE(info) << info.error().localizedDescription().toStdString();
  platform::keychain::remove(TLSTrustStore::service(), host);
}

TEST_F(XvncHandshakeTest, ClosedPortIsRefused) {
  const auto result = handshake(XvncPeer::freeLoopbackPort(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RFBError::connectFailed(QStringLiteral("연결이 거부되었습니다 — 포트를 확인하십시오")));
}

// After the handshake a plain connection reads on its direct path: a request queued from another
// thread reaches the server, its answer arrives, and a close from another thread ends the next read.
TEST_F(XvncHandshakeTest, DirectModeCarriesTheSession) {
  auto peer = start(XvncOptions{});
  ASSERT_TRUE(peer);
  std::shared_ptr<RFBSocketTransport> transport;
  const auto info = handshake(peer->port(), {}, &transport);
  ASSERT_TRUE(info);
  transport->beginBulkReads();
  ASSERT_TRUE(transport->isDirectMode());
  const uint8_t request[10] = {3, 0, 0, 0, 0, 0, 0x03, 0x20, 0x02, 0x58};  // FramebufferUpdateRequest 800x600
  std::thread sender([&] { EXPECT_TRUE(transport->write(request)); });
  uint8_t type = 0xFF;
  const auto n = transport->read(std::span(&type, 1));
  sender.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(type, 0);  // FramebufferUpdate

  std::thread closer([&] { transport->close(); });
  closer.join();
  std::vector<uint8_t> rest(1 << 16);
  std::expected<size_t, RFBError> more = 0;
  for (int i = 0; i < 10000 && more; ++i) more = transport->read(rest);  // drain what already arrived
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), RFBError::closedByPeer());
}

}  // namespace
}  // namespace corvane::vnc
