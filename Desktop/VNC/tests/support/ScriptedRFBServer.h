#pragma once

// A small RFB server of the tests' own: a thread on a loopback listening socket that accepts one
// connection and plays a script against it. Every operation is bounded (60 s), so a client that
// misbehaves ends the script instead of hanging the test.

#include "Desktop/VNC/tests/support/TestCertificate.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::vnc::testing {

// The server's side of the one accepted connection, as the script sees it.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(int fd);
  ~ScriptedConnection();

  bool send(std::span<const uint8_t> bytes);
  bool send(std::string_view text);
  bool sendU8(uint8_t v);
  bool sendU16(uint16_t v);
  bool sendU32(uint32_t v);
  // Exactly `count` bytes from the client, or absent when it closed or stayed silent too long.
  std::optional<std::vector<uint8_t>> receive(size_t count);
  // Upgrades the connection to TLS as the server, with this certificate.
  bool startTLS(const TestCertificate& certificate);
  // Reads until the client closes (bounded); true when it did.
  bool waitForClientClose();
  void close();

  // Everything received from the client so far, in order (decrypted once TLS is on).
  const std::vector<uint8_t>& received() const { return received_; }

 private:
  int fd_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::vector<uint8_t> received_;
};

class ScriptedRFBServer {
 public:
  using Script = std::function<void(ScriptedConnection&)>;

  // Starts listening on 127.0.0.1 (a free port) and plays `script` on the first connection.
  explicit ScriptedRFBServer(Script script);
  ~ScriptedRFBServer();
  ScriptedRFBServer(const ScriptedRFBServer&) = delete;
  ScriptedRFBServer& operator=(const ScriptedRFBServer&) = delete;

  int port() const { return port_; }
  // Waits for the script to end and returns what the client sent.
  std::vector<uint8_t> finish();

 private:
  void run();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<uint8_t> received_;
};

// The standard ServerInit of the scripts: the given size, the client's native pixel format, a name.
std::vector<uint8_t> serverInit(uint16_t width, uint16_t height, std::string_view name = "scripted");

}  // namespace corvane::vnc::testing
