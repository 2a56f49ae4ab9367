/*
 * Routes each packet to the context of its compression type: receiving goes by the type bits in
 * the packet, sending by the type fixed at construction. The two directions have separate contexts
 * because each keeps its own history. compress leaves its bytes in output_, where compressed_data
 * reads them until the next compress overwrites them.
 */
#include "marlrdp-bulk/bulk.h"

#include <algorithm>

#include "marlrdp-error/result.h"

namespace marlrdp_bulk {

std::string_view to_string(CompressionType type) {
    switch (type) {
        case CompressionType::Rdp4: return "RDP4 (MPPC 8K)";
        case CompressionType::Rdp5: return "RDP5 (MPPC 64K)";
        case CompressionType::Rdp6: return "RDP6 (NCRUSH)";
        case CompressionType::Rdp61: return "RDP6.1 (XCRUSH)";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

BulkCompressor::BulkCompressor(CompressionType type)
    : mppc_send_(1),
      mppc_recv_(1),
      ncrush_send_(std::make_unique<ncrush::NCrushContext>()),
      ncrush_recv_(std::make_unique<ncrush::NCrushContext>()),
      xcrush_send_(std::make_unique<xcrush::XCrushContext>()),
      xcrush_recv_(std::make_unique<xcrush::XCrushContext>()),
      output_(std::make_unique<std::uint8_t[]>(OUTPUT_BUFFER_SIZE)),
      type_(type) {}

marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> BulkCompressor::decompress(
    std::span<const std::uint8_t> data, std::uint8_t flags) {
    // With no packet bit set the type bits are not looked at, so even an unknown type passes
    // through. AT_FRONT or FLUSHED alone still goes to the context, which has to restart its
    // history.
    if ((flags & (PACKET_COMPRESSED | PACKET_AT_FRONT | PACKET_FLUSHED)) == 0) return data;
    const std::uint32_t type = flags & COMPRESSION_TYPE_MASK;
    switch (type) {
        case 0:
            // Types 0 and 1 share one context, so the level is set for every packet.
            mppc_recv_.set_level(0);
            return mppc_recv_.decompress(data, flags);
        case 1:
            mppc_recv_.set_level(1);
            return mppc_recv_.decompress(data, flags);
        case 2: return ncrush_recv_->decompress(data, flags);
        case 3: return xcrush_recv_->decompress(data, flags);
        default: return std::unexpected(BulkError::unsupported_compression_type(type));
    }
}

marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> BulkCompressor::compress(
    std::span<const std::uint8_t> data) {
    // Only 51 to 16383 bytes are compressed; other sizes return flags 0 and leave the sending
    // history as it was.
    if (data.size() <= 50 || data.size() > 0x3FFF) return std::pair<std::size_t, std::uint32_t>{data.size(), 0};
    switch (type_) {
        case CompressionType::Rdp5:
            mppc_send_.set_level(1);
            return mppc_send_.compress(data, output_.get(), OUTPUT_BUFFER_SIZE);
        case CompressionType::Rdp6: return ncrush_send_->compress(data, output_.get(), OUTPUT_BUFFER_SIZE);
        case CompressionType::Rdp61: return xcrush_send_->compress(data, output_.get(), OUTPUT_BUFFER_SIZE);
        case CompressionType::Rdp4:
        default:
            mppc_send_.set_level(0);
            return mppc_send_.compress(data, output_.get(), OUTPUT_BUFFER_SIZE);
    }
}

std::span<const std::uint8_t> BulkCompressor::compressed_data(std::size_t size) const {
    return {output_.get(), std::min(size, OUTPUT_BUFFER_SIZE)};
}

void BulkCompressor::reset() {
    // With false, MPPC sending restarts at the front of its history without announcing a flush.
    mppc_send_.reset(false);
    mppc_recv_.reset(false);
    ncrush_send_->reset(false);
    ncrush_recv_->reset(false);
    xcrush_send_->reset(false);
    xcrush_recv_->reset(false);
}

}  // namespace marlrdp_bulk
