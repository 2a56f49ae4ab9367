#pragma once

// Driving the X side of a test server: X clients run with DISPLAY set (bounded, stopped by their
// process id), the root window's picture read through xwd, pictures written as XWD files for xwud,
// and an Xvnc started on a given display and port (to bring a server back where it was).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::vnc::testing {

struct ProcessResult {
  int status = -1;  // exit status; -1 when it did not exit normally in time
  std::string output;
};

// Runs a program to its end (at most `timeout`; killed after that) with DISPLAY=`display`, feeding
// `input` on its standard input and collecting its standard output.
ProcessResult runX(const std::string& display, const std::vector<std::string>& argv, const std::string& input = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program left running in the background; SIGTERM (then SIGKILL) by its process id when stopped.
class XClient {
 public:
  static std::unique_ptr<XClient> start(const std::string& display, const std::vector<std::string>& argv,
                                        const std::string& input = {});
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  void stop();
  bool running();
  pid_t pid() const { return pid_; }

 private:
  XClient() = default;
  pid_t pid_ = -1;
};

// The root window's pixels as 0xRRGGBB words.
struct RootPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};
std::optional<RootPicture> grabRoot(const std::string& display);
// Parses an XWD dump of a 24- or 32-bit true-colour window.
std::optional<RootPicture> parseXWD(const std::string& bytes);

// Writes a 24-bit true-colour XWD file of the given size whose pixels come from `rgb(x, y)`.
bool writeXWD(const std::string& path, int width, int height, const std::function<uint32_t(int, int)>& rgb);

// Starts Xvnc on exactly this port (security None), on this display or, when that is taken, a nearby
// free one, and waits until it greets.
std::unique_ptr<XClient> startXvncAt(int display, int port, const std::string& geometry = "800x600");

}  // namespace corvane::vnc::testing
