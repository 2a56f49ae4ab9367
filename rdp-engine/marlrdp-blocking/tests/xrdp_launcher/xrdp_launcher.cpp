/*
 * Runs a private xrdp session manager and xrdp servers on loopback for peer tests, on top of small
 * process and file helpers. The constructor claims a per-process flag, then a machine-wide file
 * lock, and then set_up() prepares the user, certificates and configs, starts sesman and the
 * servers, and waits for their ports. A step that fails leaves its reason in skip_reason_ and ends
 * the setup there. The destructor relies on the members' initial values to undo just what was
 * reached, and gives up the lock and the flag last.
 */
#include "marlrdp-blocking/tests/xrdp_launcher/xrdp_launcher.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane_peers {

using namespace std::chrono_literals;

namespace {

constexpr const char* kLockPath = "/tmp/corvane-xrdp.lock";

std::string replace_line(const std::string& text, const std::string& from, const std::string& to) {
    // Replaces every whole line equal to `from`.
    std::string out;
    // The comparison covers the whole line, so "#port=3389" is left alone when `from` is
    // "port=3389". A `from` that does not occur changes nothing and is not reported. The output
    // ends in a newline even if the input did not.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out += (line == from ? to : line) + "\n";
    return out;
}

// Sets key=value inside [section] only (the key line must exist there).
std::string set_in_section(const std::string& text, const std::string& section, const std::string& key,
                           const std::string& value) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Each header line switches the flag, so the same key in another section keeps its value.
        // With section "Xorg" and key "username", "username=ask" is rewritten under [Xorg] but not
        // under any other header.
        if (!line.empty() && line[0] == '[') inside = line == "[" + section + "]";
        if (inside && line.rfind(key + "=", 0) == 0) line = key + "=" + value;
        out += line + "\n";
    }
    return out;
}

// Shared by run() and start(). The argument pointers borrow from `argv`, which therefore has to
// outlive the posix_spawnp call; the null entry ends the list. Returns -1 when the process could
// not be spawned.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the open of descriptor 1, so that stderr follows stdout into the log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Gives "Pw" and 24 hex digits, two for each of the 12 bytes. With letters and digits alone it
// fits into the quoted shell command and the ini line in set_up() without escaping.
std::string random_password() {
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    std::string out = "Pw";
    for (auto b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        out += h;
    }
    return out;
}

bool alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (name) state ...", and the name may itself contain ')', so the last
    // one counts. In "42 (a) b) S 1" the state S is two characters after it. A process that is
    // gone gives empty text and so false; a zombie counts as ended too.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// An inherited descriptor of the lock file whose lock this process already holds (flock(1)
// running us), or -1.
int inherited_lock() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        // Skips the standard streams and the descriptor of this directory scan. The entries "."
        // and ".." become 0 in atoi and drop out here as well.
        if (fd <= 2 || fd == dirfd(d)) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != kLockPath) continue;
        // Locking the description that already holds the lock succeeds at once.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            found = fd;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error. alive() and processes_of()
// depend on this, since a process can vanish between being listed and being read.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool run(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = spawn(argv, log);
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A command killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start(const std::vector<std::string>& argv, const std::string& log) { return spawn(argv, log); }

bool exited(pid_t pid) {
    int status = 0;
    // waitpid gives the pid once, on the call that reaps the child; a later call for the same
    // child returns false.
    return waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t pid) {
    // kill() takes 0 as the caller's process group and -1 as every process it may signal, so the
    // -1 of a process that was not started must not get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        if (exited(pid)) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait ends, and it leaves no zombie behind.
    waitpid(pid, &status, 0);
}

void stop_foreign(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        // waitpid works on children only, so the end of a foreign process is read from /proc.
        // After the SIGKILL below there is no further wait.
        if (!alive(pid)) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
}

std::vector<pid_t> processes_of(uid_t uid, const char* comm) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        // Entries of /proc that are not processes, such as "meminfo", become 0 in atoi.
        if (pid <= 0) continue;
        std::string status = read_file("/proc/" + std::string(e->d_name) + "/status");
        auto at = status.find("\nUid:\t");
        if (at == std::string::npos) continue;
        // The 6 skips "\nUid:\t", newline and tab included. The first number after it is the real
        // uid, and atol stops at the tab that follows.
        if (static_cast<uid_t>(std::atol(status.c_str() + at + 6)) != uid) continue;
        if (status.find("\nState:\tZ") != std::string::npos) continue;
        // Name is the first line of the file, and the newline in the pattern makes the match
        // exact: "Xorg" does not match "Xorg.bin".
        if (comm && status.rfind(std::string("Name:\t") + comm + "\n", 0) != 0) continue;
        out.push_back(pid);
    }
    closedir(d);
    return out;
}

