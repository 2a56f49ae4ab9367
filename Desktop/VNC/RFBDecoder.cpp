/*
 * Reads rectangle payloads off the RFB stream and paints them into a PixelBuffer, and builds
 * cursor images from the cursor pseudo-encoding. A dispatcher picks the method for an encoding
 * number; pixels then pass from the reader through the format into opaque 0xAARRGGBB words, with a
 * shortcut for the native layout. Scratch vectors are reused between rectangles, so a decoder
 * serves one caller at a time. The stream has no markers to resynchronise on, so rectangles must
 * be decoded in arrival order and nothing can be read after an error. The cursor path keeps no
 * state and runs from read through compose to image.
 */
#include "Desktop/VNC/RFBDecoder.h"

#include <algorithm>
#include <cstring>

namespace corvane::vnc {

namespace {

// Raw pixels are read and drawn in bands of rows of about this many bytes.
constexpr size_t rawBandBytes = 256u << 10;

// Memory order is blue, green, red, then a fourth byte that is ignored: 30 20 10 00 becomes
// 0xFF102030.
inline uint32_t nativeColour(const uint8_t* p) {
  return 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

RFBDecoder::RFBDecoder(RFBPixelFormat f) : format(f), native_(f == RFBPixelFormat::native()) {}

std::expected<bool, RFBError> RFBDecoder::decode(int32_t enc, const RFBRectangle& r, RFBReader& reader,
                                                 PixelBuffer& buffer) {
  // The format is a public field and may change between rectangles, so the cached comparison is
  // renewed here.
  native_ = format == RFBPixelFormat::native();
  Result result;
  switch (enc) {
    case encoding::raw:
      result = decodeRaw(r, reader, buffer);
      break;
    case encoding::copyRect:
      result = decodeCopyRect(r, reader, buffer);
      break;
    case encoding::rre:
      result = decodeRRE(r, reader, buffer);
      break;
    case encoding::hextile:
      result = decodeHextile(r, reader, buffer);
      break;
    case encoding::tight:
      result = decodeTight(r, reader, buffer);
      break;
    case encoding::zrle:
      result = decodeZRLE(r, reader, buffer);
      break;
    default:
      // Nothing has been read at this point. The payload's length is unknown for such an encoding,
      // so the caller cannot skip it and has to end the session.
      return false;
  }
  if (!result) return std::unexpected(std::move(result.error()));
  return true;
}

std::expected<uint32_t, RFBError> RFBDecoder::readPixel(RFBReader& reader) {
  uint8_t p[4] = {0, 0, 0, 0};
  // The cap keeps the read inside p; a narrower format leaves the remaining bytes zero.
  const size_t n = std::min<size_t>(format.pixelBytes(), 4);
  if (auto r = reader.read(n, p); !r) return std::unexpected(std::move(r.error()));
  return format.argbFromRaw(p);
}

RFBDecoder::Result RFBDecoder::decodeRaw(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  if (r.width <= 0 || r.height <= 0) return {};
  const size_t bpp = format.pixelBytes();
  const size_t rowBytes = size_t(r.width) * bpp;
  // Checked against the whole rectangle before any payload is read, although only one band is held
  // in memory at a time.
  if (rowBytes * size_t(r.height) > maxRawBytes) return std::unexpected(RFBError::tooLarge(QStringLiteral("Raw")));
  native_ = format == RFBPixelFormat::native();
  // At 1920 pixels of 4 bytes a row is 7680 bytes, so a band holds 262144 / 7680 = 34 rows; a
  // height of 1080 takes 31 such bands and a last one of 26 rows. The lower limit of 1 guarantees
  // that the loop advances.
  const size_t bandRows = std::clamp<size_t>(rawBandBytes / std::max<size_t>(rowBytes, 1), 1, size_t(r.height));
  bytes_.resize(bandRows * rowBytes);
  for (int row = 0; row < r.height;) {
    const int rows = static_cast<int>(std::min<size_t>(bandRows, size_t(r.height - row)));
    const size_t count = size_t(rows) * rowBytes;
    if (auto res = reader.read(count, bytes_.data()); !res) return res;
    const QRectF band(r.x, r.y + row, r.width, rows);
    if (native_) {
      buffer.blit(band, std::span<const uint8_t>(bytes_.data(), count), rowBytes);
    } else {
      // Resized for each band because the last one may be shorter, and the word count has to match
      // the band's area.
      words_.resize(size_t(rows) * size_t(r.width));
      for (size_t i = 0; i < words_.size(); ++i) words_[i] = format.argbFromRaw(bytes_.data() + i * bpp);
      buffer.setPixels(band, words_);
    }
    row += rows;
  }
  return {};
}

RFBDecoder::Result RFBDecoder::decodeCopyRect(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  auto sx = reader.u16();
  if (!sx) return std::unexpected(std::move(sx.error()));
  auto sy = reader.u16();
  if (!sy) return std::unexpected(std::move(sy.error()));
  buffer.copyRect(QPointF(*sx, *sy), r.rect());
  return {};
}

RFBDecoder::Result RFBDecoder::decodeRRE(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  auto count = reader.u32();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count > maxRRESubrects) return std::unexpected(RFBError::tooLarge(QStringLiteral("RRE")));
  auto background = readPixel(reader);
  if (!background) return std::unexpected(std::move(background.error()));
  // The background goes down first and the subrectangles follow in stream order, so a later one
  // covers an earlier one.
  buffer.fill(r.rect(), *background);
  const size_t bpp = std::min<size_t>(format.pixelBytes(), 4);
  uint8_t sub[12] = {};
  for (uint32_t i = 0; i < *count; ++i) {
    // One read takes the pixel and four big-endian 16-bit numbers: at most 4 + 8 = 12 bytes, which
    // is exactly the size of sub.
    if (auto res = reader.read(bpp + 8, sub); !res) return res;
    const uint8_t* g = sub + bpp;
    const int x = (g[0] << 8) | g[1], y = (g[2] << 8) | g[3], w = (g[4] << 8) | g[5], h = (g[6] << 8) | g[7];
    // A subrectangle is clipped to the buffer only, not to the RRE rectangle.
    buffer.fill(QRectF(r.x + x, r.y + y, w, h), format.argbFromRaw(sub));
  }
  return {};
}

RFBDecoder::Result RFBDecoder::decodeHextile(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  if (r.width <= 0 || r.height <= 0) return {};
  native_ = format == RFBPixelFormat::native();
  const size_t bpp = std::min<size_t>(format.pixelBytes(), 4);
  // Both colours live outside the tile loops because a tile that does not specify them inherits
  // the values of an earlier tile.
  uint32_t background = 0xFF000000u;
  uint32_t foreground = 0xFFFFFFFFu;
  uint32_t tile[16 * 16];
  uint8_t raw[16 * 16 * 4];
  // Sized for the worst case: a count byte of 255 with a 4-byte pixel and 2 geometry bytes per
  // subrectangle.
  uint8_t subs[255 * 6];
  for (int ty = 0; ty < r.height; ty += 16) {
    // Tiles at the right and bottom edges shrink to what is left: a width of 40 gives tiles of 16,
    // 16 and 8.
    const int th = std::min(16, r.height - ty);
    for (int tx = 0; tx < r.width; tx += 16) {
      const int tw = std::min(16, r.width - tx);
      const int n = tw * th;
      const QRectF tileRect(r.x + tx, r.y + ty, tw, th);
      auto sub = reader.u8();
      if (!sub) return std::unexpected(std::move(sub.error()));
      // A raw tile ignores the other bits and leaves background and foreground as they were for
      // the next tile.
      if (*sub & 1) {
        if (auto res = reader.read(size_t(n) * bpp, raw); !res) return res;
        if (native_) {
          for (int i = 0; i < n; ++i) tile[i] = nativeColour(raw + i * 4);
        } else {
          for (int i = 0; i < n; ++i) tile[i] = format.argbFromRaw(raw + size_t(i) * bpp);
        }
        buffer.setPixels(tileRect, std::span<const uint32_t>(tile, size_t(n)));
        continue;
      }
      // The optional fields must be read in this order: background, foreground, then the
      // subrectangle count.
      if (*sub & 2) {
        auto p = readPixel(reader);
        if (!p) return std::unexpected(std::move(p.error()));
        background = *p;
      }
      if (*sub & 4) {
        auto p = readPixel(reader);
        if (!p) return std::unexpected(std::move(p.error()));
        foreground = *p;
      }
      if (!(*sub & 8)) {
        buffer.fill(tileRect, background);
        continue;
      }
      std::fill(tile, tile + n, background);
      auto count = reader.u8();
      if (!count) return std::unexpected(std::move(count.error()));
      const bool coloured = *sub & 16;
      const size_t each = coloured ? bpp + 2 : 2;
      if (auto res = reader.read(size_t(*count) * each, subs); !res) return res;
      for (int i = 0; i < *count; ++i) {
        const uint8_t* s = subs + size_t(i) * each;
        // A subrectangle's own colour applies to it alone and does not replace the inherited
        // foreground.
        const uint32_t colour = !coloured ? foreground : native_ ? nativeColour(s) : format.argbFromRaw(s);
        const uint8_t xy = s[each - 2], wh = s[each - 1];
        // Positions and sizes are packed as nibbles, with sizes stored less one: xy 0x23 and wh
        // 0x41 mean x 2, y 3, width 5, height 2.
        const int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
        // Subrectangles are drawn into the tile; one that reaches past the tile is also drawn into the
        // buffer beyond it, as far as the buffer goes.
        if (sx + sw > tw || sy + sh > th) buffer.fill(QRectF(r.x + tx + sx, r.y + ty + sy, sw, sh), colour);
        const int xe = std::min(tw, sx + sw), ye = std::min(th, sy + sh);
        for (int yy = sy; yy < ye; ++yy)
          for (int xx = sx; xx < xe; ++xx) tile[yy * tw + xx] = colour;
      }
      buffer.setPixels(tileRect, std::span<const uint32_t>(tile, size_t(n)));
    }
  }
  return {};
}

// --- cursor ---

std::expected<std::optional<RFBCursorShape>, RFBError> RFBCursor::read(const RFBRectangle& r, RFBReader& reader,
                                                                       const RFBPixelFormat& format) {
  if (r.width > maxSide || r.height > maxSide) return std::unexpected(RFBError::tooLarge(QStringLiteral("cursor")));
  const int w = std::max(r.width, 0), h = std::max(r.height, 0);
  // Pixels and mask are both consumed before the empty check, so the stream stands at the next
  // rectangle whichever way this returns. For an empty size both lengths are zero.
  auto pixels = reader.readData(size_t(w) * size_t(h) * format.pixelBytes());
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  auto mask = reader.readData(size_t((w + 7) / 8) * size_t(h));
  if (!mask) return std::unexpected(std::move(mask.error()));
  if (w == 0 || h == 0) return std::optional<RFBCursorShape>();
  auto img = image(w, h, compose(w, h, *pixels, *mask, format));
  if (!img) return std::optional<RFBCursorShape>();
  return std::optional<RFBCursorShape>(RFBCursorShape{std::move(*img), QPoint(r.x, r.y)});
}

std::vector<uint32_t> RFBCursor::compose(int width, int height, std::span<const uint8_t> pixels,
                                         std::span<const uint8_t> mask, const RFBPixelFormat& format) {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint32_t> out(size_t(width) * size_t(height), 0);
  const size_t bpp = format.pixelBytes();
  // Mask rows are padded to whole bytes: a width of 17 takes 3 bytes per row.
  const size_t maskRow = size_t(width + 7) / 8;
  if (bpp == 0 || pixels.size() < out.size() * bpp || mask.size() < maskRow * size_t(height)) return out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 tests byte 1 of the row against 0x80 >> 2 =
      // 0x20.
      if (!(mask[size_t(y) * maskRow + size_t(x) / 8] & (0x80 >> (x % 8)))) continue;
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      out[i] = format.argbFromValue(format.rawValue(pixels.data() + i * bpp));
    }
  }
  return out;
}

std::optional<QImage> RFBCursor::image(int width, int height, std::span<const uint32_t> argb) {
  if (width <= 0 || height <= 0 || argb.size() < size_t(width) * size_t(height)) return std::nullopt;
  // The words from compose are either fully opaque or zero, so they are already valid
  // premultiplied values.
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return std::nullopt;
  for (int y = 0; y < height; ++y)
    std::memcpy(img.scanLine(y), argb.data() + size_t(y) * size_t(width), size_t(width) * 4);
  return img;
}

}  // namespace corvane::vnc
