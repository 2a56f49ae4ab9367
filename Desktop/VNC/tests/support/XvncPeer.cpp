/*
 * Launches real Xvnc servers on loopback for tests and cleans up after them. start() picks a
 * display and a port, spawns the server with its output going to a log file, and polls until
 * greetsWithRFB() sees a protocol greeting. Display and port are only known to be free when looked
 * at, so a server that fails to come up is retried with new ones, up to five attempts. A started
 * peer owns its process and its temporary directory. terminateProcess() and greetsWithRFB() also
 * serve the X client helpers.
 */
#include "Desktop/VNC/tests/support/XvncPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::vnc::testing {

namespace {

constexpr const char* xvncPath = "/usr/bin/Xvnc";
constexpr const char* vncpasswdPath = "/usr/bin/vncpasswd";

bool exists(const std::string& path) {
  struct stat s {};
  // lstat does not follow links, so a dangling symbolic link still counts as taken.
  return ::lstat(path.c_str(), &s) == 0;
}

// A display number whose lock file and socket are both absent.
int freeDisplay(int from) {
  for (int d = from; d < from + 400; ++d) {
    // Keeps displays within 100 to 499 for a non-negative start, and 400 steps try each once.
    // Starting from 1234, the first is 100 + 34 = 134.
    const int n = 100 + d % 400;
    if (!exists("/tmp/.X" + std::to_string(n) + "-lock") && !exists("/tmp/.X11-unix/X" + std::to_string(n))) return n;
  }
  return -1;
}

bool exited(pid_t pid) {
  int status = 0;
  // True also reaps the child, so the caller must drop the id.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// The id must be a child not yet reaped: for another process the wait never succeeds, and SIGKILL
// goes out after three seconds. On return the child is gone and leaves no zombie.
void terminateProcess(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Waits for the greeting because an accepted connection alone does not show that the server is
// ready to speak. The probe then disconnects, so the server sees a short-lived client.
bool greetsWithRFB(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char greeting[12];
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    // The 12 greeting bytes may come in pieces. Each wait lasts at most a second, so a silent
    // listener yields false.
    while (got < sizeof greeting && ::poll(&p, 1, 1000) > 0) {
      const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Only the prefix is compared, so any protocol version passes.
    ok = got == sizeof greeting && std::memcmp(greeting, "RFB ", 4) == 0;
  }
  ::close(fd);
  return ok;
}

bool XvncPeer::available() { return ::access(xvncPath, X_OK) == 0; }

std::string XvncPeer::makeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-vnc-XXXXXX";
  // mkdtemp replaces the X characters in place, turning pattern into the path of the new
  // directory. An empty string reports failure.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// The port is released again before returning, so another process can take it before the caller
// does; start() copes by retrying.
int XvncPeer::freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Feeds the password to vncpasswd through a pipe, which keeps it off the command line, and sends
// the program's output straight into a file only its owner can access.
bool XvncPeer::writePasswordFile(const std::string& path, const std::string& password) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* const argv[] = {const_cast<char*>(vncpasswdPath), const_cast<char*>("-f"), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, vncpasswdPath, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (spawned != 0) {
    ::close(input[1]);
    return false;
  }
  const std::string line = password + "\n";
  [[maybe_unused]] const ssize_t written = ::write(input[1], line.data(), line.size());
  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  struct stat s {};
  // The redirection creates the file even when the program fails, so its existence proves nothing;
  // the exit code and a non-zero size are needed too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::stat(path.c_str(), &s) == 0 && s.st_size > 0;
}

std::unique_ptr<XvncPeer> XvncPeer::start(const XvncOptions& options, std::string* error) {
  if (!available()) {
    if (error) *error = "Xvnc is not installed";
    return nullptr;
  }
  const std::string directory = makeTemporaryDirectory();
  std::string lastLog;
  // Process id and clock spread test programs running side by side over different displays. Id
  // 1000 with a clock part of 25 gives 7025, so the search begins at display 325.
  int from = static_cast<int>(::getpid()) * 7 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 400);
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<XvncPeer> peer(new XvncPeer());
    peer->display_ = freeDisplay(from + attempt * 13);
    peer->port_ = freeLoopbackPort();
    peer->logPath_ = directory + "/xvnc-" + std::to_string(attempt) + ".log";
    if (peer->display_ < 0 || peer->port_ < 0) break;

    std::vector<std::string> args = {xvncPath, ":" + std::to_string(peer->display_),
                                     "-geometry", options.geometry,
                                     "-depth", std::to_string(options.depth),
                                     "-interface", "127.0.0.1",
                                     "-nolisten", "tcp",
                                     "-UseBlacklist=0",
                                     "-rfbport", std::to_string(peer->port_),
                                     "-desktop", options.desktopName,
                                     "-SecurityTypes", options.securityTypes};
    if (options.passwordFile) args.insert(args.end(), {"-PasswordFile", *options.passwordFile});
    if (options.certificateFile) args.insert(args.end(), {"-X509Cert", *options.certificateFile});
    if (options.keyFile) args.insert(args.end(), {"-X509Key", *options.keyFile});
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    // Pointers are taken only once args is complete, since a growing vector could move its
    // strings.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, peer->logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so the log must already be standard output when it is duplicated.
    // Sharing one file offset keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = ::posix_spawn(&peer->pid_, xvncPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      peer->pid_ = -1;
      // posix_spawn returns the error number itself, so that is used here and not errno.
      if (error) *error = std::string("cannot start Xvnc: ") + std::strerror(spawned);
      return nullptr;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool died = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // A server that exits, for example because its display was taken, ends the wait at once. Its
      // id is cleared because it has been reaped.
      if (exited(peer->pid_)) {
        died = true;
        peer->pid_ = -1;
        break;
      }
      if (greetsWithRFB(peer->port_)) {
        // Set only on success: a failed peer is destroyed at the end of its attempt and must not
        // remove the directory the next attempt logs into.
        peer->directory_ = directory;
        return peer;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lastLog = peer->log();
    if (!died) peer->stop();
  }
  // Keeps the last 2000 characters, where the reason for a failure is likeliest to be: a log of
  // 5000 is cut at 3000, a shorter one is quoted whole.
  if (error) *error = "Xvnc did not become ready; its log ends: " + lastLog.substr(lastLog.size() > 2000 ? lastLog.size() - 2000 : 0);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return nullptr;
}

XvncPeer::~XvncPeer() {
  // The server is stopped first so that it no longer writes to the directory being removed.
  stop();
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

void XvncPeer::stop() {
  if (pid_ <= 0) return;
  terminateProcess(pid_);
  pid_ = -1;
}

std::string XvncPeer::log() const {
  // A log that cannot be opened reads as an empty string.
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvane::vnc::testing
