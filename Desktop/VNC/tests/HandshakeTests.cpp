// The RFB handshake against a scripted server on loopback: versions 3.3, 3.7 and 3.8, the choice of
// security type, every authentication, TLS pinning, ServerInit, and hostile or broken replies.

#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/RFBSocketTransport.h"
#include "Desktop/VNC/TLSTrustStore.h"
#include "Desktop/VNC/tests/support/ARDServerSide.h"
#include "Desktop/VNC/tests/support/ScriptedRFBServer.h"
#include "Platform/Keychain.h"

#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace corvane::vnc {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedRFBServer;
using testing::TestCertificate;
using Bytes = std::vector<uint8_t>;
using Credentials = RFBClient::Credentials;

// The host of TLS cases here; the peer tests use 127.0.0.1, so the two never share a pin.
const QString tlsHost = QStringLiteral("localhost");

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in order into one byte string, so a case can spell out the client's whole
// expected output message by message, for example version line, security choice, ClientInit.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Encodes big-endian, the byte order of RFB integers: u32(256) gives 0, 0, 1, 0.
Bytes u32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// What one run left behind on both ends. If the connection itself fails, only result is set and
// the other fields keep their empty or zero values.
struct Outcome {
  std::expected<RFBClient::ServerInfo, RFBError> result;
  Bytes clientBytes;  // everything the server received
  int minorVersion = 0;
  int bufferWidth = 0, bufferHeight = 0;
  std::pair<int, int> requestSize;
};

// Plays one script against a real client on loopback and collects both sides' view. The handshake
// runs synchronously on the calling thread, so a script has to send everything the client waits
// for, or close, for the call to return.
Outcome runHandshake(const ScriptedRFBServer::Script& script, Credentials credentials, const QString& host = tlsHost) {
  ScriptedRFBServer server(script);
  auto transport = std::make_shared<RFBSocketTransport>();
  // Starts at 1x1 so that a resize caused by ServerInit shows up in the recorded buffer size.
  PixelBuffer buffer(1, 1);
  // The error here is only a placeholder for the expected; both the failed connect and the
  // finished handshake overwrite it.
  Outcome out{std::unexpected(RFBError::closedByPeer()), {}, 0, 0, 0, {}};
  if (auto connected = transport->connect(host, server.port(), 15); !connected) {
    out.result = std::unexpected(connected.error());
    return out;
  }
  RFBClient client(transport, buffer, host, std::move(credentials));
  out.result = client.handshake();
  out.minorVersion = client.minorVersion();
  out.requestSize = client.requestSize();
  // The client must hang up before finish() is called: many scripts end in waitForClientClose()
  // and would otherwise still be waiting for it.
  transport->close();
  out.clientBytes = server.finish();
  out.bufferWidth = buffer.width();
  out.bufferHeight = buffer.height();
  return out;
}