std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, which lets the kernel choose a free port; getsockname then reads
    // which one it was.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool wait_for_port(std::uint16_t port, pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        // Checked before each attempt, so a server that dies at startup ends the wait at once
        // instead of using up all 100 rounds of 50 ms.
        if (exited(pid)) return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

namespace {
// One XrdpPeer per process: a second one would wait for the lock the first holds, for ever.
std::atomic<bool> g_alive{false};
}  // namespace

XrdpPeer::XrdpPeer(XrdpOptions options) {
    if (g_alive.exchange(true)) {
        skip_reason_ = "another XrdpPeer is alive in this process";
        return;
    }
    // Marks this object as the one that claimed g_alive. A refused second object keeps false, so
    // its destructor does not clear the flag while the first still lives.
    counted_ = true;
    // Has to be tried before opening the path: a new open makes a separate description, and its
    // flock would wait for the very lock that the inherited descriptor holds.
    lock_fd_ = inherited_lock();
    if (lock_fd_ < 0) {
        // O_CLOEXEC keeps the descriptor out of the processes started later. A child sharing it
        // would hold the lock even after the destructor closes it here.
        lock_fd_ = open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        own_lock_fd_ = lock_fd_ >= 0;
        if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
            skip_reason_ = std::string("cannot lock ") + kLockPath;
            return;
        }
    }
    set_up(options);
}

void XrdpPeer::set_up(const XrdpOptions& options) {
    char tmpl[] = "/tmp/corvane-xrdp-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // mkdtemp creates the folder with mode 0700; 0755 lets processes of other users reach the
    // files in it.
    chmod(dir_.c_str(), 0755);
    const std::string log = dir_ + "/setup.log";
    if (access("/usr/sbin/xrdp", X_OK) != 0) {
        skip_reason_ = "xrdp is not installed";
        return;
    }
    if (!getpwnam(kUser)) run({"useradd", "-m", "-s", "/bin/bash", kUser}, log);
    // Looked up again after useradd, so this result decides and the command's own exit status can
    // be ignored.
    const passwd* pw = getpwnam(kUser);
    if (!pw) {
        skip_reason_ = "cannot create the test user";
        return;
    }
    // Needed before end_sessions(), which does nothing while uid_ is 0.
    uid_ = pw->pw_uid;
    const std::string home = pw->pw_dir;
    const gid_t gid = pw->pw_gid;
    // A session left over by an earlier run would be reconnected to instead of a fresh one.
    end_sessions();
    password_ = random_password();
    run({"sh", "-c", std::string("echo '") + kUser + ":" + password_ + "' | chpasswd"}, log);
    write_file(home + "/startwm.sh", "#!/bin/sh\n" + options.session_script + "\n");
    chmod((home + "/startwm.sh").c_str(), 0755);
    chown((home + "/startwm.sh").c_str(), uid_, gid);
    run({"sh", "/usr/share/xrdp/socksetup"}, log);

    // A throw-away CA, a server certificate it signs, and a CA that signs nothing here.
    ca_cert_ = dir_ + "/ca.pem";
    other_ca_cert_ = dir_ + "/other-ca.pem";
    cert_file_ = dir_ + "/cert.pem";
    key_file_ = dir_ + "/key.pem";
    write_file(dir_ + "/san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // The order matters: the last command signs server.csr with the CA files made by the first,
    // and the chain stops at the first failure. -nodes leaves the keys without a passphrase, so
    // nothing prompts for one.
    const bool ok =
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Corvane Test CA",
             "-keyout", dir_ + "/ca.key", "-out", ca_cert_},
            log) &&
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Other CA",
             "-keyout", dir_ + "/other-ca.key", "-out", other_ca_cert_},
            log) &&
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key_file_, "-out",
             dir_ + "/server.csr"},
            log) &&
        run({"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", ca_cert_, "-CAkey", dir_ + "/ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", dir_ + "/san.ext", "-out", cert_file_},
            log);
    if (!ok) {
        skip_reason_ = "openssl could not make the test certificates";
        return;
    }
    chmod(key_file_.c_str(), 0644);
    // OpenSSL's default verify paths honour this variable, so a TLS client that loads them in this
    // process afterwards, as TlsStream::upgrade does, accepts the server certificate.
    setenv("SSL_CERT_FILE", ca_cert_.c_str(), 1);

    const std::string ini = read_file("/etc/xrdp/xrdp.ini");
    for (const auto& inst : options.instances) {
        Instance made{inst.name, free_port(), -1};
        // These edits expect the exact lines of the installed xrdp.ini; a line that reads
        // differently there stays as it is.
        std::string t = replace_line(ini, "port=3389", "port=tcp://127.0.0.1:" + std::to_string(made.port));
        t = replace_line(t, "security_layer=negotiate", "security_layer=" + inst.security_layer);
        t = replace_line(t, "certificate=", "certificate=" + cert_file_);
        t = replace_line(t, "key_file=", "key_file=" + key_file_);
        t = replace_line(t, "autorun=", "autorun=Xorg");
        t = replace_line(t, "LogFile=xrdp.log", "LogFile=" + dir_ + "/" + inst.name + ".log");
        t = replace_line(t, "EnableSyslog=true", "EnableSyslog=false");
        if (auto bpp = options.max_bpp.find(inst.name); bpp != options.max_bpp.end())
            t = replace_line(t, "max_bpp=32", "max_bpp=" + bpp->second);
        if (inst.preset_login) {
            t = set_in_section(t, "Xorg", "username", kUser);
            t = set_in_section(t, "Xorg", "password", password_);
        }
        write_file(dir_ + "/" + inst.name + ".ini", t);
        instances_.push_back(made);
    }
    std::string ses = read_file("/etc/xrdp/sesman.ini");
    ses = replace_line(ses, "LogFile=xrdp-sesman.log", "LogFile=" + dir_ + "/sesman.log");
    ses = replace_line(ses, "EnableSyslog=true", "EnableSyslog=false");
    write_file(dir_ + "/sesman.ini", ses);

    sesman_ = start({"xrdp-sesman", "--nodaemon", "--config", dir_ + "/sesman.ini"}, dir_ + "/sesman.out");
    // Taken by reference so that the pid lands in instances_, where the destructor finds it. All
    // servers are started before the first wait, so they come up side by side.
    for (auto& inst : instances_)
        inst.pid =
            start({"xrdp", "--nodaemon", "--config", dir_ + "/" + inst.name + ".ini"}, dir_ + "/" + inst.name + ".out");
    for (const auto& inst : instances_)
        if (!wait_for_port(inst.port, inst.pid)) {
            skip_reason_ = "xrdp did not start (see " + dir_ + ")";
            return;
        }
}

