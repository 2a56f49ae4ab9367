// A blocking TCP connection with an optional read time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "marlrdp-blocking/io_error.h"
#include "marlrdp-connector/connector.h"

namespace marlrdp_blocking {

class TcpStream {
public:
    // Connects to host:port (numeric address or name); refused or unreachable peers are errors.
    static IoResult<TcpStream> connect(const std::string& host, std::uint16_t port);
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    IoResult<std::size_t> read(std::span<std::uint8_t> out);
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);
    // Absent: reads block without limit. A read that waits longer fails with TimedOut.
    IoResult<void> set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
    std::optional<marlrdp_connector::SocketAddress> local_addr() const;
    int fd() const { return fd_; }
    // Gives the descriptor up (the TLS stream takes it over).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace marlrdp_blocking
