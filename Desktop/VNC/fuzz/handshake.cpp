// The RFB handshake over arbitrary server bytes. Input: one mode byte (bit 0: a password is
// configured; bit 7 set: the transport hands out at most (bits 1-6 + 1) bytes per read), then the
// server's byte stream. TLS is a no-op on the memory transport and gives no certificate to pin.
// No user name is configured, so the slow key exchange of Apple remote desktop is never computed.

#include "Desktop/PixelBuffer.h"
#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/tests/support/MemoryTransport.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::vnc;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const size_t chunk = (mode & 0x80) ? size_t((mode >> 1) & 0x3F) + 1 : SIZE_MAX;
  auto transport = std::make_shared<testing::MemoryTransport>(data + 1, size - 1, chunk);
  corvane::PixelBuffer buffer(1, 1);
  RFBClient::Credentials credentials;
  if (mode & 1) credentials.password = QStringLiteral("secret");
  RFBClient client(transport, buffer, QStringLiteral("fuzz"), credentials);
  (void)client.handshake();
  return 0;
}