// Script pieces.
void greet(ScriptedConnection& c, std::string_view version = "RFB 003.008\n") {
  // An RFB version line is exactly 12 bytes, newline included, hence the receive(12) that follows.
  // When the client rejects the version it sends nothing, and that receive ends with the client's
  // close instead.
  c.send(version);
  c.receive(12);
}
// Plays the security list of 3.7 and later: a count byte, one byte per type, then the client's
// one-byte choice. The choice is read but not checked here; cases that care compare it through
// clientBytes or read it themselves.
void offer(ScriptedConnection& c, const Bytes& types) {
  c.sendU8(static_cast<uint8_t>(types.size()));
  c.send(types);
  c.receive(1);
}
// Completes a successful handshake. ClientInit has to be read before ServerInit is sent, and the
// connection then stays open until the client closes, so the client cannot mistake an early
// hang-up for a failure.
void finishInit(ScriptedConnection& c, uint16_t w = 1024, uint16_t h = 768, std::string_view name = "scripted") {
  c.receive(1);  // ClientInit
  c.send(testing::serverInit(w, h, name));
  c.waitForClientClose();
}
// A VNC challenge whose response must match the password.
void vncChallenge(ScriptedConnection& c, const QString& password, bool accept = true) {
  // A fresh random challenge on each call means the response bytes cannot be written down in
  // advance, so cases that succeed in answering it leave clientBytes unset.
  std::array<uint8_t, 16> challenge{};
  RAND_bytes(challenge.data(), 16);
  c.send(challenge);
  const auto response = c.receive(16);
  // Computes the expected response with the program's own RFBSecurity function, so the check ties
  // what the client sent to this challenge and this password.
  const auto expected = RFBSecurity::vncChallengeResponse(challenge, password);
  EXPECT_TRUE(response && expected && std::equal(response->begin(), response->end(), expected->begin()));
  // The security result is a 32-bit status, 0 for success and 1 for failure. What follows a
  // failure depends on the protocol version, so the caller sends any reason text itself.
  c.sendU32(accept ? 0 : 1);
}
// The VeNCrypt exchange up to the subtype acknowledgement; with `expectedChoice`, also checks the
// subtype the client picks.
void veNCrypt(ScriptedConnection& c, const std::vector<uint32_t>& subtypes, uint8_t subtypeAck = 1,
              std::optional<uint32_t> expectedChoice = std::nullopt) {
  // The server announces VeNCrypt 0.2 as two bytes, major then minor, and the client answers with
  // the two bytes of the version it picked.
  c.sendU8(0);
  c.sendU8(2);
  c.receive(2);
  // Zero accepts the version here, while the subtype acknowledgement at the end of the exchange
  // works the other way round: 1 accepts and 0 refuses.
  c.sendU8(0);
  c.sendU8(static_cast<uint8_t>(subtypes.size()));
  // Subtypes travel as 32-bit values, unlike the one-byte security types of the outer list, so the
  // client's choice is four bytes as well.
  for (const uint32_t s : subtypes) c.sendU32(s);
  const auto chosen = c.receive(4);
  if (expectedChoice) {
    EXPECT_TRUE(chosen && *chosen == u32(*expectedChoice));
  }
  c.sendU8(subtypeAck);
}

RFBError protocolError(const char* text) { return RFBError::protocolError(QString::fromUtf8(text)); }

// One table row for runCases(). For clientBytes, an empty vector demands that the client sent
// nothing at all, while nullopt skips the comparison, as needed where the output depends on random
// data.
struct Case {
  const char* name;
  ScriptedRFBServer::Script script;
  Credentials credentials;
  // The expected desktop width on success, or the error.
  std::variant<int, RFBError> expected;
  std::optional<Bytes> clientBytes;  // when given, exactly what the client must have sent
};

const Credentials noCredentials{};
// The user name is nullopt, meaning absent. An absent value and an empty string are kept apart in
// these tests: Plain sends an empty password but refuses an absent one.
const Credentials passwordOnly{std::nullopt, QStringLiteral("secret")};
const Credentials userAndPassword{QStringLiteral("admin"), QStringLiteral("secret")};

// Runs the rows in order, each with its own server and client. A failed ASSERT returns from this
// function, so the rows after it are not run; a failed EXPECT lets them continue.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's name to each failure reported inside the loop body, since the line number
    // alone would be the same for every row.
    SCOPED_TRACE(c.name);
    const Outcome out = runHandshake(c.script, c.credentials);
    if (const int* width = std::get_if<int>(&c.expected)) {
      // Has to be an ASSERT, because the next line reads the value of the expected, which exists
      // only on success. The error branch below guards its error() call in the same way.
      ASSERT_TRUE(out.result) << out.result.error().localizedDescription().toStdString();
      EXPECT_EQ(out.result->width, *width);
    } else {
      ASSERT_FALSE(out.result) << "handshake succeeded";
      EXPECT_EQ(out.result.error(), std::get<RFBError>(c.expected)) << out.result.error().localizedDescription().toStdString();
    }
    if (c.clientBytes) {
      EXPECT_EQ(out.clientBytes, *c.clientBytes);
    }
  }
}

