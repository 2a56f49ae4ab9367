// The sending side's share of the graphics pipeline: the server state that owns the ZGFX
// compressor, and the conversion of outgoing messages into ZGFX-wrapped dynamic-channel messages.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-egfx/pdu/gfx_pdu.h"
#include "marlrdp-graphics/zgfx.h"

namespace marlrdp_egfx {

// One finished envelope as an outgoing message: its bytes are copied unchanged.
struct ZgfxWrappedBytes {
    std::vector<std::uint8_t> bytes;
    std::string_view message_name = "RDPGFX_HEADER";

    std::string_view name() const { return message_name; }
    std::size_t size() const { return bytes.size(); }
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
};

// A debug event of the conversion ("ZGFX output").
struct ZgfxOutputEvent {
    std::string_view message;
    std::string_view name;
    std::size_t encoded_size;
    std::size_t envelope_size;
    marlrdp_graphics::zgfx::CompressionMode mode;
};

class GraphicsPipelineServer {
public:
    explicit GraphicsPipelineServer(marlrdp_graphics::zgfx::CompressionMode mode) : mode_(mode) {}

    // Encodes, compresses and wraps each message in order.
    std::vector<ZgfxWrappedBytes> drain(std::span<const pdu::GfxPdu> messages);

    std::uint64_t uncompressed_bytes() const { return uncompressed_bytes_; }
    std::uint64_t sent_bytes() const { return sent_bytes_; }
    marlrdp_graphics::zgfx::CompressionMode mode() const { return mode_; }
    // Nothing receives the events unless a receiver is set.
    std::function<void(const ZgfxOutputEvent&)> trace;

private:
    marlrdp_graphics::zgfx::Compressor compressor_;
    marlrdp_graphics::zgfx::CompressionMode mode_;
    std::uint64_t uncompressed_bytes_ = 0;
    std::uint64_t sent_bytes_ = 0;
};

}  // namespace marlrdp_egfx
