// The message loop over arbitrary server messages after a finished handshake (a 64 × 48 desktop,
// security None). Input: one mode byte (bit 7 set: the transport hands out at most (bits 0-6 + 1)
// bytes per read), then the server's messages. The client's own clipboard text is announced first,
// so extended-clipboard requests are answered with compressed data.

#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::vnc;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const size_t chunk = (mode & 0x80) ? size_t(mode & 0x7F) + 1 : SIZE_MAX;
  std::vector<uint8_t> stream = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n', 1, 1, 0, 0, 0, 0};
  // ServerInit: 64 × 48, the native pixel format, an empty name.
  stream.insert(stream.end(), {0, 64, 0, 48});
  const auto format = RFBPixelFormat::native().encoded();
  stream.insert(stream.end(), format.begin(), format.end());
  stream.insert(stream.end(), {0, 0, 0, 0});
  stream.insert(stream.end(), data + 1, data + size);
  auto transport = std::make_shared<testing::MemoryTransport>(std::move(stream), chunk);
  corvane::PixelBuffer buffer(1, 1);
  RFBClient client(transport, buffer, QStringLiteral("fuzz"), {});
  if (!client.handshake()) return 0;
  size_t updates = 0;
  client.onUpdate = [&](const QRectF&) { ++updates; };
  client.onCutText = [](const QString&) {};
  client.onCursor = [](const std::optional<corvane::RemoteCursor>&) {};
  (void)client.start();
  (void)client.sendCutText(QStringLiteral("클립보드\ntext"));
  (void)client.run();
  (void)client.sendDesktopSize(1920, 1080);
  return 0;
}