// Checks which version line the client answers with and which message flow it then follows.
// Greetings it rejects must leave clientBytes empty: the error comes before any reply is written.
TEST(RFBHandshakeTest, Versions) {
  runCases({
      {"3.889 is spoken as 3.8", [](ScriptedConnection& c) {
         greet(c, "RFB 003.889\n");
         offer(c, {1});
         // Version 3.8 sends a security result even after None, so this zero status must be there
         // before ClientInit. The 3.7 case below omits it.
         c.sendU32(0);
         finishInit(c);
       }, noCredentials, 1024, concat({bytes("RFB 003.008\n"), {1}, {1}})},
      {"3.5 is spoken as 3.3", [](ScriptedConnection& c) {
         greet(c, "RFB 003.005\n");
         // In 3.3 the server dictates the type as a 32-bit number and the client sends no choice.
         // The expected output is therefore the version line and a single 1, which is ClientInit.
         c.sendU32(1);
         finishInit(c);
       }, noCredentials, 1024, concat({bytes("RFB 003.003\n"), {1}})},
      {"3.7 reads no result after None", [](ScriptedConnection& c) {
         greet(c, "RFB 003.007\n");
         offer(c, {1});
         finishInit(c);
       }, noCredentials, 1024, concat({bytes("RFB 003.007\n"), {1}, {1}})},
      {"major version 4", [](ScriptedConnection& c) { greet(c, "RFB 004.000\n"); c.waitForClientClose(); },
       noCredentials, RFBError::unsupportedVersion(QStringLiteral("RFB 004.000")), Bytes{}},
      {"version 3.2", [](ScriptedConnection& c) { greet(c, "RFB 003.002\n"); c.waitForClientClose(); },
       noCredentials, RFBError::unsupportedVersion(QStringLiteral("RFB 003.002")), Bytes{}},
      {"not RFB", [](ScriptedConnection& c) { greet(c, "HTTP/1.1 400"); c.waitForClientClose(); },
       noCredentials, RFBError::protocolError(QStringLiteral("VNC 서버가 아닙니다")), Bytes{}},
      {"unparsable minor", [](ScriptedConnection& c) { greet(c, "RFB 003.0x8\n"); c.waitForClientClose(); },
       noCredentials, RFBError::protocolError(QStringLiteral("VNC 서버가 아닙니다")), Bytes{}},
      {"closed during the greeting", [](ScriptedConnection& c) { c.send("RFB 003"); c.close(); },
       noCredentials, RFBError::closedByPeer(), Bytes{}},
  });
}

TEST(RFBHandshakeTest, Version33Security) {
  runCases({
      {"VNC authentication", [](ScriptedConnection& c) {
         greet(c, "RFB 003.003\n");
         c.sendU32(2);
         vncChallenge(c, QStringLiteral("secret"));
         finishInit(c);
       }, passwordOnly, 1024, std::nullopt},
      {"refused without a reason", [](ScriptedConnection& c) {
         greet(c, "RFB 003.003\n");
         c.sendU32(2);
         // The status is 1 and nothing follows it, because 3.3 has no reason text. The client must
         // report a plain authFailed() without waiting for more bytes.
         vncChallenge(c, QStringLiteral("secret"), false);
         c.waitForClientClose();
       }, passwordOnly, RFBError::authFailed(), std::nullopt},
      {"server failure", [](ScriptedConnection& c) {
         greet(c, "RFB 003.003\n");
         // Type 0 means the server gives up, and a length-prefixed reason follows: 7 bytes for "go
         // away".
         c.sendU32(0);
         c.sendU32(7);
         c.send("go away");
         c.waitForClientClose();
       }, noCredentials, RFBError::connectFailed(QStringLiteral("go away")), std::nullopt},
      {"unknown type", [](ScriptedConnection& c) {
         greet(c, "RFB 003.003\n");
         // The type is 32 bits wide on the wire but is reported as one byte: 0x105 keeps its low
         // byte, 5.
         c.sendU32(0x105);
         c.waitForClientClose();
       }, noCredentials, RFBError::noCommonSecurity({5}), std::nullopt},
  });
}