XrdpPeer::~XrdpPeer() {
    // The servers and sesman go first, so that no new session appears while end_sessions() clears
    // the old ones. Pids still at -1 are skipped by stop().
    for (const auto& inst : instances_) stop(inst.pid);
    stop(sesman_);
    // The session processes sesman started for the test user.
    end_sessions();
    if (!dir_.empty() && !getenv("CORVANE_KEEP_PEER_FILES")) {
        std::error_code ignored;
        // The error_code overload reports a failure instead of throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
    if (own_lock_fd_) close(lock_fd_);  // releases the lock
    if (counted_) g_alive.store(false);
}

std::uint16_t XrdpPeer::port(const std::string& instance) const {
    for (const auto& inst : instances_)
        if (inst.name == instance) return inst.port;
    return 0;
}

std::optional<std::string> XrdpPeer::session_display(std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    // The check runs at least once, even with a wait of zero.
    do {
        for (pid_t pid : processes_of(uid_, "Xorg")) {
            const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            std::size_t at = 0;
            while (at < cmdline.size()) {
                // cmdline separates its arguments with NUL bytes, so the string built here ends at
                // the next one. For "Xorg\0:10\0" the first round reads "Xorg" and moves to offset
                // 5, and the second returns ":10".
                const std::string arg = cmdline.c_str() + at;
                if (arg.size() > 1 && arg[0] == ':') return arg;
                at += arg.size() + 1;
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

void XrdpPeer::end_sessions() const {
    // 0 means that set_up() never found the user. Without this test the loop would stop root's
    // processes.
    if (uid_ == 0) return;
    // The second round catches processes that started after the first list was taken.
    for (int round = 0; round < 2; ++round)
        for (pid_t pid : processes_of(uid_)) stop_foreign(pid);
}

}  // namespace corvane_peers
