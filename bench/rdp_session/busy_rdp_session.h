#pragma once

// A busy RDP session for benchmarks of anything that takes an RDP connection: xrdp's 32-bit planar
// bitmaps of a 1920x1080 animated desktop (busy_desktop: a drifting gradient, scrolling bars,
// scrolling text, about 60 frames a second), recorded once per process through the CredSSP front
// with the real engine, then played back by a ReplayFront as often as needed, without xrdp.
//
//   const auto& busy = corvane_bench::BusyRdpSession::recorded();
//   if (!busy.skip_reason().empty()) { state.SkipWithError(busy.skip_reason().c_str()); return; }
//   auto replay = busy.start_replay();      // listening on 127.0.0.1:replay->port()
//   connect a client (cvr_connect, an RDPSurface, ...) as busy.user() / busy.password(), domain none,
//   1920x1080; SSL_CERT_FILE already names the CA that signed the replay's certificate
//
// Link the CMake target corvane_bench_rdp_busy and include "bench/rdp_session/busy_rdp_session.h".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Native/rdp/tests/credssp_front/session_replay.h"

namespace corvane_bench {

// CPU time of this process's threads so far, from /proc/self/task/*/schedstat (nanoseconds on CPU)
// and their names from comm.
struct ThreadTime {
  int tid = 0;
  std::string name;
  std::uint64_t cpu_ns = 0;
};
std::vector<ThreadTime> thread_times();

class BusyRdpSession {
 public:
  static constexpr std::uint16_t kWidth = 1920;
  static constexpr std::uint16_t kHeight = 1080;

  // The process's recording, made on first use: about `CORVANE_BENCH_RDP_SECONDS` (default 6) seconds
  // of the busy desktop after it has started. Takes xrdp's lock while it records. When
  // `CORVANE_BENCH_RDP_RECORDING` names a folder, a recording found there is used instead, and a new
  // one is kept there (the transcript and the TLS identity), so that several runs (of
  // different builds, say) play the same session.
  static const BusyRdpSession& recorded();

  // Non-empty when no recording could be made here (no xrdp, no gss-ntlmssp, no X client library...).
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::shared_ptr<const corvane_peers::Transcript> transcript() const { return transcript_; }
  // Server bytes after the connection sequence, and how many server frames carry them.
  std::size_t active_bytes() const { return active_bytes_; }
  std::size_t active_frames() const { return active_frames_; }

  // A front that plays the recording to every client that connects: at the recorded pace for
  // speed 1, as fast as the client reads for speed 0; silences longer than 100 ms are cut.
  std::unique_ptr<corvane_peers::ReplayFront> start_replay(double speed = 1, int repeat = 1) const;

 private:
  BusyRdpSession();
  ~BusyRdpSession();
  void record();
  bool load(const std::string& folder);
  void save(const std::string& folder) const;
  void count_active(const corvane_peers::Transcript& t);

  std::string skip_reason_, user_, password_, dir_, cert_file_, key_file_;
  std::shared_ptr<const corvane_peers::Transcript> transcript_;
  std::size_t active_bytes_ = 0, active_frames_ = 0;
};

}  // namespace corvane_bench
