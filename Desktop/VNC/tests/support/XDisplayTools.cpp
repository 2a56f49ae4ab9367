/*
 * Runs programs against a chosen X display and converts between XWD dumps and plain pixel values.
 * One launcher, spawn(), serves both styles of use: runX() collects output and waits under a
 * deadline, while XClient holds on to a process left running. grabRoot() is runX() on xwd followed
 * by parseXWD(), and writeXWD() emits the same header layout that the parser reads. A child may be
 * reaped only once, so XClient forgets its process id as soon as that has happened.
 */
#include "Desktop/VNC/tests/support/XDisplayTools.h"

#include "Desktop/VNC/tests/support/XvncPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace corvane::vnc::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> environmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited DISPLAY is dropped rather than left beside the new one, because a lookup could
    // find the old entry first.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

// The caller takes over both members: the process has to be reaped and the descriptor closed.
struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output, or -1
};

Spawned spawn(const std::string& display, const std::vector<std::string>& argv, const std::string& input,
              bool captureOutput) {
  Spawned result;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copies survive. A
  // child that inherited the write end of its own input would never see end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp wants mutable, null-terminated pointer arrays. The strings are complete before
  // their addresses are taken and must outlive the call.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environmentWith(display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = ::posix_spawnp(&result.pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // As long as the parent held this write end, reading the output would never reach end of file.
  if (captureOutput) ::close(out[1]);
  if (spawned != 0) {
    // After a failed spawn the stored id is unspecified; callers test for a negative one.
    result.pid = -1;
    ::close(in[1]);
    if (captureOutput) ::close(out[0]);
    return result;
  }
  if (!input.empty()) {
    // Small inputs only: they fit in the pipe, so this never blocks.
    [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  result.output = captureOutput ? out[0] : -1;
  return result;
}

// True consumes the exit status, so the id must not be waited for or signalled afterwards.
bool reaped(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

// Reads four bytes without a bounds check; parseXWD first makes sure there are 100, beyond its
// highest offset.
uint32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The position of the lowest set bit and the mask's width.
std::pair<int, int> shiftAndWidth(uint32_t mask) {
  // A zero mask would keep the first loop below running for ever. Otherwise 0xFF00 gives {8, 8}
  // and 0xF800 gives {11, 5}.
  if (mask == 0) return {0, 0};
  int shift = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  int width = 0;
  while (mask & 1) {
    mask >>= 1;
    ++width;
  }
  return {shift, width};
}

}  // namespace

ProcessResult runX(const std::string& display, const std::vector<std::string>& argv, const std::string& input,
                   std::chrono::milliseconds timeout) {
  ProcessResult result;
  Spawned child = spawn(display, argv, input, true);
  if (child.pid < 0) return result;
  // One deadline covers both reading and waiting for the exit. A timed-out run keeps the output
  // gathered so far, with status -1.
  const auto deadline = Clock::now() + timeout;
  char chunk[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{child.output, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
    const ssize_t n = ::read(child.output, chunk, sizeof chunk);
    // Zero is end of file: the child has closed its output, though it may still be running.
    if (n <= 0) break;
    result.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(child.output);
  int status = 0;
  while (Clock::now() < deadline) {
    if (reaped(child.pid, &status)) {
      // Death by a signal has no exit code and is reported as -1.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  terminateProcess(child.pid);
  return result;
}

// A result means only that the process was launched; whether it stays up is for running() to tell.
std::unique_ptr<XClient> XClient::start(const std::string& display, const std::vector<std::string>& argv,
                                        const std::string& input) {
  Spawned child = spawn(display, argv, input, false);
  if (child.pid < 0) return nullptr;
  std::unique_ptr<XClient> client(new XClient());
  client->pid_ = child.pid;
  return client;
}

XClient::~XClient() { stop(); }

void XClient::stop() {
  if (pid_ <= 0) return;
  terminateProcess(pid_);
  pid_ = -1;
}

bool XClient::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // This check also reaps, so the id is cleared at once and a later stop() cannot signal an
  // unrelated process that was given the same number.
  if (reaped(pid_, &status)) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<RootPicture> parseXWD(const std::string& s) {
  if (s.size() < 100) return std::nullopt;
  const uint32_t headerSize = be32(s, 0);
  const uint32_t version = be32(s, 4);
  const uint32_t width = be32(s, 16);
  const uint32_t height = be32(s, 20);
  const uint32_t byteOrder = be32(s, 28);
  const uint32_t bitsPerPixel = be32(s, 44);
  const uint32_t bytesPerLine = be32(s, 48);
  const uint32_t masks[3] = {be32(s, 56), be32(s, 60), be32(s, 64)};
  const uint32_t colours = be32(s, 76);
  if (version != 7 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0) return std::nullopt;
  // Pixels follow the header, whose size includes the window name, and a colour map of 12 bytes
  // per entry. A 108-byte header with 256 colours puts them at 108 + 3072 = 3180.
  const size_t data = size_t{headerSize} + size_t{colours} * 12;
  if (s.size() < data + size_t{bytesPerLine} * height) return std::nullopt;
  RootPicture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.resize(size_t{width} * height);
  const size_t bytes = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are stepped by the stated line length, which may include padding after the last pixel.
    const auto* row = reinterpret_cast<const uint8_t*>(s.data() + data + size_t{y} * bytesPerLine);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * bytes;
      uint32_t v = 0;
      for (size_t i = 0; i < bytes; ++i) {
        // Order 0 is least significant byte first: bytes 33 22 11 00 (hex) give 0x00112233, as do
        // 00 11 22 33 in the other order.
        v |= uint32_t{p[i]} << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
      }
      uint32_t rgb = 0;
      for (int c = 0; c < 3; ++c) {
        const auto [shift, bits] = shiftAndWidth(masks[c]);
        uint32_t value = (v & masks[c]) >> shift;
        // Narrow channels are stretched to the full range: in five bits, 31 becomes 255 and 16
        // becomes 16 * 255 / 31 = 131. Wider ones lose their low bits, so 1023 in ten bits becomes
        // 255.
        if (bits < 8 && bits > 0) value = value * 255 / ((1u << bits) - 1);
        if (bits > 8) value >>= bits - 8;
        rgb |= (value & 0xFF) << (16 - 8 * c);
      }
      picture.rgb[size_t{y} * width + x] = rgb;
    }
  }
  return picture;
}

std::optional<RootPicture> grabRoot(const std::string& display) {
  const ProcessResult dump = runX(display, {"xwd", "-root", "-silent"}, {}, std::chrono::seconds(20));
  if (dump.status != 0) return std::nullopt;
  return parseXWD(dump.output);
}

bool writeXWD(const std::string& path, int width, int height, const std::function<uint32_t(int, int)>& rgb) {
  const std::string name = "corvane";
  // 25 words of four bytes, then the name and its terminator: 100 + 7 + 1 = 108.
  const uint32_t headerSize = 100 + static_cast<uint32_t>(name.size()) + 1;
  const uint32_t bytesPerLine = static_cast<uint32_t>(width) * 4;
  std::string out;
  const auto u32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // The order is the file format. Counting from zero, word 11 is the bits per pixel that parseXWD
  // reads at offset 44, and words 14 to 16 are the masks at 56, 60 and 64.
  for (const uint32_t v : {headerSize, 7u, 2u /* ZPixmap */, 24u, w, h, 0u, 1u /* MSB first */, 32u, 1u, 32u, 32u,
                           bytesPerLine, 4u /* TrueColor */, 0xFF0000u, 0xFF00u, 0xFFu, 8u, 0u, 0u, w, h, 0u, 0u, 0u}) {
    u32(v);
  }
  out += name;
  out.push_back('\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) u32(rgb(x, y) & 0xFFFFFF);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

std::unique_ptr<XClient> startXvncAt(int display, int port, const std::string& geometry) {
  // The port is what a client finds the server by; should another test have taken the display in the
  // meantime, the next free one serves as well.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Starting from display 50 the candidates are 50, 57, 64, 71 and 78; a locked one uses up its
    // attempt. The port stays the same throughout.
    const int d = display + attempt * 7;
    if (::access(("/tmp/.X" + std::to_string(d) + "-lock").c_str(), F_OK) == 0) continue;
    auto server = XClient::start(":0", {"/usr/bin/Xvnc", ":" + std::to_string(d), "-geometry", geometry, "-depth",
                                        "24", "-interface", "127.0.0.1", "-nolisten", "tcp", "-UseBlacklist=0",
                                        "-rfbport", std::to_string(port), "-SecurityTypes", "None"});
    if (!server) return nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // running() ends the wait early when the server has died. One that lives but never greets is
    // stopped as `server` leaves scope, which frees the port for the next attempt.
    while (Clock::now() < deadline && server->running()) {
      if (greetsWithRFB(port)) return server;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return nullptr;
}

}  // namespace corvane::vnc::testing
