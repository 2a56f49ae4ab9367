#pragma once

// Debian's xrdp on 127.0.0.1 for peer tests of any module: the test user with a fresh random
// password, a throw-away CA and a server certificate it signs, one xrdp-sesman and one or more
// xrdp instances with private configs. Every process started here is stopped by its pid.
//
// xrdp's session manager listens on one machine-wide port, so an XrdpPeer holds an exclusive
// flock on /tmp/corvane-xrdp.lock for its whole life: a second test process that starts one waits
// until the first has finished. (Run under `flock /tmp/corvane-xrdp.lock ...`, the inherited lock
// is reused instead of waited for.) Only one XrdpPeer may live in a process at a time: a second
// one starts nothing and says so in skip_reason().
//
// Link the CMake target marlrdp_blocking_xrdp_launcher and include
// "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h".

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane_peers {

// Small process and file helpers for peer tests.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// Runs a command to its end, output appended to `log`; true on exit status 0.
bool run(const std::vector<std::string>& argv, const std::string& log);
// Starts a command in the background, output appended to `log`; its pid, or -1.
pid_t start(const std::vector<std::string>& argv, const std::string& log);
// True once the child `pid` has ended (reaped here).
bool exited(pid_t pid);
// SIGTERM, then SIGKILL after 3 s; waits for the end of the child.
void stop(pid_t pid);
// SIGTERM (then SIGKILL) to a process that is not our child, by its pid.
void stop_foreign(pid_t pid);
// The live processes running as `uid`, optionally only those whose command name is `comm`.
std::vector<pid_t> processes_of(uid_t uid, const char* comm = nullptr);
// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();
// Waits (up to 5 s) until 127.0.0.1:port accepts; false early if `pid` has exited.
bool wait_for_port(std::uint16_t port, pid_t pid);

struct XrdpInstanceOptions {
    std::string name;                    // stem of its config and log files
    std::string security_layer = "tls";  // "tls", "rdp" or "negotiate"
    // Preset the test user's name and password in the Xorg session section, so that a client
    // sending INFO_AUTOLOGON logs in whatever credentials its Client Info carries.
    bool preset_login = false;
};

struct XrdpOptions {
    std::vector<XrdpInstanceOptions> instances{{"xrdp-tls", "tls", false}};
    // Body of the test user's ~/startwm.sh (the session's window manager); keep it running.
    std::string session_script = "exec sleep 600";
    // The largest colour depth ("8", "15", "16", "24", "32") an instance offers, by instance name;
    // instances not named keep xrdp's default (32).
    std::map<std::string, std::string> max_bpp;
};

class XrdpPeer {
public:
    static constexpr const char* kUser = "corvanetest";

    // Takes the lock (waiting for it), then sets everything up. When something is missing,
    // skip_reason() says what and nothing more is started. SSL_CERT_FILE is pointed at ca_cert().
    explicit XrdpPeer(XrdpOptions options = {});
    ~XrdpPeer();
    XrdpPeer(const XrdpPeer&) = delete;
    XrdpPeer& operator=(const XrdpPeer&) = delete;

    const std::string& skip_reason() const { return skip_reason_; }
    // The port of the instance of that name (0 when unknown).
    std::uint16_t port(const std::string& instance) const;
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    uid_t uid() const { return uid_; }
    // The folder of configs, logs and certificates (removed at the end unless CORVANE_KEEP_PEER_FILES).
    const std::string& dir() const { return dir_; }
    // The CA that signed the server certificate, and one that signed nothing here.
    const std::string& ca_cert() const { return ca_cert_; }
    const std::string& other_ca_cert() const { return other_ca_cert_; }
    // The server certificate (SAN IP:127.0.0.1, DNS:localhost) and its key, in PEM.
    const std::string& cert_file() const { return cert_file_; }
    const std::string& key_file() const { return key_file_; }

    // The X display (":10", ...) of the test user's Xorg session, waiting up to `wait` for it.
    std::optional<std::string> session_display(std::chrono::milliseconds wait) const;
    // Ends the test user's sessions: stops every process of the user.
    void end_sessions() const;

private:
    void set_up(const XrdpOptions& options);

    int lock_fd_ = -1;
    bool own_lock_fd_ = false;
    bool counted_ = false;
    std::string user_ = kUser;
    std::string dir_, password_, ca_cert_, other_ca_cert_, cert_file_, key_file_, skip_reason_;
    uid_t uid_ = 0;
    pid_t sesman_ = -1;
    struct Instance {
        std::string name;
        std::uint16_t port = 0;
        pid_t pid = -1;
    };
    std::vector<Instance> instances_;
};

}  // namespace corvane_peers
