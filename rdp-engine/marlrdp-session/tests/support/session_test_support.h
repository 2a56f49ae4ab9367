// Helpers shared by the session tests: shapes, images and an event recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-session/events.h"
#include "marlrdp-session/image.h"

namespace marlrdp_session::test {

using Bytes = std::vector<std::uint8_t>;

// The creation result is unwrapped unchecked, so the size and format must be ones that create
// accepts.
inline image::DecodedImage make_image(std::uint16_t w, std::uint16_t h,
                                      image::PixelFormat f = image::PixelFormat::BgrA32) {
    return std::move(image::DecodedImage::create(f, w, h).value());
}

// A w x h shape of one RGBA colour (already premultiplied), hot spot (hx, hy).
inline image::SharedPointer solid_shape(std::uint16_t w, std::uint16_t h, std::uint16_t hx, std::uint16_t hy,
                                        std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto p = std::make_shared<image::DecodedPointer>();
    p->width = w;
    p->height = h;
    p->hotspot_x = hx;
    p->hotspot_y = hy;
    p->bitmap_data.resize(std::size_t{w} * h * 4);
    // Bytes go in as red, green, blue, alpha. Since colours are premultiplied, half-transparent
    // red is passed as 128, 0, 0, 128, not 255, 0, 0, 128.
    for (std::size_t i = 0; i < p->bitmap_data.size(); i += 4) {
        p->bitmap_data[i] = r;
        p->bitmap_data[i + 1] = g;
        p->bitmap_data[i + 2] = b;
        p->bitmap_data[i + 3] = a;
    }
    return p;
}

// Points at the first of the pixel's four bytes, in the image's own channel order. Rows have no
// padding: in a 64-wide image, (3, 2) is at byte (2 * 64 + 3) * 4 = 524. Coordinates are not
// checked.
inline const std::uint8_t* pixel(const image::DecodedImage& img, std::size_t x, std::size_t y) {
    return img.data().data() + (y * img.width() + x) * 4;
}

// Records warning events while alive.
class EventRecorder {
public:
    // Old records are cleared before the sink is installed, so each recorder starts empty.
    EventRecorder() {
        records().clear();
        events::set_sink(&EventRecorder::sink);
    }
    // The sink is reset to null, not to an earlier one, so recorder lifetimes must not overlap:
    // the first to end would stop recording for the other.
    ~EventRecorder() { events::set_sink(nullptr); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;
    // The list is static because the sink is a static function with no object to reach. Its
    // contents outlive the recorder until the next one is constructed.
    static std::vector<std::string>& records() {
        static std::vector<std::string> r;
        return r;
    }
    // Matches any part of a recorded text, so a test can look for a stable fragment of a message.
    bool saw(std::string_view needle) const {
        for (const auto& r : records())
            if (r.find(needle) != std::string::npos) return true;
        return false;
    }

private:
    static void sink(events::Level level, std::string_view text) {
        // The text arrives as a view, so it is copied into a string to outlast the call.
        if (level == events::Level::Warn) records().emplace_back(text);
    }
};

}  // namespace marlrdp_session::test
