/*
 * Captures one busy remote desktop session per process and plays it back to benchmark clients. The
 * first call to recorded() builds the single object, whose constructor tries a saved recording and
 * otherwise runs a live one through xrdp, the CredSSP front and the engine. Both routes leave a
 * transcript, a TLS identity in a temporary folder and SSL_CERT_FILE pointing at its CA, which
 * start_replay() and its clients depend on. When recording fails, skip_reason_ is set and
 * transcript_ stays null, so callers check the reason before they start a replay. thread_times()
 * stands apart and reads per-thread CPU use from /proc.
 */
#include "bench/rdp_session/busy_rdp_session.h"

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "Native/rdp/corvane_rdp.h"
#include "Native/rdp/tests/credssp_front/credssp_front.h"
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"

namespace corvane_bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the recording's engine session has reported.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  // -1 means nothing reported yet; it has to stay below CVR_STATE_CONNECTED or the wait in
  // record() would end at once.
  int state = -1;
};

// The pixels are dropped because the recording is taken from the bytes passing through the front,
// not from decoded frames.
void on_frame(void*, const uint8_t*, size_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
void on_state(void* context, int32_t state, uint16_t, uint16_t, const char* message) {
  auto& w = *static_cast<Watch*>(context);
  if (state == CVR_STATE_FAILED || (state == CVR_STATE_ENDED && message))
    std::fprintf(stderr, "busy session: state %d %s\n", state, message ? message : "");
  // The lock pairs with the predicate in record(), so a state change cannot slip between its check
  // and its sleep.
  std::lock_guard lock(w.mutex);
  w.state = state;
  w.changed.notify_all();
}
void on_clipboard(void*, const char*) {}
void on_cursor(void*, const uint8_t*, size_t, uint16_t, uint16_t, uint16_t, uint16_t) {}

bool copy_file(const std::string& from, const std::string& to) {
  std::error_code e;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, e);
  return !e;
}

}  // namespace

std::vector<ThreadTime> thread_times() {
  std::vector<ThreadTime> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    ThreadTime t;
    t.tid = std::atoi(e->d_name);
    // If the thread exits between readdir and these opens, the extraction fails and the entry
    // keeps its defaults, an empty name or 0 ns.
    std::ifstream(base + "/comm") >> t.name;
    std::ifstream(base + "/schedstat") >> t.cpu_ns;
    out.push_back(std::move(t));
  }
  closedir(dir);
  return out;
}

const BusyRdpSession& BusyRdpSession::recorded() {
  // Initialization of a local static is thread-safe, so concurrent first callers wait for the one
  // recording; the destructor removes the folder at process exit.
  static const BusyRdpSession session;
  return session;
}

BusyRdpSession::BusyRdpSession() {
  // The replays' own account: nothing of it reaches xrdp.
  user_ = "corvanereplay";
  std::random_device random;
  for (int i = 0; i < 20; ++i) password_ += static_cast<char>('a' + random() % 26);
  const char* folder = std::getenv("CORVANE_BENCH_RDP_RECORDING");
  if (folder && *folder && load(folder)) return;
  record();
  // An empty skip reason means record() reached its end and set transcript_, which save()
  // dereferences.
  if (folder && *folder && skip_reason_.empty()) save(folder);
}

bool BusyRdpSession::load(const std::string& folder) {
  auto transcript = corvane_peers::Transcript::load(folder + "/transcript.bin");
  if (!transcript) return false;
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable
  // array.
  char tmpl[] = "/tmp/corvane-busy-rdp-XXXXXX";
  dir_ = mkdtemp(tmpl);
  cert_file_ = dir_ + "/cert.pem";
  key_file_ = dir_ + "/key.pem";
  const std::string ca = dir_ + "/ca.pem";
  if (!copy_file(folder + "/cert.pem", cert_file_) || !copy_file(folder + "/key.pem", key_file_) ||
      !copy_file(folder + "/ca.pem", ca))
    return false;
  // Counting comes first because the next statement moves the transcript's contents away.
  count_active(*transcript);
  transcript_ = std::make_shared<const corvane_peers::Transcript>(std::move(*transcript));
  // The setting is process-wide and replaces any earlier value; it names the copy in dir_, which
  // exists as long as this object.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  return true;
}

void BusyRdpSession::save(const std::string& folder) const {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  transcript_->save(folder + "/transcript.bin");
  copy_file(cert_file_, folder + "/cert.pem");
  copy_file(key_file_, folder + "/key.pem");
  copy_file(dir_ + "/ca.pem", folder + "/ca.pem");
}

