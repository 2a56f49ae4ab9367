/*
 * Owns one blocking socket descriptor from connection to close. Connecting tries the resolved
 * addresses in turn, and the resulting object holds the descriptor until it is moved from,
 * released or destroyed. A value of -1 marks an object that owns nothing, which the destructor and
 * the move assignment test before closing. Failed socket calls become IoError values through one
 * errno mapping, so callers can tell a time-out from a lost connection by its kind.
 */
#include "marlrdp-blocking/tcp_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marlrdp_blocking {

namespace {
IoError errno_error(int err) {
    IoErrorKind kind = IoErrorKind::Other;
    // A receive that outlasts SO_RCVTIMEO fails with EAGAIN or EWOULDBLOCK, so these count as
    // time-outs beside ETIMEDOUT.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) kind = IoErrorKind::TimedOut;
    if (err == ECONNREFUSED) kind = IoErrorKind::ConnectionRefused;
    if (err == ECONNRESET || err == EPIPE) kind = IoErrorKind::ConnectionReset;
    if (kind == IoErrorKind::TimedOut) return IoError(kind, "timed out");
    return IoError(kind, std::strerror(err));
}
}  // namespace

IoResult<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
        return std::unexpected(IoError(IoErrorKind::Other, gai_strerror(rc)));
    IoError last(IoErrorKind::Other, "no address");
    // The first address that accepts wins; if none does, the caller gets the error of the last one
    // tried.
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = errno_error(errno);
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            freeaddrinfo(list);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return TcpStream(fd);
        }
        // Taken before the close below, which may overwrite errno.
        last = errno_error(errno);
        ::close(fd);
    }
    freeaddrinfo(list);
    return std::unexpected(last);
}

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

// A result of 0 for a non-empty buffer means that the peer closed its side; it is a success here,
// and the caller has to treat it as the end.
IoResult<std::size_t> TcpStream::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(errno_error(errno));
    }
}

IoResult<void> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as
        // ConnectionReset, instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

IoResult<void> TcpStream::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    timeval tv{};
    if (timeout) {
        tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
        // An all-zero timeval would switch the time-out off, so a time-out of 0 ms becomes 1 µs.
        // Otherwise 1500 ms gives 1 s and 500000 µs.
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    }
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(errno_error(errno));
    return {};
}

std::optional<marlrdp_connector::SocketAddress> TcpStream::local_addr() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return marlrdp_connector::SocketAddress::parse(text, ntohs(a->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return marlrdp_connector::SocketAddress::parse(text, ntohs(a->sin6_port));
    }
    return std::nullopt;
}

}  // namespace marlrdp_blocking
