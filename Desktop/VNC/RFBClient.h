#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBDecoder.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBPixelFormat.h"
#include "Desktop/VNC/RFBReader.h"
#include "Desktop/VNC/RFBSecurity.h"
#include "Desktop/VNC/RFBTransport.h"
#include "Desktop/VNC/ZlibInflater.h"

#include <QRectF>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace corvane::vnc {

// Encoding numbers the client announces in SetEncodings, most wanted first.
// The message types of RFB (RFC 6143 7.5 and 7.6; SetDesktopSize from the community extension).
enum class RFBClientMessage : uint8_t {
  setPixelFormat = 0,
  setEncodings = 2,
  framebufferUpdateRequest = 3,
  keyEvent = 4,
  pointerEvent = 5,
  clientCutText = 6,
  setDesktopSize = 251,
};
enum class RFBServerMessage : uint8_t {
  framebufferUpdate = 0,
  setColourMapEntries = 1,
  bell = 2,
  serverCutText = 3,
};
inline constexpr uint8_t raw(RFBClientMessage type) { return static_cast<uint8_t>(type); }

namespace RFBEncoding {
inline constexpr int32_t jpegQuality8 = -24;
inline constexpr int32_t compressionLevel6 = -250;
inline constexpr int32_t cursor = -239;
inline constexpr int32_t extendedDesktopSize = -308;
inline constexpr int32_t desktopSize = -223;
inline constexpr int32_t lastRect = -224;
inline constexpr int32_t extendedClipboard = static_cast<int32_t>(0xC0A1E5CEu);

inline constexpr std::array<int32_t, 13> preferred{
    encoding::tight, encoding::hextile, encoding::zrle, encoding::copyRect, encoding::rre, encoding::raw,
    jpegQuality8,    compressionLevel6, cursor,         extendedDesktopSize, desktopSize,  lastRect,
    extendedClipboard};
}  // namespace RFBEncoding

// The flag word of an extended clipboard message.
namespace ExtendedClipboard {
inline constexpr uint32_t text = 0x00000001;
inline constexpr uint32_t caps = 0x01000000;
inline constexpr uint32_t request = 0x02000000;
inline constexpr uint32_t peek = 0x04000000;
inline constexpr uint32_t notify = 0x08000000;
inline constexpr uint32_t provide = 0x10000000;
// Largest clipboard text, legacy or extended, taken from or offered to a server.
inline constexpr uint32_t maxSize = 16u << 20;
}  // namespace ExtendedClipboard

// The RFB protocol client of one connection attempt. handshake() opens the connection (version,
// security, ClientInit, ServerInit) on the connection thread; the message loop runs afterwards.
class RFBClient {
 public:
  struct Credentials {
    std::optional<QString> username;
    std::optional<QString> password;
  };

  struct ServerInfo {
    int width = 0;
    int height = 0;
    QString name;
    RFBPixelFormat format;
    bool operator==(const ServerInfo&) const = default;
  };

  // Longest failure reason or desktop name accepted from a server.
  static constexpr uint32_t maxTextLength = 4096;
  // Largest desktop side accepted from ServerInit.
  static constexpr int maxDesktopSide = 16384;
  // Largest Diffie-Hellman key length (bytes) accepted for Apple remote-desktop authentication.
  static constexpr uint16_t maxARDKeyLength = 1024;

  // One screen of the server's desktop layout (ExtendedDesktopSize).
  struct Screen {
    uint32_t id = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    bool operator==(const Screen&) const = default;
  };

  // `buffer` is the surface's pixel buffer; it must outlive the client.
  RFBClient(std::shared_ptr<RFBTransport> transport, PixelBuffer& buffer, QString host, Credentials credentials);
  ~RFBClient();
  RFBClient(const RFBClient&) = delete;
  RFBClient& operator=(const RFBClient&) = delete;

  // Runs the whole opening of the connection; on success the buffer has the server's size.
  [[nodiscard]] std::expected<ServerInfo, RFBError> handshake();
  // The pin check right after the TLS start: the server's certificate must match the pinned one.
  [[nodiscard]] std::expected<void, RFBError> verifyPeerTrust();

  int minorVersion() const { return minorVersion_; }
  const std::optional<ServerInfo>& serverInfo() const { return serverInfo_; }
  RFBTransport& transport() { return *transport_; }
  RFBReader& reader() { return reader_; }
  PixelBuffer& buffer() { return buffer_; }
  const QString& host() const { return host_; }
  // The rectangle size every update request asks for.
  std::pair<int, int> requestSize() const;

  // The session, on the connection thread, after handshake(): pixel format and encodings in one
  // write, then the first (full) update request.
  [[nodiscard]] std::expected<void, RFBError> start();
  // The message loop; returns only when the connection fails or is closed, with the reason.
  RFBError run();
  // Asks for the whole desktop at the current request size.
  [[nodiscard]] std::expected<void, RFBError> requestUpdate(bool incremental);