void BusyRdpSession::count_active(const corvane_peers::Transcript& t) {
  active_bytes_ = 0;
  active_frames_ = 0;
  // Client frames are passed over: server 1000, client 20 and server 3000 bytes after
  // active_from() give 4000 bytes in 2 frames.
  for (std::size_t i = t.active_from(); i < t.frames.size(); ++i)
    if (t.frames[i].side == corvane_peers::TranscriptSide::server) {
      active_bytes_ += t.frames[i].bytes.size();
      ++active_frames_;
    }
}

BusyRdpSession::~BusyRdpSession() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void BusyRdpSession::record() {
  const char* seconds_env = std::getenv("CORVANE_BENCH_RDP_SECONDS");
  const auto busy_for = std::chrono::duration<double>(seconds_env ? std::atof(seconds_env) : 6.0);
  corvane_peers::XrdpOptions options;
  options.instances = {{"xrdp-tls", "tls", true}};
  options.session_script = std::string("exec ") + CORVANE_BUSY_DESKTOP;
  // Declared before the front that relays to it, so on every return the front is destroyed first.
  corvane_peers::XrdpPeer xrdp(options);
  if (!xrdp.skip_reason().empty()) {
    skip_reason_ = xrdp.skip_reason();
    return;
  }
  auto front_options = corvane_peers::CredsspFrontOptions::relay_to(xrdp, "xrdp-tls");
  auto transcript = std::make_shared<corvane_peers::SessionTranscript>();
  front_options.transcript = transcript;
  corvane_peers::CredsspFront front(front_options);
  if (!front.skip_reason().empty()) {
    skip_reason_ = front.skip_reason();
    return;
  }
  // The identity outlives xrdp's folder: the replays present it after xrdp has gone.
  char tmpl[] = "/tmp/corvane-busy-rdp-XXXXXX";
  dir_ = mkdtemp(tmpl);
  cert_file_ = dir_ + "/cert.pem";
  key_file_ = dir_ + "/key.pem";
  const std::string ca = dir_ + "/ca.pem";
  if (!copy_file(xrdp.cert_file(), cert_file_) || !copy_file(xrdp.key_file(), key_file_) ||
      !copy_file(xrdp.ca_cert(), ca)) {
    skip_reason_ = "cannot copy the test certificates";
    return;
  }
  Watch watch;
  const CvrConfig config{"127.0.0.1", front.port(), xrdp.user().c_str(), xrdp.password().c_str(), nullptr,
                         kWidth,      kHeight};
  // The session reports into watch, a local, so it is disconnected below before this function
  // returns.
  CvrSession* session = cvr_connect(&config, &watch, on_frame, on_state, on_clipboard, on_cursor);
  {
    std::unique_lock lock(watch.mutex);
    // The comparison also lets states numbered above connected end the wait early; the exact check
    // that follows then skips the recording.
    watch.changed.wait_for(lock, 60s, [&] { return watch.state >= CVR_STATE_CONNECTED; });
  }
  bool busy = false;
  if (watch.state == CVR_STATE_CONNECTED) {
    // Busy once the server sends more than 4 MB a second; then the recording proper.
    const auto give_up = Clock::now() + 60s;
    std::size_t before = transcript->server_bytes();
    while (!busy && Clock::now() < give_up) {
      std::this_thread::sleep_for(500ms);
      const std::size_t now = transcript->server_bytes();
      busy = now - before > 2'000'000;
      before = now;
    }
    if (busy) std::this_thread::sleep_for(busy_for);
  }
  // The engine and the front's connections are shut down before take(), so the transcript is
  // collected after traffic has stopped.
  cvr_disconnect(session);
  front.close_connections();
  auto taken = transcript->take();
  if (!busy) {
    skip_reason_ = "the busy desktop did not start (see CORVANE_KEEP_PEER_FILES=1 and " + xrdp.dir() + ")";
    return;
  }
  count_active(taken);
  transcript_ = std::make_shared<const corvane_peers::Transcript>(std::move(taken));
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

std::unique_ptr<corvane_peers::ReplayFront> BusyRdpSession::start_replay(double speed, int repeat) const {
  corvane_peers::ReplayFrontOptions o;
  // Replays share one immutable transcript through the pointer, so starting several does not copy
  // the recorded bytes.
  o.transcript = transcript_;
  o.user = user_;
  o.password = password_;
  o.cert_file = cert_file_;
  o.key_file = key_file_;
  o.speed = speed;
  o.repeat = repeat;
  o.max_gap = 100ms;
  return std::make_unique<corvane_peers::ReplayFront>(std::move(o));
}

}  // namespace corvane_bench
