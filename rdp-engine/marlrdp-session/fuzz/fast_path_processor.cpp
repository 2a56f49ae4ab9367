// The fast-path processor end to end: frames in (each prefixed by its u16 length), framebuffer out.
// Every frame either fails cleanly or leaves the framebuffer and the reported areas inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-session/fast_path.h"

using namespace marlrdp_session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto image = image::DecodedImage::create(image::PixelFormat::BgrA32, 200, 120);
    if (!image) std::abort();
    fast_path::ProcessorBuilder builder;
    builder.enable_server_pointer = true;
    builder.pointer_software_rendering = (data[0] & 1) != 0;
    builder.remotefx_codec_id = 1;
    builder.max_fragmented_update_size = 1 << 16;
    auto processor = builder.build();
    // The decompression contexts are large: made once, reset for every input.
    static marlrdp_bulk::BulkCompressor compressors[4] = {
        marlrdp_bulk::BulkCompressor(marlrdp_bulk::CompressionType::Rdp4),
        marlrdp_bulk::BulkCompressor(marlrdp_bulk::CompressionType::Rdp5),
        marlrdp_bulk::BulkCompressor(marlrdp_bulk::CompressionType::Rdp6),
        marlrdp_bulk::BulkCompressor(marlrdp_bulk::CompressionType::Rdp61)};
    auto& bulk = compressors[(data[0] >> 1) & 3];
    if (data[0] & 8) bulk.reset();
    marlrdp_core::WriteBuf out;

    std::size_t pos = 1;
    for (int frames = 0; frames < 16 && pos + 2 <= size; ++frames) {
        const std::size_t len = std::min<std::size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
        pos += 2;
        std::span<const std::uint8_t> frame(data + pos, len);
        pos += len;
        out.clear();
        auto items = processor.process(*image, frame, out, (data[0] & 8) ? &bulk : nullptr);
        if (!items) continue;
        for (const auto& item : *items) {
            if (const auto* a = item.get_if<fast_path::UpdateKind::UpdatedArea>()) {
                const auto& r = a->rect;
                const bool zero = r == image::InclusiveRectangle{};
                if (!zero && (r.right >= image->width() || r.bottom >= image->height())) std::abort();
            }
        }
    }
    return 0;
}