TEST(RFBHandshakeTest, ChoiceOfSecurityType) {
  // Builds a script that offers the given types, checks the one picked and hangs up at once. A
  // client that goes on reading reports closedByPeer(), so the ARD row without a user name, which
  // expects authRequiresUsername(), shows that this check comes before the server's parameters are
  // read.
  auto chooses = [](Bytes offered, uint8_t expectedChoice) {
    return [offered, expectedChoice](ScriptedConnection& c) {
      greet(c);
      c.sendU8(static_cast<uint8_t>(offered.size()));
      c.send(offered);
      const auto choice = c.receive(1);
      EXPECT_TRUE(choice && (*choice)[0] == expectedChoice);
      c.close();
    };
  };
  const Bytes version = bytes("RFB 003.008\n");
  runCases({
      // The script ends after the choice, so the client then sees the connection close.
      {"None over VNC", chooses({2, 1}, 1), passwordOnly, RFBError::closedByPeer(), concat({version, {1}})},
      {"None over VeNCrypt", chooses({19, 1}, 1), passwordOnly, RFBError::closedByPeer(), concat({version, {1}})},
      {"VeNCrypt over VNC", chooses({2, 19}, 19), passwordOnly, RFBError::closedByPeer(), std::nullopt},
      {"VNC over ARD without a user name", chooses({2, 30}, 2), passwordOnly, RFBError::closedByPeer(), std::nullopt},
      {"ARD over VNC with a user name", chooses({2, 30}, 30), userAndPassword, RFBError::closedByPeer(), std::nullopt},
      {"ARD alone needs a user name", chooses({30}, 30), passwordOnly, RFBError::authRequiresUsername(),
       concat({version, {30}})},
      {"VNC without a password", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {2});
         // The challenge content does not matter, since no response may follow: the expected
         // output stops at the choice byte. An empty password counts as missing for VNC
         // authentication.
         c.send(Bytes(16, 9));
         c.waitForClientClose();
       }, Credentials{std::nullopt, QString()}, RFBError::authRequiresPassword(), concat({version, {2}})},
      {"Tight alone", [](ScriptedConnection& c) {
         greet(c);
         // Count and type are sent by hand rather than through offer(), because no choice byte
         // comes back: the expected output is the version line alone.
         c.sendU8(1);
         c.sendU8(16);
         c.waitForClientClose();
       }, noCredentials, RFBError::noCommonSecurity({16}), version},
      {"unknown types are reported as offered", [](ScriptedConnection& c) {
         greet(c);
         c.sendU8(2);
         c.send(Bytes{200, 16});
         c.waitForClientClose();
       }, noCredentials, RFBError::noCommonSecurity({200, 16}), version},
      {"failure instead of types", [](ScriptedConnection& c) {
         greet(c);
         // A count of zero replaces the type list with a failure reason, sent as a 32-bit length
         // and the text.
         c.sendU8(0);
         c.sendU32(4);
         c.send("busy");
         c.waitForClientClose();
       }, noCredentials, RFBError::connectFailed(QStringLiteral("busy")), version},
      {"oversized failure reason", [](ScriptedConnection& c) {
         greet(c);
         c.sendU8(0);
         // Only the length is sent. The client has to refuse on the number itself, as the 5000
         // bytes it announces never arrive.
         c.sendU32(5000);
         c.waitForClientClose();
       }, noCredentials, RFBError::tooLarge(QStringLiteral("reason")), version},
  });
}

TEST(RFBHandshakeTest, SecurityResults) {
  // Builds a script whose VNC authentication is refused with status 1; the failure callback then
  // plays whatever the server sends after that status. An empty, oversized or truncated reason
  // must still end in authFailed(), so trouble with the text does not hide the refusal.
  auto vncThenStatus = [](std::string_view version, std::function<void(ScriptedConnection&)> failure) {
    return [version, failure](ScriptedConnection& c) {
      greet(c, version);
      offer(c, {2});
      vncChallenge(c, QStringLiteral("secret"), false);
      failure(c);
      c.waitForClientClose();
    };
  };
  runCases({
      {"VNC accepted", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {2});
         vncChallenge(c, QStringLiteral("secret"));
         finishInit(c, 640, 480);
       }, passwordOnly, 640, std::nullopt},
      {"empty reason", vncThenStatus("RFB 003.008\n", [](ScriptedConnection& c) { c.sendU32(0); }), passwordOnly,
       RFBError::authFailed(), std::nullopt},
      {"with a reason", vncThenStatus("RFB 003.008\n", [](ScriptedConnection& c) {
         c.sendU32(12);
         c.send("bad password");
       }), passwordOnly, RFBError::authFailed(QStringLiteral("bad password")), std::nullopt},
      {"oversized reason is not read", vncThenStatus("RFB 003.008\n", [](ScriptedConnection& c) { c.sendU32(4097); }),
       passwordOnly, RFBError::authFailed(), std::nullopt},
      {"truncated reason", vncThenStatus("RFB 003.008\n", [](ScriptedConnection& c) {
         // Announces 50 bytes but delivers 5 and closes. The refusal is already known by then, so
         // the client reports authFailed() and not closedByPeer().
         c.sendU32(50);
         c.send("short");
         c.close();
       }), passwordOnly, RFBError::authFailed(), std::nullopt},
      {"3.7 has no reason", vncThenStatus("RFB 003.007\n", [](ScriptedConnection&) {}), passwordOnly,
       RFBError::authFailed(), std::nullopt},
  });
}

