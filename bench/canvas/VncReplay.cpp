/*
 * Captures the bytes a VNC server sends during a live session and plays them back later with the
 * same spacing. While recording, a relay thread between engine and server forwards both directions
 * and stores the server's bytes as timed pieces, which the main thread takes under a lock after
 * the surface has been told to disconnect. The pieces can go to a file and come back from it. For
 * playback, a thread accepts one client, sends each piece when it falls due and discards the
 * client's bytes, while atomics carry its progress to other threads.
 */
#include "bench/canvas/VncReplay.h"

#include "Desktop/VNC/VNCSurface.h"
#include "Desktop/VNC/tests/support/XvncPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

extern char** environ;

namespace corvane::bench {

namespace {

// Eight bytes with no terminating zero, so sizeof is exactly what save() writes and load()
// compares.
constexpr char magic[8] = {'C', 'V', 'R', 'F', 'B', 'R', 'E', 'C'};

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
// back. On failure the result is -1 and `port` keeps its old value.
int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int connectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send() may accept part of the buffer, so the loop goes on from there: with 40000 of 65536 bytes
// taken, the next call offers 25536. MSG_NOSIGNAL makes a closed peer a false result instead of a
// SIGPIPE that would end the process.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Linux limits a thread name to 15 characters; "bench.replay" has 12.
void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Relays one client to the server and keeps what the server sends, with its timing.
class RecordingRelay {
 public:
  // Listening starts before the thread does, so port() is valid once the constructor returns and
  // an early client waits in the backlog.
  explicit RecordingRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  // An idle run() wakes every 50 ms to check `stopping_`. The listener is closed after the join
  // because the thread still polls it until then.
  ~RecordingRelay() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }
  // Moves the pieces out, so a second call does not return them again; the lock keeps the move
  // apart from a push_back in the relay thread.
  ServerRecording take() {
    std::lock_guard guard(lock_);
    return std::move(recording_);
  }

