#pragma once

// Overwriting secrets before their memory is given back. A plain memset right before a free may be
// removed by the compiler as a dead store; these use explicit_bzero, which is never removed.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::platform {

void secureWipe(void* data, std::size_t size);

// Zeroes the bytes and empties the array. An array that shares its data with another copy is
// only emptied (the shared bytes belong to that copy too).
void secureWipe(QByteArray& bytes);
// The same for a text (its UTF-16 code units).
void secureWipe(QString& text);

inline void secureWipe(std::span<uint8_t> bytes) { secureWipe(bytes.data(), bytes.size()); }
inline void secureWipe(std::vector<uint8_t>& bytes) {
  secureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace corvane::platform