TEST(RFBHandshakeTest, VeNCryptWithoutTLS) {
  // What the client has sent once the version is agreed: its version line, the choice of type 19,
  // and VeNCrypt version 0.2.
  const Bytes head = concat({bytes("RFB 003.008\n"), {19}, {0, 2}});
  runCases({
      {"version 0.1", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         c.sendU8(0);
         c.sendU8(1);
         c.waitForClientClose();
       }, userAndPassword, RFBError::unsupportedVersion(QStringLiteral("VeNCrypt 0.1")), std::nullopt},
      {"version refused", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         c.sendU8(0);
         c.sendU8(2);
         c.receive(2);
         // A nonzero byte refuses the version the client picked, so the exchange stops before any
         // subtype is listed.
         c.sendU8(1);
         c.waitForClientClose();
       }, userAndPassword, protocolError("VeNCrypt version"), head},
      {"anonymous TLS only", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         c.sendU8(0);
         c.sendU8(2);
         c.receive(2);
         c.sendU8(0);
         c.sendU8(3);
         // These three subtypes are reported by their low byte, 257 as 1, 258 as 2 and 259 as 3,
         // and the client sends no choice for them.
         for (uint32_t s : {257u, 258u, 259u}) c.sendU32(s);
         c.waitForClientClose();
       }, userAndPassword, RFBError::noCommonSecurity({1, 2, 3}), head},
      {"Plain in the clear", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         veNCrypt(c, {256});
         // Two 32-bit lengths make 8 bytes, then 5 for "admin" and 6 for "secret". Both lengths
         // come before both strings.
         c.receive(8 + 5 + 6);
         c.sendU32(0);
         finishInit(c);
       }, userAndPassword, 1024, concat({head, u32(256), u32(5), u32(6), bytes("admin"), bytes("secret"), {1}})},
      {"Plain sends an empty password", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         veNCrypt(c, {256});
         // An empty password still sends its length of zero, so only the two lengths and the user
         // name arrive: 8 + 5 bytes.
         c.receive(8 + 5);
         c.sendU32(0);
         finishInit(c);
       }, Credentials{QStringLiteral("admin"), QString()}, 1024,
       concat({head, u32(256), u32(5), u32(0), bytes("admin"), {1}})},
      {"Plain without a password", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         veNCrypt(c, {256});
         // The client answers with the subtype first and notices the missing password afterwards,
         // which is why the expected output includes u32(256) but no credentials.
         c.waitForClientClose();
       }, Credentials{QStringLiteral("admin"), std::nullopt}, RFBError::authRequiresPassword(), concat({head, u32(256)})},
      {"Plain without a user name", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         veNCrypt(c, {256});
         c.waitForClientClose();
       }, passwordOnly, RFBError::authRequiresUsername(), concat({head, u32(256)})},
      {"subtype refused", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {19});
         veNCrypt(c, {256}, 0);
         c.waitForClientClose();
       }, userAndPassword, RFBError::authFailed(), concat({head, u32(256)})},
  });
}

// Fixture for tests that write real pins to the system's secret store. It removes the pin for
// tlsHost before and after each test, so that every test starts from a first use.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QByteArray probe;
    const int status = platform::keychain::copy(TLSTrustStore::service(), QStringLiteral("probe"), probe);
    // The probe item need not exist: itemNotFound also shows that the store answers. Any other
    // status skips the test instead of failing it.
    if (status != platform::keychain::success && status != platform::keychain::itemNotFound) {
      GTEST_SKIP() << "needs the Secret Service (run under scripts/with-keyring), status " << status;
    }
    // Clears a pin left over from a run that ended before TearDown(); otherwise the first
    // connection would be compared with an old certificate.
    platform::keychain::remove(TLSTrustStore::service(), tlsHost);
  }
  void TearDown() override { platform::keychain::remove(TLSTrustStore::service(), tlsHost); }

  // Reads the raw pin, bypassing TLSTrustStore. The lookup status is ignored, and the tests rely
  // on a missing pin reading as an empty array.
  static QByteArray stored() {
    QByteArray value;
    platform::keychain::copy(TLSTrustStore::service(), tlsHost, value);
    return value;
  }
  static QByteArray asBytes(const CertificateFingerprint& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
  }
};

using RFBHandshakeTLSTest = KeychainTest;

