// Pointer shapes through the update records: the first byte picks the record (colour, new, large)
// and the target, the rest is the record as received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/cursor.h"
#include "marlrdp-graphics/pointer.h"
#include "marlrdp-pdu/codecs/pointer.h"

namespace gp = marlrdp_graphics::pointer;
namespace pdu = marlrdp_pdu::codecs::pointer;

namespace {

// A failed decode only has its error text built. A successful one must hold four bytes per pixel,
// so a 32 x 32 pointer needs exactly 4096, and any other size aborts.
void check(const gp::DecodedPointer::Result& r) {
    if (!r) {
        (void)r.error().to_string();
        return;
    }
    if (r->bitmap_data.size() != std::size_t{r->width} * r->height * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Built once, on the first non-empty input, then reused. Entry 0 is {0, 0x80, 255} and entry
    // 255 is {255, 0x80, 0}.
    static gp::Palette palette = [] {
        gp::Palette p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = {static_cast<std::uint8_t>(i), 0x80, static_cast<std::uint8_t>(255 - i)};
        return p;
    }();
    const std::uint8_t selector = data[0];
    const auto target = (selector & 1) ? gp::PointerTarget::Framebuffer : gp::PointerTarget::NativeCursor;
    // A one-byte input leaves an empty record here, so the record decoders also run on no data.
    marlrdp_core::ReadCursor src(std::span<const std::uint8_t>(data + 1, size - 1));
    // Bit 3 picks the palette variant below but also counts in this remainder. Both variants stay
    // reachable: 2 gives 1 % 3 = 1 with the palette, 8 gives 4 % 3 = 1 without it.
    switch ((selector >> 1) % 3) {
        case 0: {
            auto attr = pdu::ColorPointerAttribute::decode(src);
            if (attr) check(gp::DecodedPointer::decode_color_pointer_attribute(*attr, target));
            break;
        }
        case 1: {
            auto attr = pdu::PointerAttribute::decode(src);
            // A record that does not parse is an accepted outcome, so it ends the input without a
            // check.
            if (!attr) break;
            check((selector & 8) ? gp::DecodedPointer::decode_pointer_attribute(*attr, target)
                                 : gp::DecodedPointer::decode_pointer_attribute_with_palette(*attr, target, palette));
            break;
        }
        // Only remainder 2 arrives here, for example selector 4 with the palette or 10 without.
        default: {
            auto attr = pdu::LargePointerAttribute::decode(src);
            if (!attr) break;
            check((selector & 8) ? gp::DecodedPointer::decode_large_pointer_attribute(*attr, target)
                                 : gp::DecodedPointer::decode_large_pointer_attribute_with_palette(*attr, target, palette));
            break;
        }
    }
    return 0;
}
