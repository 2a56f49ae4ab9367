// Hand-built server frames for the session tests: fast-path updates and the bodies they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/bitmap.h"
#include "marlrdp-pdu/codecs/pointer.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/surface_commands.h"
#include "marlrdp-pdu/x224.h"

namespace marlrdp_session::test::frames {

using Bytes = std::vector<std::uint8_t>;

// One TS_FP_UPDATE: header (code, fragmentation, compression bit), optional compression byte, size.
inline Bytes fp_update(unsigned code, const Bytes& data, unsigned fragmentation = 0,
                       std::optional<std::uint8_t> compression = std::nullopt) {
    // Both the 0x80 flag and the extra byte depend on whether compression holds a value, not on
    // what the value is, so passing 0 still writes a compression byte.
    Bytes b;
    // The update code fills the low four bits and the fragmentation value starts at bit 4. Neither
    // is masked, so code must stay below 16 and fragmentation below 4. Code 4 with fragmentation 2
    // gives 0x24, and a compression byte would raise that to 0xA4.
    b.push_back(static_cast<std::uint8_t>(code | fragmentation << 4 | (compression ? 0x80 : 0)));
    if (compression) b.push_back(*compression);
    // The size goes low byte first and counts only data, not the header bytes. It has 16 bits, so
    // data may hold at most 65535 bytes.
    b.push_back(static_cast<std::uint8_t>(data.size()));
    b.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A fast-path output PDU holding the updates (always the two-byte length form).
inline Bytes fp_frame(const std::vector<Bytes>& updates) {
    Bytes body;
    for (const auto& u : updates) body.insert(body.end(), u.begin(), u.end());
    // The length counts the whole PDU, including the action byte and the two length bytes, hence
    // the 3.
    const std::size_t len = body.size() + 3;
    // Here the high byte comes first, unlike the size inside each update, and its top bit marks
    // the two-byte form. A 300-byte body gives 303, or 0x12F, written as 0x81 0x2F. Fifteen bits
    // remain for the length, so the body may hold at most 32764 bytes.
    Bytes b = {0x00, static_cast<std::uint8_t>(0x80 | (len >> 8)), static_cast<std::uint8_t>(len)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The result is unwrapped without a check, so callers must pass a PDU that can be encoded.
template <typename T>
Bytes encoded(const T& pdu) {
    return marlrdp_core::encode_vec(pdu).value();
}

// The values reach the PDU as given: nothing ties the edges to width and height, or the data size
// to any of them, so a test can describe a rectangle that disagrees with its pixels. The
// compressed flag comes last with a default, so brace lists may leave it out.
struct RawBitmap {
    std::uint16_t left, top, right, bottom, width, height, bpp;
    Bytes data;
    bool compressed = false;
};

// The body of a bitmap update (TS_UPDATE_BITMAP_DATA) with the rectangles.
inline Bytes bitmap_update(const std::vector<RawBitmap>& rects) {
    marlrdp_pdu::bitmap::BitmapUpdateData u;
    for (const auto& r : rects) {
        marlrdp_pdu::bitmap::BitmapData d;
        d.rectangle = {r.left, r.top, r.right, r.bottom};
        d.width = r.width;
        d.height = r.height;
        d.bits_per_pixel = r.bpp;
        // The flag only labels the data. Nothing is compressed here, so r.data must already be in
        // compressed form when it is set.
        d.compression_flags = r.compressed ? marlrdp_pdu::bitmap::BitmapFlags::BITMAP_COMPRESSION : 0;
        d.bitmap_data = r.data;
        u.rectangles.push_back(d);
    }
    return encoded(u);
}

// A surface-commands update body.
inline Bytes surface_commands(const std::vector<marlrdp_pdu::surface_commands::SurfaceCommand>& commands) {
    // Commands are joined in list order with no count or separator, so an empty list gives an
    // empty body.
    Bytes b;
    for (const auto& c : commands) {
        auto e = encoded(c);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

inline marlrdp_pdu::surface_commands::SurfaceCommand surface_bits(std::uint16_t left, std::uint16_t top,
                                                                  std::uint16_t right, std::uint16_t bottom,
                                                                  std::uint8_t codec, std::uint8_t bpp,
                                                                  const Bytes& data) {
    namespace sc = marlrdp_pdu::surface_commands;
    sc::SurfaceBitsPdu p;
    p.destination = {left, top, right, bottom};
    p.extended_bitmap_data.bpp = bpp;
    p.extended_bitmap_data.codec_id = codec;
    // The size comes from the edges, so right and bottom are exclusive: left 10 and right 74 give
    // a width of 64. The subtraction is cut to 16 bits, so right must not be less than left, nor
    // bottom less than top.
    p.extended_bitmap_data.width = static_cast<std::uint16_t>(right - left);
    p.extended_bitmap_data.height = static_cast<std::uint16_t>(bottom - top);
    p.extended_bitmap_data.data = data;
    return {sc::SurfaceCommand::SetSurfaceBits{p}};
}

inline marlrdp_pdu::surface_commands::SurfaceCommand frame_marker(bool end, std::optional<std::uint32_t> id) {
    namespace sc = marlrdp_pdu::surface_commands;
    // An absent id is handed on as absent rather than replaced by 0, so a marker without an id can
    // be told from one with id 0.
    return {
        sc::SurfaceCommand::FrameMarker{sc::FrameMarkerPdu{end ? sc::FrameAction::End : sc::FrameAction::Begin, id}}};
}

// A 24-bit colour pointer (TS_COLORPOINTERATTRIBUTE) of w x h pixels of one colour, fully opaque
// (AND mask clear); `xor_len_delta` damages the XOR mask length.
struct ColorPointerBytes {
    Bytes xor_mask, and_mask;
    marlrdp_pdu::codecs::pointer::ColorPointerAttribute attr;
};
inline Bytes color_pointer(std::uint16_t cache_index, std::uint16_t w, std::uint16_t h, std::uint16_t hx,
                           std::uint16_t hy, std::uint8_t r, std::uint8_t g, std::uint8_t b, int xor_len_delta = 0) {
    // Three bytes a pixel, rounded up to an even row length: 5 pixels take 15 bytes and become 16,
    // while 4 pixels stay at 12.
    const std::size_t xor_stride = (std::size_t{w} * 3 + 1) & ~std::size_t{1};
    // One bit a pixel, padded to whole 16-bit words: 16 pixels need 2 bytes and 17 need 4.
    const std::size_t and_stride = ((std::size_t{w} + 15) / 16) * 2;
    Bytes xor_mask(xor_stride * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Pixels are stored blue, green, red, the reverse of the parameter order. The padding
            // byte of an odd-width row is not touched and stays zero.
            xor_mask[y * xor_stride + x * 3] = b;
            xor_mask[y * xor_stride + x * 3 + 1] = g;
            xor_mask[y * xor_stride + x * 3 + 2] = r;
        }
    // The change comes after the fill, so a negative delta cuts bytes off the last row and a
    // positive one appends zeros. Width and height keep their values, which is what makes the mask
    // disagree with them: a 4 x 4 pointer has 48 bytes, and a delta of -1 leaves 47. The delta
    // must not take the size below zero.
    xor_mask.resize(static_cast<std::size_t>(static_cast<long>(xor_mask.size()) + xor_len_delta));
    Bytes and_mask(and_stride * h, 0);
    marlrdp_pdu::codecs::pointer::ColorPointerAttribute a;
    a.cache_index = cache_index;
    a.hot_spot = {hx, hy};
    a.width = w;
    a.height = h;
    a.xor_mask = xor_mask;
    a.and_mask = and_mask;
    return encoded(a);
}

// A 32-bit large pointer (TS_LARGEPOINTERATTRIBUTE) of w x h opaque pixels of one colour.
inline Bytes large_pointer(std::uint16_t cache_index, std::uint16_t w, std::uint16_t h, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b) {
    // Four bytes a pixel always make an even row length, so no row padding is needed, unlike in
    // color_pointer.
    Bytes xor_mask(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < xor_mask.size(); i += 4) {
        xor_mask[i] = b;
        xor_mask[i + 1] = g;
        xor_mask[i + 2] = r;
        xor_mask[i + 3] = 255;
    }
    // The AND mask still has one bit a pixel and padded rows: at 96 pixels wide, a row takes 12
    // bytes. All bits are clear, so opacity rests on the alpha byte of 255 set above.
    Bytes and_mask(((std::size_t{w} + 15) / 16) * 2 * h, 0);
    marlrdp_pdu::codecs::pointer::LargePointerAttribute a;
    a.xor_bpp = 32;
    a.cache_index = cache_index;
    a.hot_spot = {0, 0};
    a.width = w;
    a.height = h;
    a.xor_mask = xor_mask;
    a.and_mask = and_mask;
    return encoded(a);
}

// Low byte first: 0x0102 becomes 02 01.
inline Bytes u16_bytes(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// x comes before y, each as two bytes, so the result is always four bytes long.
inline Bytes point(std::uint16_t x, std::uint16_t y) {
    Bytes b = u16_bytes(x);
    auto yb = u16_bytes(y);
    b.insert(b.end(), yb.begin(), yb.end());
    return b;
}

// The first MCS Send Data Request of written client bytes.
inline marlrdp_pdu::mcs::SendDataRequest sent_request(std::span<const std::uint8_t> bytes) {
    // The cursor starts at the first byte and is dropped after one decode, so whatever follows the
    // first request is not examined. The bytes must begin with a request that decodes, because the
    // result is unwrapped unchecked.
    marlrdp_core::ReadCursor cur(bytes);
    return marlrdp_pdu::mcs::SendDataRequest::decode_owned(cur).value();
}

}  // namespace marlrdp_session::test::frames
