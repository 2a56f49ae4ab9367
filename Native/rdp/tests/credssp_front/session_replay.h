#pragma once

// Recording a relayed RDP session and playing it back to a client without xrdp.
//
// Recording: give CredsspFrontOptions::transcript a SessionTranscript; the front then keeps every
// frame it relays after CredSSP, both ways, in arrival order with its arrival time (decrypted, as
// the client and xrdp sent them).
//
// Playing back: a ReplayFront listens on 127.0.0.1 and, per client connection, answers the X.224
// request with HYBRID, accepts TLS and CredSSP as the CredSSP front does (gss-ntlmssp against one
// account), then plays the transcript's server frames. Until the server's Font Map has been sent
// (the end of the connection sequence) it plays in lock step: before each server frame it reads
// every client frame that came before it in the recording, so the client meets the answers it
// expects. Afterwards it sends the server frames at their recorded pace (or as fast as the client
// takes them), reads and drops what the client sends, and closes the connection at the end.
//
//   auto transcript = std::make_shared<corvane_peers::SessionTranscript>();
//   options.transcript = transcript;              // CredsspFrontOptions, then run a client through the front
//   corvane_peers::ReplayFront replay(corvane_peers::ReplayFrontOptions::of(front_options, transcript->take()));
//   connect the client to 127.0.0.1:replay.port() with the same account and trust
//
// Link the CMake target corvane_rdp_credssp_front and include
// "Native/rdp/tests/credssp_front/session_replay.h".

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane_peers {

struct CredsspFrontOptions;

enum class TranscriptSide : std::uint8_t { client, server };

struct TranscriptFrame {
  TranscriptSide side = TranscriptSide::server;
  std::uint64_t at_us = 0;  // since the transcript's first frame
  std::vector<std::uint8_t> bytes;
};

struct Transcript {
  std::uint8_t negotiation_flags = 0;  // of the server's RDP_NEG_RSP
  std::vector<TranscriptFrame> frames;

  // Index of the frame after the server's Font Map (frames.size() when there is none).
  std::size_t active_from() const;
  // Bytes of the server frames from active_from() on.
  std::size_t active_server_bytes() const;

  // A file of its own: "CVRT", the flags, then per frame the side, the time and the bytes
  // (little-endian u8, u64, u32 length). load() gives nothing for a file that is not one.
  bool save(const std::string& path) const;
  static std::optional<Transcript> load(const std::string& path);
};

// Collects the frames of one relayed connection; safe to feed from the relay thread while another
// thread looks at it.
class SessionTranscript {
 public:
  void set_negotiation_flags(std::uint8_t flags);
  // Bytes as read from one side; split into whole frames (slow-path or fast-path framing).
  void add(TranscriptSide side, std::span<const std::uint8_t> bytes);
  // Server bytes received so far.
  std::size_t server_bytes() const;
  // What was collected; the transcript is empty afterwards.
  Transcript take();

 private:
  mutable std::mutex mutex_;
  Transcript transcript_;
  std::vector<std::uint8_t> partial_[2];
  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
  std::size_t server_bytes_ = 0;
};

struct ReplayFrontOptions {
  std::shared_ptr<const Transcript> transcript;
  std::string user, password, domain = "CORVANE";  // the one account of the NTLM acceptor
  std::string cert_file, key_file;                 // the TLS identity presented (PEM)
  // After the connection sequence: 1 plays at the recorded pace, 2 twice as fast, 0 as fast as the
  // client reads.
  double speed = 1;
  // Silences longer than this in the recording are cut to it (0: kept as recorded).
  std::chrono::milliseconds max_gap{0};
  // Times the part after the connection sequence is played before the connection is closed.
  int repeat = 1;

  // The account and identity of a CredSSP front's options.
  static ReplayFrontOptions of(const CredsspFrontOptions& front, Transcript transcript);
};

// What became of one client connection.
struct ReplayedConnection {
  bool authenticated = false;           // CredSSP accepted the client
  bool activated = false;               // the connection sequence was played through
  bool finished = false;                // every frame was sent
  std::size_t active_bytes = 0;         // server bytes sent after the connection sequence
  std::chrono::microseconds played{0};  // from the end of the connection sequence to the last frame
  std::string failure;                  // why the replay gave up (empty otherwise)
};

class ReplayFront {
 public:
  // Starts listening on a free port of 127.0.0.1. NTLM_USER_FILE, NETBIOS_COMPUTER_NAME and
  // NETBIOS_DOMAIN_NAME of this process are set for the acceptor.
  explicit ReplayFront(ReplayFrontOptions options);
  // Stops listening, closes every connection and waits for their threads.
  ~ReplayFront();
  ReplayFront(const ReplayFront&) = delete;
  ReplayFront& operator=(const ReplayFront&) = delete;

  // Non-empty when the front cannot work here (gss-ntlmssp missing, no listening socket, no transcript).
  const std::string& skip_reason() const;
  std::uint16_t port() const;
  // Every connection so far, in the order they arrived.
  std::vector<ReplayedConnection> connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane_peers
