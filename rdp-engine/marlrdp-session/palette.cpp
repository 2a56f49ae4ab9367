/*
 * Holds a 256-entry colour table that starts with fixed colours and is later overwritten as a
 * whole by a palette update. An update passes its length, type and count checks before the copy,
 * so a refused one changes no entry.
 */
#include "marlrdp-session/palette.h"

#include <cstring>
#include <string>

#include "marlrdp-session/events.h"

namespace marlrdp_session::palette {

// The 768-byte copy below and bytes() in the header treat the entries as one run of 256 * 3 bytes,
// which holds only without padding.
static_assert(sizeof(Palette::Entries) == 768);

Palette::Palette() {
    static constexpr std::uint8_t low[10][3] = {
        {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00}, {0x00, 0x00, 0x80},
        {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0}};
    static constexpr std::uint8_t high[10][3] = {
        {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4}, {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00},
        {0xFF, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
    // The two tables fill indices 0 to 9 and 246 to 255; the 236 entries between keep the zeros of
    // the member's initializer.
    for (std::size_t i = 0; i < 10; ++i) {
        entries_[i] = {low[i][0], low[i][1], low[i][2]};
        entries_[246 + i] = {high[i][0], high[i][1], high[i][2]};
    }
}

void Palette::process_update(std::span<const std::uint8_t> data) {
    if (data.size() < 8) {
        MARLRDP_WARN("Palette update too short: " + std::to_string(data.size()) + " bytes");
        return;
    }
    const unsigned type = data[0] | (unsigned{data[1]} << 8);
    if (type != 2) {
        MARLRDP_WARN("Ignoring palette update with unexpected type " + std::to_string(type));
        return;
    }
    // Little-endian, after two skipped bytes. Each shifted byte is widened to unsigned first, so a
    // high byte of 0x80 or more can't shift into a sign bit.
    const std::uint32_t count =
        data[4] | (std::uint32_t{data[5]} << 8) | (std::uint32_t{data[6]} << 16) | (std::uint32_t{data[7]} << 24);
    if (count != 256) {
        MARLRDP_WARN("Ignoring palette update with unexpected entry count " + std::to_string(count));
        return;
    }
    // The size is at least 8 here, so the subtraction can't wrap. Bytes past the 768 are ignored.
    if (data.size() - 8 < 768) {
        MARLRDP_WARN("Palette data truncated: expected 768 bytes for 256 colors, got " +
                     std::to_string(data.size() - 8));
        return;
    }
    std::memcpy(entries_[0].data(), data.data() + 8, 768);
    MARLRDP_DEBUG("Updated palette with 256 colors");
}

}  // namespace marlrdp_session::palette