  // Client messages, from any thread (the surface's send queue).
  [[nodiscard]] std::expected<void, RFBError> sendKey(uint32_t keysym, bool down);
  [[nodiscard]] std::expected<void, RFBError> sendPointer(uint8_t mask, int x, int y);
  // Extended form (a notify; the text follows on the server's request) once the server announced the
  // extended clipboard, else legacy cut text in code page 949 with CR LF line ends.
  [[nodiscard]] std::expected<void, RFBError> sendCutText(const QString& text);
  // Nothing unless the server has shown it takes SetDesktopSize.
  [[nodiscard]] std::expected<void, RFBError> sendDesktopSize(int width, int height);

  bool supportsDesktopResize() const { return supportsDesktopResize_.load(); }
  bool supportsExtendedClipboard() const { return supportsExtendedClipboard_.load(); }
  std::vector<Screen> screens() const;
  int outstandingRequests() const;

  // Legacy cut text from a server: strict UTF-8, else code page 949, else Latin-1.
  static QString decodeLegacyCutText(std::span<const uint8_t> bytes);
  // Legacy cut text for a server: code page 949 with unconvertible characters as "?"; Latin-1 with
  // "?" for the rest should no code page 949 converter be available. Line ends are left as given.
  static std::vector<uint8_t> encodeLegacyCutText(const QString& text);

  // Period of the pre-request timer in seconds; absent: no timer. Set before run().
  std::optional<double> preRequestInterval;
  // Asked, on the client's thread, when the chosen authentication takes a password and none was
  // given; may block while a person types it. Absent: no one to ask. Set before handshake().
  std::function<std::optional<QString>()> askPassword;
  // The SetEncodings list; the preferred order unless a caller (tests) chooses another before start().
  std::vector<int32_t> encodings{RFBEncoding::preferred.begin(), RFBEncoding::preferred.end()};

  // Callbacks of the message loop.
  std::function<void(const QRectF&)> onUpdate;
  std::function<void(int width, int height)> onResize;
  std::function<void(const QString&)> onCutText;
  std::function<void()> onBell;
  std::function<void(const std::optional<RemoteCursor>&)> onCursor;

 private:
  [[nodiscard]] std::expected<void, RFBError> negotiateVersion();
  [[nodiscard]] std::expected<void, RFBError> negotiateSecurity();
  [[nodiscard]] std::expected<RFBSecurity::SecurityType, RFBError> choose(std::span<const uint8_t> offered) const;
  [[nodiscard]] std::expected<void, RFBError> authenticateVNC();
  [[nodiscard]] std::expected<void, RFBError> authenticateVeNCrypt();
  [[nodiscard]] std::expected<void, RFBError> sendPlainCredentials();
  [[nodiscard]] std::expected<void, RFBError> authenticateARD();
  [[nodiscard]] std::expected<void, RFBError> readSecurityResult();
  [[nodiscard]] std::expected<QString, RFBError> readFailureReason();
  [[nodiscard]] std::expected<ServerInfo, RFBError> clientAndServerInit();
  [[nodiscard]] std::expected<void, RFBError> send(std::span<const uint8_t> bytes);

  class PreRequestTimer;
  void startPreRequests();
  void stopPreRequests();
  void preRequestTick();
  [[nodiscard]] std::expected<void, RFBError> readFramebufferUpdate();
  [[nodiscard]] std::expected<void, RFBError> readServerCutText();
  [[nodiscard]] std::expected<void, RFBError> readExtendedClipboard(uint32_t size);
  [[nodiscard]] std::expected<void, RFBError> readExtendedDesktopSize(const RFBRectangle& r, bool& whole);
  void resize(int width, int height);
  [[nodiscard]] std::expected<void, RFBError> sendExtendedClipboard(uint32_t flags, std::span<const uint8_t> payload);

  // Asks for the password when none was given and someone can be asked.
  void obtainPassword();
  bool hasUsername() const { return credentials_.username && !credentials_.username->isEmpty(); }

  std::shared_ptr<RFBTransport> transport_;
  PixelBuffer& buffer_;
  QString host_;
  Credentials credentials_;
  RFBReader reader_;
  std::optional<ServerInfo> serverInfo_;
  int minorVersion_ = 8;

  RFBDecoder decoder_;

  // Set on the connection thread, read by the send queue.
  std::atomic<bool> supportsDesktopResize_{false};
  std::atomic<bool> supportsExtendedClipboard_{false};

  mutable std::mutex requestLock_;  // guards requestSize_, outstanding_ and screens_
  std::pair<int, int> requestSize_{0, 0};
  int outstanding_ = 0;
  std::vector<Screen> screens_;

  std::mutex clipboardLock_;  // guards announcedClipboard_
  std::optional<QString> announcedClipboard_;

  std::shared_ptr<PreRequestTimer> preRequestTimer_;  // connection thread only
};

}  // namespace corvane::vnc
