/*
 * Moves and recognises the raw bytes of an RDP connection and sets up what a front needs before
 * its first client. The socket helpers block, and are meant for the plain TCP exchange before TLS;
 * frame_size and is_font_map work on bytes already in memory. install_acceptor_account changes the
 * environment of the whole process, so the account installed last is the one in force.
 */
#include "Native/rdp/tests/credssp_front/front_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane_peers::front_wire {

// A peer that closes, an error or a receive timeout all give false, and the bytes read until then
// are lost to the caller.
bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
  while (n) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool send_all(int fd, const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t r = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (r <= 0) return false;
    at += static_cast<std::size_t>(r);
  }
  return true;
}

// Reads exactly the announced length, so that the first TLS bytes behind the request stay in the
// socket for SSL_accept. The minimum of 11 is the 4-byte TPKT header and the 7 fixed bytes of
// X.224.
std::optional<Bytes> read_tpkt(int fd) {
  Bytes frame(4);
  if (!read_exact(fd, frame.data(), 4) || frame[0] != 3) return std::nullopt;
  const std::size_t len = std::size_t{frame[2]} << 8 | frame[3];
  if (len < 11) return std::nullopt;
  frame.resize(len);
  if (!read_exact(fd, frame.data() + 4, len - 4)) return std::nullopt;
  return frame;
}

// The lengths are fixed: 0x13 is all 19 bytes, 0x0E the 14 after the length byte itself. The value
// goes out little-endian.
Bytes connection_confirm(std::uint8_t type, std::uint8_t flags, std::uint32_t value) {
  return {0x03,
          0x00,
          0x00,
          0x13,
          0x0E,
          0xD0,
          0x00,
          0x00,
          0x12,
          0x34,
          0x00,
          type,
          flags,
          0x08,
          0x00,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

std::size_t frame_size(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return 0;
  std::size_t len = 0;
  if (b[0] == 3) {
    if (b.size() < 4) return 0;
    len = std::size_t{b[2]} << 8 | b[3];
  } else if (b[1] & 0x80) {
    if (b.size() < 3) return 0;
    len = std::size_t{static_cast<std::uint8_t>(b[1] & 0x7F)} << 8 | b[2];
  } else {
    // The short form holds lengths up to 127; with the top bit set, 0x81 0x2C means 0x012C, 300
    // bytes.
    len = b[1];
  }
  if (len == 0) len = 1;  // broken framing: one byte at a time
  return b.size() >= len ? len : 0;
}

bool is_font_map(const Bytes& frame) {
  // The MCS choice sits in the upper six bits: 0x68 >> 2 is 26.
  if (frame.size() < 8 || frame[0] != 3 || frame[4] != 0x02 || frame[5] != 0xF0 || frame[7] >> 2 != 26) return false;
  std::size_t at = 8 + 2 + 2 + 1;  // initiator, channel id, priority and segmentation
  if (at >= frame.size()) return false;
  at += (frame[at] & 0x80) ? 2 : 1;  // past the PER length of the user data
  // Share control header (length, type, source), then the share data header up to pduType2.
  if (at + 15 > frame.size() || (frame[at + 2] & 0x0F) != 0x7) return false;
  return frame[at + 14] == 0x28;
}

std::string install_acceptor_account(const std::string& stem, const void* owner, const std::string& domain,
                                     const std::string& user, const std::string& password) {
  const std::string file =
      (std::filesystem::temp_directory_path() /
       (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(owner))))
          .string();
  {
    std::ofstream f(file);
    f << domain << ":" << user << ":" << password << "\n";
  }
  // The stream above is closed by now, so the file is complete before the variable names it.
  setenv("NTLM_USER_FILE", file.c_str(), 1);
  setenv("NETBIOS_COMPUTER_NAME", "CORVANEFRONT", 1);
  setenv("NETBIOS_DOMAIN_NAME", domain.c_str(), 1);
  return file;
}

std::optional<std::uint16_t> listen_on_loopback(int& listen_fd, int (&wake)[2]) {
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose, and getsockname puts its choice into `a`.
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 8) != 0 ||
      getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(wake, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  return ntohs(a.sin_port);
}

}  // namespace corvane_peers::front_wire