TEST_F(RFBHandshakeTLSTest, X509SubtypesRunInsideTLS) {
  // One certificate serves all rows. The first connection pins it for tlsHost, so a different
  // certificate in a later row would be refused as changed.
  const TestCertificate certificate = TestCertificate::make("localhost");
  const Bytes head = concat({bytes("RFB 003.008\n"), {19}, {0, 2}});
  // Builds a script that checks the chosen subtype, switches the connection to TLS and plays the
  // inner part over it. The certificate is captured by reference and must outlive the run.
  auto tlsThen = [&](std::vector<uint32_t> subtypes, uint32_t expected, std::function<void(ScriptedConnection&)> inside) {
    return [&certificate, subtypes, expected, inside](ScriptedConnection& c) {
      greet(c);
      offer(c, {19});
      veNCrypt(c, subtypes, 1, expected);
      if (!c.startTLS(certificate)) return;
      inside(c);
    };
  };
  runCases({
      {"X509None", tlsThen({260}, 260, [](ScriptedConnection& c) {
         c.sendU32(0);
         finishInit(c, 800, 600);
       }), noCredentials, 800, std::nullopt},
      {"X509Vnc", tlsThen({261, 2}, 261, [](ScriptedConnection& c) {
         vncChallenge(c, QStringLiteral("secret"));
         finishInit(c, 800, 600);
       }), passwordOnly, 800, std::nullopt},
      {"X509Plain preferred over Plain with a user name", tlsThen({256, 262}, 262, [](ScriptedConnection& c) {
         const auto credentials = c.receive(8 + 5 + 6);
         EXPECT_TRUE(credentials && *credentials == concat({u32(5), u32(6), bytes("admin"), bytes("secret")}));
         c.sendU32(0);
         finishInit(c, 800, 600);
       }), userAndPassword, 800, std::nullopt},
      {"X509Plain chosen without a user name fails inside TLS", tlsThen({256, 262}, 262, [](ScriptedConnection& c) {
         // Both offered subtypes need a user name, yet the client still picks the X509 one and
         // completes TLS; the missing name is reported only then.
         c.waitForClientClose();
       }), passwordOnly, RFBError::authRequiresUsername(), std::nullopt},
      {"X509None preferred without a user name", tlsThen({262, 261, 260}, 260, [](ScriptedConnection& c) {
         // The server lists 262, 261, 260 and the client takes the last, so the choice follows the
         // client's own ranking and not the order of the offer.
         c.sendU32(0);
         finishInit(c, 800, 600);
       }), passwordOnly, 800, std::nullopt},
  });
  // Every case above connected to the same host with the same certificate: one pin.
  EXPECT_EQ(stored(), asBytes(certificate.fingerprint()));
}

TEST_F(RFBHandshakeTLSTest, PinIsStoredOnFirstUseAndEnforcedAfterwards) {
  auto x509None = [](const TestCertificate& certificate) {
    return [&certificate](ScriptedConnection& c) {
      greet(c);
      offer(c, {19});
      veNCrypt(c, {260});
      if (!c.startTLS(certificate)) return;
      c.sendU32(0);
      finishInit(c);
    };
  };
  // Both certificates carry the same host name, so only the pinned fingerprint can tell them
  // apart.
  const TestCertificate first = TestCertificate::make("localhost");
  const TestCertificate second = TestCertificate::make("localhost");
  ASSERT_TRUE(stored().isEmpty());
  EXPECT_TRUE(runHandshake(x509None(first), noCredentials).result);
  EXPECT_EQ(stored(), asBytes(first.fingerprint()));
  EXPECT_TRUE(runHandshake(x509None(first), noCredentials).result);

  const Outcome changed = runHandshake(x509None(second), noCredentials);
  ASSERT_FALSE(changed.result);
  EXPECT_EQ(changed.result.error(), RFBError::certificateChanged(tlsHost));
  // A refused certificate must not replace the pin; otherwise a second attempt with it would be
  // accepted.
  EXPECT_EQ(stored(), asBytes(first.fingerprint()));

  // Once the item is deleted outside the program, the next connection is a first use again.
  platform::keychain::remove(TLSTrustStore::service(), tlsHost);
  EXPECT_TRUE(runHandshake(x509None(second), noCredentials).result);
  EXPECT_EQ(stored(), asBytes(second.fingerprint()));
}

