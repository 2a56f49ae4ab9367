#pragma once

// A loopback CredSSP front for xrdp, for end-to-end tests of clients that require network-level
// authentication (xrdp 0.9 has none). Per client connection it:
//   1. reads the X.224 Connection Request and answers it selecting HYBRID (a request without
//      HYBRID gets HYBRID_REQUIRED_BY_SERVER),
//   2. accepts TLS with the given certificate and runs CredSSP as the server, NTLM done by the
//      gss-ntlmssp acceptor against the one account of the options,
//   3. opens its own connection to xrdp, asking for TLS, and relays the rest both ways; on the
//      way it sets INFO_AUTOLOGON on the client's Client Info (xrdp then logs straight into the
//      session preset in its xrdp.ini: see XrdpInstanceOptions::preset_login) and raises a client
//      build that xrdp would refuse to resize.
// Everything listens and connects on 127.0.0.1 only.
//
//   corvane_peers::XrdpPeer xrdp({{{"xrdp-tls", "tls", true}}});
//   corvane_peers::CredsspFront front(corvane_peers::CredsspFrontOptions::relay_to(xrdp, "xrdp-tls"));
//   if (!front.skip_reason().empty()) GTEST_SKIP() << front.skip_reason();
//   connect the client to 127.0.0.1:front.port() as xrdp.user() / xrdp.password(), trusting xrdp.ca_cert()
//
// Link the CMake target corvane_rdp_credssp_front and include
// "Native/rdp/tests/credssp_front/credssp_front.h".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane_peers {

class XrdpPeer;
class SessionTranscript;

struct CredsspFrontOptions {
  std::uint16_t xrdp_port = 0;      // xrdp on 127.0.0.1 with security_layer=tls (or negotiate)
  std::string user, password;       // the one account the NTLM acceptor knows
  std::string domain = "CORVANE";   // that account's domain (a client sending no domain matches too)
  std::string cert_file, key_file;  // the TLS identity the front presents (PEM)
  bool set_autologon = true;        // set INFO_AUTOLOGON on the relayed Client Info
  // Raise a lower client build in the relayed Connect Initial to this (0: leave it): xrdp resizes
  // the session through display control only for clients of builds above 419.
  std::uint32_t min_client_build = 2600;
  // Keeps every frame relayed after CredSSP, both ways (session_replay.h); none when empty.
  std::shared_ptr<SessionTranscript> transcript;

  // A server that goes away in the middle of the session: the first relayed connection is cut
  // inside the n-th fast-path update xrdp sends after its Font Map (the client gets half of it),
  // both sides closed without a TLS close (0: never). Later connections are relayed whole.
  int cut_in_update = 0;
  bool cut_resets = false;  // the cut resets the client's TCP connection instead of closing it
  // A wrong password closes the connection without CredSSP's error code, as some NLA servers do.
  bool silent_logon_refusal = false;

  // Misbehaviour towards the client, for tests of what a client holds and reports (all off by
  // default). What is sent goes out once per connection, once xrdp has sent fast-path output and
  // then been quiet for a second, followed by a 4 x 4 marker bitmap (kMarkerColour at 700, 500).
  struct Faults {
    bool truncated_update = false;         // a bitmap update whose size runs past the end of its frame
    std::uint32_t multifragment_size = 0;  // announced instead of xrdp's MultiFragmentUpdate size (0: xrdp's)
    bool overfill_fragments = false;       // a fragmented update one fragment longer than the client confirmed
    std::size_t channel_flood = 0;         // bytes of a clipboard message announcing 0xFFFFFFF0 bytes, never ended
  } faults;

  // The test user of `xrdp`, its certificate, and the port of its instance `instance`.
  static CredsspFrontOptions relay_to(const XrdpPeer& xrdp, const std::string& instance);
};

// The marker's colour as the client's framebuffer holds it (blue, green, red, alpha).
inline constexpr std::uint8_t kMarkerColour[4] = {0x21, 0x43, 0x65, 0xFF};

// What became of one client connection.
struct FrontConnection {
  bool authenticated = false;        // CredSSP accepted the client's NTLM authentication
  bool relayed = false;              // the connection to xrdp was up and relaying began
  bool autologon_set = false;        // the relayed Client Info got INFO_AUTOLOGON from the front
  bool client_build_raised = false;  // the relayed Connect Initial got the front's client build
  bool cut = false;                  // the front cut this connection (cut_in_update)
  std::string user;                  // the user name of the delegated credentials
  std::string failure;               // why the front gave up (empty while running or after a plain close)
  // With faults:
  std::uint32_t confirmed_multifragment_size = 0;  // the client's MultiFragmentUpdate size in its Confirm Active
  bool faults_sent = false;                        // everything of the faults went out
};

class CredsspFront {
 public:
  // Starts listening on a free port of 127.0.0.1. NTLM_USER_FILE, NETBIOS_COMPUTER_NAME and
  // NETBIOS_DOMAIN_NAME of this process are set for the acceptor.
  explicit CredsspFront(CredsspFrontOptions options);
  // Stops listening, closes every connection and waits for their threads.
  ~CredsspFront();
  CredsspFront(const CredsspFront&) = delete;
  CredsspFront& operator=(const CredsspFront&) = delete;

  // Non-empty when the front cannot work here (gss-ntlmssp missing, no listening socket).
  const std::string& skip_reason() const;
  std::uint16_t port() const;
  // Every connection so far, in the order they arrived.
  std::vector<FrontConnection> connections() const;
  // Closes every open connection on both sides at once, as a server that goes away.
  void close_connections();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane_peers
