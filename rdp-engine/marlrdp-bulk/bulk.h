// The bulk compression front: one sending and one receiving context of each kind, chosen per
// packet from its compression byte (type in bits 0-3, PACKET_COMPRESSED / AT_FRONT / FLUSHED).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "marlrdp-bulk/error.h"
#include "marlrdp-bulk/flags.h"
#include "marlrdp-bulk/mppc.h"
#include "marlrdp-bulk/ncrush.h"
#include "marlrdp-bulk/xcrush.h"
#include "marlrdp-error/result.h"

namespace marlrdp_bulk {

enum class CompressionType : std::uint8_t {
    Rdp4 = 0,   // MPPC, 8 KiB history
    Rdp5 = 1,   // MPPC, 64 KiB history
    Rdp6 = 2,   // NCRUSH
    Rdp61 = 3,  // XCRUSH
};

// "RDP4 (MPPC 8K)", "RDP5 (MPPC 64K)", "RDP6 (NCRUSH)", "RDP6.1 (XCRUSH)"
std::string_view to_string(CompressionType type);

class BulkCompressor {
public:
    static constexpr std::size_t OUTPUT_BUFFER_SIZE = 65536;

    explicit BulkCompressor(CompressionType type);

    // The payload itself, or a view into the receiving context's history valid until the next call.
    marlrdp_error::Result<std::span<const std::uint8_t>, BulkError> decompress(std::span<const std::uint8_t> data,
                                                                               std::uint8_t flags);

    // (size, flags): with PACKET_COMPRESSED the payload is compressed_data(size); otherwise the
    // data goes out as it is.
    marlrdp_error::Result<std::pair<std::size_t, std::uint32_t>, BulkError> compress(
        std::span<const std::uint8_t> data);

    std::span<const std::uint8_t> compressed_data(std::size_t size) const;

    void reset();

    CompressionType compression_type() const { return type_; }

private:
    mppc::MppcContext mppc_send_;
    mppc::MppcContext mppc_recv_;
    std::unique_ptr<ncrush::NCrushContext> ncrush_send_;
    std::unique_ptr<ncrush::NCrushContext> ncrush_recv_;
    std::unique_ptr<xcrush::XCrushContext> xcrush_send_;
    std::unique_ptr<xcrush::XCrushContext> xcrush_recv_;
    std::unique_ptr<std::uint8_t[]> output_;
    CompressionType type_;
};

}  // namespace marlrdp_bulk
