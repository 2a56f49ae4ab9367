#include "marlrdp-bulk/ncrush_tables.h"

namespace marlrdp_bulk::ncrush::tables {

constinit const std::array<std::uint16_t, 8192> HuffTableLEC =
    detail::decoding_table<LEC_LOOKAHEAD_BITS>(HuffLengthLEC, HuffCodeLEC);
constinit const std::array<std::uint16_t, 512> HuffTableLOM =
    detail::decoding_table<LOM_LOOKAHEAD_BITS>(HuffLengthLOM, HuffCodeLOM);

// Both codes are complete prefix codes: every lookahead value names a symbol.
static_assert(HuffCodeLEC[0] == 0x04 && HuffLengthLEC[0] == 6);
static_assert(HuffCodeLEC[256] == 0x17FF && HuffLengthLEC[256] == 13);
static_assert(HuffCodeLOM[1] == 0x0 && HuffCodeLOM[31] == 0x1FF);

}  // namespace marlrdp_bulk::ncrush::tables
