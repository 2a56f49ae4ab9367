// The session's 256-entry colour table for 8-bit pixels (TS_UPDATE_PALETTE_DATA).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "marlrdp-graphics/pointer.h"

namespace marlrdp_session::palette {

class Palette {
public:
    using Entries = marlrdp_graphics::pointer::Palette;

    // The 20 static colours of the Windows system palette, black elsewhere.
    Palette();

    // Replaces all 256 entries from the bytes of a palette update; refused data (warning event)
    // leaves the palette as it was.
    void process_update(std::span<const std::uint8_t> data);

    const Entries& entries() const { return entries_; }
    // The 768 bytes red, green, blue.
    std::span<const std::uint8_t, 768> bytes() const {
        return std::span<const std::uint8_t, 768>(entries_[0].data(), 768);
    }

private:
    Entries entries_{};
};

}  // namespace marlrdp_session::palette
