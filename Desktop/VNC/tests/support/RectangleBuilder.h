#pragma once

// Helpers that build rectangle payloads the way a server would: big-endian fields and a persistent
// deflate stream flushed per message. Header-only so the fuzz targets and benchmarks can use it.

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace corvane::vnc::testing {

struct Bytes {
  std::vector<uint8_t> v;

  Bytes& u8(unsigned x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  Bytes& u16(unsigned x) { return u8(x >> 8).u8(x & 0xFF); }
  Bytes& u32(uint32_t x) { return u8(x >> 24).u8((x >> 16) & 0xFF).u8((x >> 8) & 0xFF).u8(x & 0xFF); }
  Bytes& add(std::span<const uint8_t> b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& add(std::initializer_list<uint8_t> b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  // A native pixel: blue, green, red, unused.
  Bytes& pixel(uint32_t argb) { return u8(argb & 0xFF).u8((argb >> 8) & 0xFF).u8((argb >> 16) & 0xFF).u8(0); }
  // A native ZRLE compact pixel: blue, green, red.
  Bytes& cpixel(uint32_t argb) { return u8(argb & 0xFF).u8((argb >> 8) & 0xFF).u8((argb >> 16) & 0xFF); }
  // A 3-byte Tight pixel: red, green, blue.
  Bytes& tpixel(uint32_t argb) { return u8((argb >> 16) & 0xFF).u8((argb >> 8) & 0xFF).u8(argb & 0xFF); }
  // The Tight compact length.
  Bytes& tightLength(uint32_t n) {
    if (n < 0x80) return u8(n);
    if (n < 0x4000) return u8((n & 0x7F) | 0x80).u8(n >> 7);
    return u8((n & 0x7F) | 0x80).u8(((n >> 7) & 0x7F) | 0x80).u8(n >> 14);
  }
};

// One deflate stream kept across messages, as a server keeps its ZRLE or Tight streams.
class Deflater {
 public:
  explicit Deflater(int level = 6) { deflateInit(&z_, level); }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  std::vector<uint8_t> compress(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(deflateBound(&z_, static_cast<uLong>(data.size())) + 64);
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    size_t produced = 0;
    do {
      if (produced == out.size()) out.resize(out.size() * 2);
      z_.next_out = out.data() + produced;
      z_.avail_out = static_cast<uInt>(out.size() - produced);
      deflate(&z_, Z_SYNC_FLUSH);
      produced = out.size() - z_.avail_out;
    } while (z_.avail_out == 0);
    out.resize(produced);
    return out;
  }
  void reset() { deflateReset(&z_); }

 private:
  z_stream z_{};
};

}  // namespace corvane::vnc::testing
