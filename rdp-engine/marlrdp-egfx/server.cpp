/*
 * Turns graphics messages into ZGFX envelopes. drain encodes each message in full, passes it
 * through the one compressor and adds the sizes before and after to running totals;
 * ZgfxWrappedBytes::encode then copies a finished envelope out unchanged. Compressor history
 * carries over between messages, so envelopes must reach the receiver in the order drain returns
 * them.
 */
#include "marlrdp-egfx/server.h"

#include <cstdio>
#include <cstdlib>

namespace marlrdp_egfx {

namespace zgfx = marlrdp_graphics::zgfx;

marlrdp_core::EncodeResult<void> ZgfxWrappedBytes::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_egfx::ZgfxWrappedBytes as Encode>::encode", dst, bytes.size());
    dst.write_slice(bytes);
    return {};
}

std::vector<ZgfxWrappedBytes> GraphicsPipelineServer::drain(std::span<const pdu::GfxPdu> messages) {
    std::vector<ZgfxWrappedBytes> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        // The buffer has exactly the size that encode checks for, so a failure below means a
        // broken invariant and aborts.
        std::vector<std::uint8_t> encoded(message.size(), 0);
        marlrdp_core::WriteCursor cursor(encoded);
        if (!message.encode(cursor)) {
            std::fprintf(stderr, "GfxPdu encoding should not fail\n");
            std::abort();
        }
        uncompressed_bytes_ += encoded.size();
        // Mode Never goes through the compressor too, which keeps its history in step with the
        // receiver's; a compression failure falls back to the uncompressed envelope.
        auto wrapped = zgfx::compress_and_wrap_egfx(encoded, compressor_, mode_);
        auto envelope = wrapped ? std::move(*wrapped) : zgfx::wrap_uncompressed(encoded);
        sent_bytes_ += envelope.size();
        if (trace) trace(ZgfxOutputEvent{"ZGFX output", message.name(), encoded.size(), envelope.size(), mode_});
        out.push_back(ZgfxWrappedBytes{std::move(envelope), "RDPGFX_HEADER"});
    }
    return out;
}

}  // namespace marlrdp_egfx
