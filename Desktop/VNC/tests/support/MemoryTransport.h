#pragma once

// An RFBTransport over bytes held in memory, for unit tests and fuzz targets: reads hand out at most
// `chunk` bytes at a time and fail with closedByPeer once everything has been read; writes are kept.

#include "Desktop/VNC/RFBTransport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::vnc::testing {

class MemoryTransport final : public RFBTransport {
 public:
  explicit MemoryTransport(std::vector<uint8_t> bytes = {}, size_t chunk = SIZE_MAX)
      : bytes_(std::move(bytes)), chunk_(std::max<size_t>(chunk, 1)) {}
  MemoryTransport(const uint8_t* data, size_t size, size_t chunk = SIZE_MAX)
      : bytes_(data, data + size), chunk_(std::max<size_t>(chunk, 1)) {}

  std::expected<size_t, RFBError> read(std::span<uint8_t> into) override {
    ++reads;
    if (offset_ >= bytes_.size()) return std::unexpected(RFBError::closedByPeer());
    const size_t limit = schedule.empty() ? chunk_ : schedule.front();
    if (!schedule.empty()) schedule.erase(schedule.begin());
    const size_t n = std::min({into.size(), bytes_.size() - offset_, limit});
    std::memcpy(into.data(), bytes_.data() + offset_, n);
    offset_ += n;
    readSizes.push_back(n);
    return n;
  }
  std::expected<void, RFBError> write(std::span<const uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  void beginBulkReads() override {}
  std::expected<void, RFBError> startTLS(const QString&) override { return {}; }
  std::expected<std::optional<CertificateFingerprint>, RFBError> peerCertificateFingerprint() override {
    return std::nullopt;
  }
  void close() override {}

  void append(std::span<const uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  size_t consumed() const { return offset_; }

  // Per-read limits used before `chunk` applies, first to last.
  std::vector<size_t> schedule;
  size_t reads = 0;
  std::vector<size_t> readSizes;
  std::vector<uint8_t> written;

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
  size_t chunk_;
};

}  // namespace corvane::vnc::testing
