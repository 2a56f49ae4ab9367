#pragma once

#include "Desktop/DesktopSurface.h"
#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBPixelFormat.h"
#include "Desktop/VNC/RFBReader.h"
#include "Desktop/VNC/RFBSecurity.h"
#include "Desktop/VNC/RFBTransport.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace corvane::vnc {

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

  // `buffer` is the surface's pixel buffer; it must outlive the client.
  RFBClient(std::shared_ptr<RFBTransport> transport, PixelBuffer& buffer, QString host, Credentials credentials);

  // Runs the whole opening of the connection; on success the buffer has the server's size.
  std::expected<ServerInfo, RFBError> handshake();
  // The pin check right after the TLS start: the server's certificate must match the pinned one.
  std::expected<void, RFBError> verifyPeerTrust();

  int minorVersion() const { return minorVersion_; }
  const std::optional<ServerInfo>& serverInfo() const { return serverInfo_; }
  RFBTransport& transport() { return *transport_; }
  RFBReader& reader() { return reader_; }
  PixelBuffer& buffer() { return buffer_; }
  const QString& host() const { return host_; }
  // The rectangle size every update request asks for.
  std::pair<int, int> requestSize() const;

  // Callbacks of the message loop.
  std::function<void(const QRectF&)> onUpdate;
  std::function<void(int width, int height)> onResize;
  std::function<void(const QString&)> onCutText;
  std::function<void()> onBell;
  std::function<void(const std::optional<RemoteCursor>&)> onCursor;

 private:
  std::expected<void, RFBError> negotiateVersion();
  std::expected<void, RFBError> negotiateSecurity();
  std::expected<RFBSecurity::SecurityType, RFBError> choose(std::span<const uint8_t> offered) const;
  std::expected<void, RFBError> authenticateVNC();
  std::expected<void, RFBError> authenticateVeNCrypt();
  std::expected<void, RFBError> sendPlainCredentials();
  std::expected<void, RFBError> authenticateARD();
  std::expected<void, RFBError> readSecurityResult();
  std::expected<QString, RFBError> readFailureReason();
  std::expected<ServerInfo, RFBError> clientAndServerInit();
  std::expected<void, RFBError> send(std::span<const uint8_t> bytes);

  bool hasUsername() const { return credentials_.username && !credentials_.username->isEmpty(); }

  std::shared_ptr<RFBTransport> transport_;
  PixelBuffer& buffer_;
  QString host_;
  Credentials credentials_;
  RFBReader reader_;
  std::optional<ServerInfo> serverInfo_;
  int minorVersion_ = 8;

  mutable std::mutex requestLock_;  // guards requestSize_
  std::pair<int, int> requestSize_{0, 0};
};

}  // namespace corvane::vnc
