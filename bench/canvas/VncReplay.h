#pragma once

// A VNC session's server side, recorded once from a real server and played back later on loopback.
//
// The recording is what the server sent, as it arrived (each piece with its delay after the one
// before), through a relay between the real VNC engine and Xvnc; the client side is not kept. Played
// back to the same engine, which answers the same handshake and asks for the same pixel format and
// encodings, the stream decodes as it did then.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::bench {

struct ServerRecording {
  struct Piece {
    uint32_t delayMicroseconds = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Piece> pieces;

  uint64_t byteCount() const;
  bool save(const std::string& path) const;
  static bool load(const std::string& path, ServerRecording& recording);
};

// Records `seconds` of a busy 1920 × 1080 desktop on a fresh Xvnc (the animation `busyDesktop`, an
// X client, drawing on it), as the real VNC engine receives it with its usual encodings (Tight
// first). Needs the Qt event loop of the calling (main) thread. False, with a reason, when it could
// not be made.
bool recordBusyVncSession(const std::string& busyDesktop, double seconds, ServerRecording& recording,
                          std::string& error);

// Plays a recording to the first client that connects to 127.0.0.1:port(), at its recorded pace,
// reading and dropping whatever the client sends; the connection stays open after the last piece
// until the server is destroyed.
class ReplayServer {
 public:
  explicit ReplayServer(const ServerRecording& recording);
  ~ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  int port() const { return port_; }
  bool finished() const { return finished_.load(); }
  uint64_t bytesSent() const { return sent_.load(); }

 private:
  void run();

  const ServerRecording& recording_;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace corvane::bench