TEST_F(KeychainTest, TrustStoreSavesAndReplaces) {
  CertificateFingerprint a{}, b{};
  a.fill(1);
  b.fill(2);
  EXPECT_TRUE(std::holds_alternative<TLSTrustStore::NotStored>(TLSTrustStore::load(tlsHost)));
  EXPECT_TRUE(TLSTrustStore::save(tlsHost, a));
  // std::get throws if load() returned another alternative, so this also checks that a value was
  // found.
  EXPECT_EQ(std::get<QByteArray>(TLSTrustStore::load(tlsHost)), asBytes(a));
  EXPECT_TRUE(TLSTrustStore::save(tlsHost, b));
  EXPECT_EQ(std::get<QByteArray>(TLSTrustStore::load(tlsHost)), asBytes(b));
  EXPECT_EQ(TLSTrustStore::verify(tlsHost, a).error(), RFBError::certificateChanged(tlsHost));
  EXPECT_TRUE(TLSTrustStore::verify(tlsHost, b));
}

TEST(RFBHandshakeTest, AppleRemoteDesktop) {
  // Sends raw Diffie-Hellman parameters with generator 2 and expects the client to give up. For
  // the lengths 0 and 1025 no prime or public value is sent, so the client must reject the length
  // by itself.
  auto ard = [](uint16_t keyLength, Bytes prime, Bytes publicValue) {
    return [keyLength, prime, publicValue](ScriptedConnection& c) {
      greet(c);
      offer(c, {30});
      c.sendU16(2);
      c.sendU16(keyLength);
      c.send(prime);
      c.send(publicValue);
      c.waitForClientClose();
    };
  };
  auto ardAccepting = [](testing::ARDServerSide server) {
    return [server](ScriptedConnection& c) {
      greet(c);
      offer(c, {30});
      const auto length = static_cast<uint16_t>(server.parameters.prime.size());
      c.sendU16(server.parameters.generator);
      c.sendU16(length);
      c.send(server.parameters.prime);
      c.send(server.parameters.serverPublic);
      // The reply is 128 bytes of encrypted credentials plus a client public value as long as the
      // prime: with a 64-byte prime, 128 + 64 = 192 bytes.
      const auto response = c.receive(128 + length);
      Bytes user, password;
      const bool decrypted = response && server.decrypt(*response, user, password);
      EXPECT_TRUE(decrypted);
      // Compares up to and including the zero terminator, 6 bytes for "admin" and 7 for "secret",
      // and ignores the padding behind it. A mismatch sends status 1, so the row fails on the
      // client side too.
      const bool match = decrypted && Bytes(user.begin(), user.begin() + 6) == Bytes{'a', 'd', 'm', 'i', 'n', 0} &&
                         Bytes(password.begin(), password.begin() + 7) == Bytes{'s', 'e', 'c', 'r', 'e', 't', 0};
      c.sendU32(match ? 0 : 1);
      finishInit(c);
    };
  };
  // The largest key a server may announce, over an odd modulus of 8192 bits: slow arithmetic must
  // still finish.
  Bytes largeModulus(1024);
  RAND_bytes(largeModulus.data(), 1024);
  // The number is big-endian: the top bit of byte 0 gives it the full 8192 bits, and the low bit
  // of byte 1023 makes it odd. Its 1024 bytes are accepted, while the row with 1025 is refused.
  largeModulus[0] |= 0x80;
  largeModulus[1023] |= 1;
  runCases({
      {"512-bit group", ardAccepting(testing::ARDServerSide::withPrime(512)), userAndPassword, 1024, std::nullopt},
      {"largest key", ardAccepting(testing::ARDServerSide::make(largeModulus)), userAndPassword, 1024, std::nullopt},
      {"key length 0", ard(0, {}, {}), userAndPassword, protocolError("DH key 0"), std::nullopt},
      {"key length 1025", ard(1025, {}, {}), userAndPassword, protocolError("DH key 1025"), std::nullopt},
      {"zero modulus", ard(16, Bytes(16, 0), Bytes(16, 3)), userAndPassword, protocolError("DH prime"), std::nullopt},
      {"modulus one", ard(4, {0, 0, 0, 1}, {0, 0, 0, 1}), userAndPassword, protocolError("DH prime"), std::nullopt},
      {"truncated parameters", [](ScriptedConnection& c) {
         greet(c);
         offer(c, {30});
         c.sendU16(2);
         c.sendU16(128);
         // A key length of 128 calls for 256 bytes, the prime and the public value, so the client
         // is still reading when the connection closes after 100.
         c.send(Bytes(100, 1));
         c.close();
       }, userAndPassword, RFBError::closedByPeer(), std::nullopt},
      {"no password", ard(16, Bytes(16, 7), Bytes(16, 3)), Credentials{QStringLiteral("admin"), QString()},
       RFBError::authRequiresPassword(), std::nullopt},
  });
}

