/*
 * Overwrites buffers with zeros, then empties their containers.
 */
#include "Platform/SecureWipe.h"

#include <string.h>

namespace corvane::platform {

void secureWipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void secureWipe(QByteArray& bytes) {
  // The sharing test must precede data(), which would detach a shared array and wipe only the
  // fresh copy.
  if (bytes.isDetached() && !bytes.isEmpty()) secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
  bytes.clear();
}

void secureWipe(QString& text) {
  if (text.isDetached() && !text.isEmpty()) {
    // The size counts UTF-16 units, so 8 units mean 16 bytes.
    secureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

}  // namespace corvane::platform