 private:
  void run() {
    nameThread("bench.relay");
    pollfd waiting{listener_, POLLIN, 0};
    // poll ignores a negative descriptor, so if listening failed this loop times out until the
    // destructor sets `stopping_`.
    while (!stopping_ && ::poll(&waiting, 1, 50) <= 0) {}
    if (stopping_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connectToLoopback(serverPort_);
    if (client < 0 || server < 0) return;
    std::vector<uint8_t> chunk(1 << 16);
    auto last = std::chrono::steady_clock::now();
    while (!stopping_) {
      pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(both, 2, 50) <= 0) continue;
      // Any event leads to a recv, not just POLLIN: after a hang-up or an error it returns 0 or -1
      // and ends the relay.
      if (both[0].revents != 0) {
        const ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
        if (n <= 0 || !writeAll(server, chunk.data(), static_cast<size_t>(n))) break;
      }
      if (both[1].revents != 0) {
        const ssize_t n = ::recv(server, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        const auto now = std::chrono::steady_clock::now();
        {
          std::lock_guard guard(lock_);
          // The first piece has delay 0, so the wait before it is not played back. Arrivals 16 ms
          // apart store 16000; 32 bits hold a gap of about 71 minutes.
          const auto delay =
              recording_.pieces.empty() ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
          recording_.pieces.push_back(
              {static_cast<uint32_t>(delay), std::vector<uint8_t>(chunk.begin(), chunk.begin() + n)});
        }
        // Taken before the write to the client, so time spent forwarding counts towards the next
        // gap.
        last = now;
        if (!writeAll(client, chunk.data(), static_cast<size_t>(n))) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  const int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  ServerRecording recording_;
  std::thread thread_;
};

// Waits by running the event loop, since a sleep would hold up the queued calls and timers of this
// thread.
void runEventLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

uint64_t ServerRecording::byteCount() const {
  uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.bytes.size();
  return total;
}

// Each piece is its delay and size as two 32-bit integers in the machine's byte order, then its
// bytes, so 3 bytes take 11. A failed stream ignores later writes, so the check at the end also
// reports a failed open.
bool ServerRecording::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(magic, sizeof magic);
  for (const Piece& piece : pieces) {
    const uint32_t header[2] = {piece.delayMicroseconds, static_cast<uint32_t>(piece.bytes.size())};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(piece.bytes.data()), static_cast<std::streamsize>(piece.bytes.size()));
  }
  return static_cast<bool>(out);
}

// A missing file or a wrong magic leaves `recording` untouched; a piece cut short gives false with
// the earlier pieces already stored.
bool ServerRecording::load(const std::string& path, ServerRecording& recording) {
  std::ifstream in(path, std::ios::binary);
  char head[sizeof magic];
  if (!in.read(head, sizeof head) || std::memcmp(head, magic, sizeof magic) != 0) return false;
  recording.pieces.clear();
  uint32_t header[2];
  while (in.read(reinterpret_cast<char*>(header), sizeof header)) {
    ServerRecording::Piece piece{header[0], std::vector<uint8_t>(header[1])};
    if (!in.read(reinterpret_cast<char*>(piece.bytes.data()), header[1])) return false;
    recording.pieces.push_back(std::move(piece));
  }
  return !recording.pieces.empty();
}

bool recordBusyVncSession(const std::string& busyDesktop, double seconds, ServerRecording& recording,
                          std::string& error) {
  vnc::testing::XvncOptions options;
  options.geometry = "1920x1080";
  options.desktopName = "corvane-bench";
  std::unique_ptr<vnc::testing::XvncPeer> peer = vnc::testing::XvncPeer::start(options, &error);
  if (!peer) return false;

  // The animation, on the server's display.
  std::vector<std::string> environment;
  // The inherited DISPLAY is dropped so that the one added below is the sole entry; otherwise the
  // animation could draw on the caller's own screen.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("DISPLAY=" + peer->displayName());
  // These pointers lead into the strings of `environment`, which must not change before the spawn.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = busyDesktop;
  char* argv[] = {program.data(), nullptr};
  pid_t animation = 0;
  if (::posix_spawn(&animation, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    error = "cannot start " + busyDesktop;
    return false;
  }

  bool recorded = false;
  {
    // This scope joins the relay's thread before the animation and the server are stopped.
    RecordingRelay relay(peer->port());
    DesktopSurfaceConfig config;
    config.kind = SiteKind::vnc;
    config.host = QStringLiteral("127.0.0.1");
    config.port = relay.port();
    config.sizing = DesktopSizing::fixed;
    config.width = 1920;
    config.height = 1080;
    auto surface = vnc::VNCSurface::make(config);
    surface->onFrame = [](const DesktopFrame&) {};
    surface->onStateChange = [](const DesktopSurfaceState&) {};
    surface->onRemoteClipboard = [](const QString&) {};
    surface->onRemoteCursor = [](const std::optional<RemoteCursor>&) {};
    runEventLoop(0.5);  // the animation's first frames
    surface->connect([](DesktopSurface::ConnectResult) {});
    runEventLoop(seconds);
    surface->disconnect();
    runEventLoop(0.3);
    recording = relay.take();
    // A session that connected but barely drew is refused; exactly 1,000,000 bytes is still too
    // few.
    recorded = recording.byteCount() > 1'000'000;
    if (!recorded) error = "the server sent too little: " + std::to_string(recording.byteCount()) + " bytes";
  }
  ::kill(animation, SIGTERM);
  ::waitpid(animation, nullptr, 0);
  peer->stop();
  return recorded;
}

// Keeps a reference that the thread reads without a lock, so the recording must outlive the server
// and stay unchanged.
ReplayServer::ReplayServer(const ServerRecording& recording) : recording_(recording) {
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread([this] { run(); });
}

// The thread writes `connection_`, and the join makes it readable here without an atomic.
ReplayServer::~ReplayServer() {
  stopping_ = true;
  thread_.join();
  if (connection_ >= 0) ::close(connection_);
  if (listener_ >= 0) ::close(listener_);
}

void ReplayServer::run() {
  nameThread("bench.replay");
  pollfd waiting{listener_, POLLIN, 0};
  while (!stopping_ && ::poll(&waiting, 1, 50) <= 0) {}
  if (stopping_) return;
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ < 0) return;
  // Without this, small pieces could wait for earlier data to be acknowledged, which would distort
  // the pace.
  const int on = 1;
  ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<uint8_t> drop(1 << 16);
  auto due = std::chrono::steady_clock::now();
  for (const ServerRecording::Piece& piece : recording_.pieces) {
    // Counted from the previous due time, not from the actual send, so lateness does not add up:
    // after delays of 0, 16 and 16 ms the third piece is due at 32 ms even if the second left at
    // 20.
    due += std::chrono::microseconds(piece.delayMicroseconds);
    // Until the piece is due, whatever the client sends is read and dropped.
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (stopping_ || now >= due) break;
      pollfd readable{connection_, POLLIN, 0};
      // Rounds down to whole milliseconds, so in the last one the wait is 0 and the loop spins
      // until the piece is due.
      const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
      if (::poll(&readable, 1, std::max(0, wait)) > 0 && ::recv(connection_, drop.data(), drop.size(), 0) <= 0) {
        finished_ = true;
        return;  // the client left
      }
    }
    if (stopping_ || !writeAll(connection_, piece.bytes.data(), piece.bytes.size())) break;
    sent_ += piece.bytes.size();
  }
  // Also reached after a stop or a failed write: it says that sending is over, not that every
  // piece went out.
  finished_ = true;
  while (!stopping_) {
    pollfd readable{connection_, POLLIN, 0};
    if (::poll(&readable, 1, 50) > 0 && ::recv(connection_, drop.data(), drop.size(), 0) <= 0) break;
  }
}

}  // namespace corvane::bench