TEST(RFBHandshakeTest, ServerInit) {
  // Takes the shortest way to ServerInit, None over 3.8, reads ClientInit and leaves the
  // ServerInit bytes to the tail callback.
  auto init = [](std::function<void(ScriptedConnection&)> tail) {
    return [tail](ScriptedConnection& c) {
      greet(c);
      offer(c, {1});
      c.sendU32(0);
      c.receive(1);
      tail(c);
      c.waitForClientClose();
    };
  };
  auto header = [](uint16_t w, uint16_t h, uint8_t bpp, uint32_t nameLength) {
    // ServerInit without its name: size, pixel format with the given depth, name length.
    const auto format = RFBPixelFormat::native().encoded();
    // The 24 bytes are width and height (0 to 3), the 16-byte pixel format (4 to 19) and the name
    // length (20 to 23).
    std::array<uint8_t, 24> out{};
    out[0] = static_cast<uint8_t>(w >> 8);
    out[1] = static_cast<uint8_t>(w);
    out[2] = static_cast<uint8_t>(h >> 8);
    out[3] = static_cast<uint8_t>(h);
    std::copy(format.begin(), format.end(), out.begin() + 4);
    // Bits per pixel is the first byte of the pixel format, so it must be written after the copy,
    // which would otherwise overwrite it.
    out[4] = bpp;
    // Writes the length big-endian: 4097, or 0x1001, becomes 0, 0, 0x10, 1. No name is appended,
    // so the client must refuse such a length before reading the text.
    for (int i = 0; i < 4; ++i) out[20 + i] = static_cast<uint8_t>(nameLength >> (24 - 8 * i));
    return Bytes(out.begin(), out.end());
  };
  runCases({
      {"name of 4097 bytes", init([&](ScriptedConnection& c) { c.send(header(800, 600, 32, 4097)); }), noCredentials,
       RFBError::tooLarge(QStringLiteral("name")), std::nullopt},
      {"width 16385", init([&](ScriptedConnection& c) { c.send(testing::serverInit(16385 & 0xFFFF, 768, "n")); }),
       noCredentials, protocolError("size 16385x768"), std::nullopt},
      {"width 0", init([&](ScriptedConnection& c) { c.send(testing::serverInit(0, 768, "n")); }), noCredentials,
       protocolError("size 0x768"), std::nullopt},
      {"height 65535", init([&](ScriptedConnection& c) { c.send(testing::serverInit(800, 65535, "n")); }), noCredentials,
       protocolError("size 800x65535"), std::nullopt},
      {"24 bits per pixel", init([&](ScriptedConnection& c) { c.send(header(800, 600, 24, 0)); }), noCredentials,
       protocolError("bpp 24"), std::nullopt},
      {"truncated name", init([&](ScriptedConnection& c) {
         c.send(header(800, 600, 32, 100));
         c.send("abc");
         c.close();
       }), noCredentials, RFBError::closedByPeer(), std::nullopt},
  });
}

TEST(RFBHandshakeTest, ServerInitSizesTheBufferAndDecodesTheName) {
  const Outcome out = runHandshake(
      [](ScriptedConnection& c) {
        greet(c);
        offer(c, {1});
        c.sendU32(0);
        c.receive(1);
        // The byte 0xFF is not valid UTF-8, and the client must turn it into U+FFFD rather than
        // fail. The space after the escape is needed, because the d and e of "desk" are hex digits
        // and would be read as part of it.
        c.send(testing::serverInit(1280, 720, "한글 \xFF desk"));
        c.waitForClientClose();
      },
      noCredentials);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->width, 1280);
  EXPECT_EQ(out.result->height, 720);
  EXPECT_EQ(out.result->name, QString::fromUtf8("한글 \uFFFD desk"));
  EXPECT_EQ(out.result->format, RFBPixelFormat::native());
  // The client itself must have resized the buffer, which runHandshake() created at 1x1.
  EXPECT_EQ(out.bufferWidth, 1280);
  EXPECT_EQ(out.bufferHeight, 720);
  EXPECT_EQ(out.requestSize, std::make_pair(1280, 720));
  EXPECT_EQ(out.minorVersion, 8);
}

}  // namespace
}  // namespace corvane::vnc
