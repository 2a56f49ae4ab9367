#pragma once

// TigerVNC's Xvnc as a test peer: started on 127.0.0.1 only, on a free display and port of its own,
// with the given security types, password file and certificate; ready once it greets with "RFB ";
// stopped by its process id (SIGTERM, then SIGKILL).

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::vnc::testing {

// Connects to 127.0.0.1:`port` and checks that the server greets with "RFB " (bounded by about 1 s).
bool greetsWithRFB(int port);
// SIGTERM, then SIGKILL after 3 s; waits for the process.
void terminateProcess(pid_t pid);

struct XvncOptions {
  std::string securityTypes = "None";          // -SecurityTypes
  std::optional<std::string> passwordFile;     // -PasswordFile (see XvncPeer::writePasswordFile)
  std::optional<std::string> certificateFile;  // -X509Cert (PEM)
  std::optional<std::string> keyFile;          // -X509Key (PEM)
  std::string geometry = "800x600";
  int depth = 24;
  std::string desktopName = "corvane-test";
  std::vector<std::string> extraArguments;     // appended as they stand
};

class XvncPeer {
 public:
  // Starts a server and waits (at most 10 s) until it answers. Absent when Xvnc is missing or never
  // became ready; `error` then says why (with the end of the server's log).
  static std::unique_ptr<XvncPeer> start(const XvncOptions& options, std::string* error = nullptr);
  ~XvncPeer();
  XvncPeer(const XvncPeer&) = delete;
  XvncPeer& operator=(const XvncPeer&) = delete;

  // SIGTERM, then SIGKILL after 3 s; waits for the process. Harmless when already stopped.
  // The log stays readable until the peer is destroyed.
  void stop();

  int port() const { return port_; }
  int display() const { return display_; }
  // ":N", for DISPLAY when a test drives the server's X side (xsetroot, xrandr, xclip).
  std::string displayName() const { return ":" + std::to_string(display_); }
  pid_t pid() const { return pid_; }
  // The server's standard output and error so far.
  std::string log() const;

  // True when the Xvnc binary is installed.
  static bool available();
  // A new private directory under the system's temporary folder; the caller removes it.
  static std::string makeTemporaryDirectory();
  // Writes a VNC password file with vncpasswd -f (only the first 8 characters count).
  static bool writePasswordFile(const std::string& path, const std::string& password);
  // A free TCP port on 127.0.0.1 at the moment of asking.
  static int freeLoopbackPort();

 private:
  XvncPeer() = default;

  pid_t pid_ = -1;
  int display_ = -1;
  int port_ = -1;
  std::string logPath_;
  std::string directory_;  // holds the log; removed with the peer
};

}  // namespace corvane::vnc::testing
