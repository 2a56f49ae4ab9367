/*
 * Fills a gap with zeros using the widest write that still fits, so 15 bytes take four writes.
 */
#include "marlrdp-core/padding.h"

namespace marlrdp_core {

void write_padding(WriteCursor& dst, std::size_t n) {
    // With n == 0 nothing is written.
    while (n > 0) {
        if (n >= 8) {
            dst.write_u64(0);
            n -= 8;
        } else if (n >= 4) {
            dst.write_u32(0);
            n -= 4;
        } else if (n >= 2) {
            dst.write_u16(0);
            n -= 2;
        } else {
            dst.write_u8(0);
            n -= 1;
        }
    }
}

}  // namespace marlrdp_core
