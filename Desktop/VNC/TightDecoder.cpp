/*
 * Decodes Tight rectangles: a control byte resets inflate streams and selects a solid fill, a JPEG
 * image or basic compression, whose bytes are unfiltered and drawn. Input must be consumed exactly
 * in wire order, because the reader and the streams carry their state on to the next rectangle.
 * JpegDecoder reads an image's header first to bound its size, then decodes straight into the
 * buffer or through an array of words.
 */
#include "Desktop/VNC/TightDecoder.h"

#include "Desktop/VNC/PixelRows.h"
#include "Desktop/VNC/RFBDecoder.h"

#include <turbojpeg.h>

#include <algorithm>

namespace corvane::vnc {

namespace {

// Basic-compression rectangles are converted and drawn in bands of about this many pixels.
constexpr size_t bandPixels = 4096;

}  // namespace

namespace tight {

// The top bit of the first two bytes says that another byte follows; the third has no such flag
// and contributes all eight bits. The bytes AC 82 01 give 44 + 256 + 16384 = 16684.
std::expected<uint32_t, RFBError> readLength(RFBReader& reader) {
  auto b0 = reader.u8();
  if (!b0) return std::unexpected(std::move(b0.error()));
  uint32_t length = *b0 & 0x7Fu;
  if (!(*b0 & 0x80)) return length;
  auto b1 = reader.u8();
  if (!b1) return std::unexpected(std::move(b1.error()));
  length |= uint32_t(*b1 & 0x7Fu) << 7;
  if (!(*b1 & 0x80)) return length;
  auto b2 = reader.u8();
  if (!b2) return std::unexpected(std::move(b2.error()));
  return length | (uint32_t{*b2} << 14);
}

size_t pixelBytes(const RFBPixelFormat& f) {
  if (f.trueColour && f.bitsPerPixel == 32 && f.depth == 24 && f.redMax == 255 && f.greenMax == 255 && f.blueMax == 255)
    return 3;
  return f.pixelBytes();
}

uint32_t pixelColour(const RFBPixelFormat& f, const uint8_t* p) {
  // Three-byte pixels arrive as red, green, blue whatever the format's shifts are, so they bypass
  // the format's own conversion.
  if (pixelBytes(f) == 3) return 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  return f.argbFromRaw(p);
}

std::vector<uint32_t> gradientFiltered(std::span<const uint8_t> filtered, int width, int height, bool compact,
                                       const RFBPixelFormat& f) {
  if (width <= 0 || height <= 0) return {};
  const size_t w = size_t(width), h = size_t(height);
  std::vector<uint32_t> out(w * h, 0xFF000000u);
  const size_t ps = compact ? 3 : f.pixelBytes();
  if (ps == 0 || filtered.size() < w * h * ps) return out;
  const int maxima[3] = {compact ? 255 : f.redMax, compact ? 255 : f.greenMax, compact ? 255 : f.blueMax};
  const unsigned shifts[3] = {f.redShift, f.greenShift, f.blueShift};
  // Reconstructed components of the previous row and of the current one, three per pixel.
  std::vector<int> above(w * 3, 0), current(w * 3, 0);
  const uint8_t* p = filtered.data();
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x, p += ps) {
      int received[3];
      if (compact) {
        received[0] = p[0];
        received[1] = p[1];
        received[2] = p[2];
      } else {
        const uint32_t v = f.rawValue(p);
        // Shifting a 32-bit word by 32 or more is undefined in C++, so such a component counts as
        // 0.
        for (int c = 0; c < 3; ++c) received[c] = shifts[c] >= 32 ? 0 : int((v >> shifts[c]) & unsigned(maxima[c]));
      }
      // The received value is the difference from a prediction made of the neighbours, those
      // outside the rectangle counting as 0. With maximum 255, left 200, up 100 and upLeft 20
      // predict 280, clamped to 255; a received 10 then gives 265 & 255 = 9. The mask acts as a
      // wrap-around for maxima of the form 2^n - 1.
      for (int c = 0; c < 3; ++c) {
        const int left = x > 0 ? current[(x - 1) * 3 + c] : 0;
        const int up = above[x * 3 + c];
        const int upLeft = x > 0 ? above[(x - 1) * 3 + c] : 0;
        const int predicted = std::clamp(left + up - upLeft, 0, maxima[c]);
        current[x * 3 + c] = (predicted + received[c]) & maxima[c];
      }
      const int* c = &current[x * 3];
      out[y * w + x] = compact ? 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2])
                               : f.argbFromValue((shifts[0] < 32 ? uint32_t(c[0]) << shifts[0] : 0) |
                                                 (shifts[1] < 32 ? uint32_t(c[1]) << shifts[1] : 0) |
                                                 (shifts[2] < 32 ? uint32_t(c[2]) << shifts[2] : 0));
    }
    // The finished row becomes the one above. The old row needs no clearing, since each entry is
    // rewritten before it is read as a left neighbour.
    std::swap(above, current);
  }
  return out;
}

// The handle may be null if turbojpeg fails to initialise; readHeader() reports that as the JPEG
// error, and both decoding paths go through it first.
JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

std::expected<std::vector<uint32_t>, RFBError> JpegDecoder::decode(std::span<const uint8_t> jpeg, int width,
                                                                   int height) {
  std::vector<uint32_t> out;
  if (auto r = decode(jpeg, width, height, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

namespace {

RFBError badJpeg() { return RFBError::protocolError(QStringLiteral("JPEG")); }

}  // namespace

std::expected<std::pair<int, int>, RFBError> JpegDecoder::readHeader(std::span<const uint8_t> jpeg) {
  if (!handle_ || jpeg.empty() || jpeg.size() > 0xFFFFFFFFu) return std::unexpected(badJpeg());
  int jw = 0, jh = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(static_cast<tjhandle>(handle_), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &jw,
                          &jh, &subsampling, &colourspace) != 0 ||
      jw <= 0 || jh <= 0)
    return std::unexpected(badJpeg());
  // Rejects the image on its declared size, before decodeSized() allocates storage from these
  // dimensions.
  if (size_t(jw) * size_t(jh) > maxPixels) return std::unexpected(RFBError::tooLarge(QStringLiteral("JPEG")));
  return std::pair{jw, jh};
}

std::expected<void, RFBError> JpegDecoder::decode(std::span<const uint8_t> jpeg, int width, int height,
                                                  std::vector<uint32_t>& out) {
  auto size = readHeader(jpeg);
  if (!size) return std::unexpected(std::move(size.error()));
  return decodeSized(jpeg, size->first, size->second, width, height, out);
}

std::expected<void, RFBError> JpegDecoder::draw(std::span<const uint8_t> jpeg, const QRect& rect, PixelBuffer& buffer) {
  auto size = readHeader(jpeg);
  if (!size) return std::unexpected(std::move(size.error()));
  const auto [jw, jh] = *size;
  if (jw == rect.width() && jh == rect.height()) {
    if (uint8_t* rows = buffer.rowsToWrite(rect)) {
      // Bytes blue, green, red, alpha with alpha 0xFF: the buffer's opaque little-endian words.
      auto* tj = static_cast<tjhandle>(handle_);
      // The pitch is the buffer's row stride rather than jw * 4, because the rectangle may be
      // narrower than the buffer.
      if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rows, jw,
                        static_cast<int>(buffer.bytesPerRow()), jh, TJPF_BGRA, 0) == 0)
        return {};
      if (tjGetErrorCode(tj) == TJERR_FATAL) return std::unexpected(badJpeg());
      // Damaged data taken with a warning may have stopped before the last rows (a failure after a
      // warning is reported as a warning); the image goes through the words, where unwritten pixels are
      // black.
    }
  }
  if (auto r = decodeSized(jpeg, jw, jh, rect.width(), rect.height(), words_); !r) return r;
  buffer.setPixels(QRectF(rect), words_);
  return {};
}

std::expected<void, RFBError> JpegDecoder::decodeSized(std::span<const uint8_t> jpeg, int jw, int jh, int width,
                                                       int height, std::vector<uint32_t>& out) {
  const auto fail = [] { return std::unexpected(badJpeg()); };
  auto* tj = static_cast<tjhandle>(handle_);
  const size_t w = size_t(std::max(width, 0)), h = size_t(std::max(height, 0));
  out.resize(w * h);
  const bool sameSize = size_t(jw) == w && size_t(jh) == h;
  // Bytes blue, green, red, unused: the little-endian word 0xXXRRGGBB.
  uint8_t* target = nullptr;
  if (sameSize) {
    target = reinterpret_cast<uint8_t*>(out.data());
  } else {
    scratch_.resize(size_t(jw) * size_t(jh) * 4);
    target = scratch_.data();
  }
  // Only a fatal error fails the decode; after a warning the image is still used.
  if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), target, jw, jw * 4, jh, TJPF_BGRX,
                    TJFLAG_NOREALLOC) != 0 &&
      tjGetErrorCode(tj) == TJERR_FATAL)
    return fail();
  if (sameSize) {
    // With TJPF_BGRX the fourth byte is undefined after decoding, so alpha is set here.
    for (auto& word : out) word |= 0xFF000000u;
  } else if (w > 0 && h > 0) {
    // Scale to the rectangle, each target pixel taking the source pixel under its centre.
    const uint8_t* src = scratch_.data();
    for (size_t y = 0; y < h; ++y) {
      // The centre of target row y lies at (y + 0.5) * jh / h; doubling both terms keeps the
      // arithmetic in integers. Shrinking 4 rows to 2 takes source rows 1 and 3.
      const size_t sy = std::min(size_t(jh) - 1, (2 * y + 1) * size_t(jh) / (2 * h));
      for (size_t x = 0; x < w; ++x) {
        const size_t sx = std::min(size_t(jw) - 1, (2 * x + 1) * size_t(jw) / (2 * w));
        const uint8_t* p = src + (sy * size_t(jw) + sx) * 4;
        out[y * w + x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      }
    }
  }
  return {};
}

}  // namespace tight

RFBDecoder::Result RFBDecoder::decodeTight(const RFBRectangle& r, RFBReader& reader, PixelBuffer& buffer) {
  auto control = reader.u8();
  if (!control) return std::unexpected(std::move(control.error()));
  const uint8_t c = *control;
  // Each of the low four bits resets one stream. This comes before the type is examined, so fill
  // and JPEG rectangles can reset streams too.
  for (int i = 0; i < 4; ++i)
    if (c & (1 << i)) tightStreams[size_t(i)].reset();
  // Types 0 to 7 are basic compression: their low two bits choose the stream and the next bit
  // announces a filter byte. Control 0x60 is type 6, which uses stream 2 and has a filter byte.
  const unsigned type = c >> 4;
  const int width = std::max(r.width, 0), height = std::max(r.height, 0);
  const size_t pixels = size_t(width) * size_t(height);
  const size_t ps = tight::pixelBytes(format);
  const bool compact = ps == 3;

  // A fill carries a single pixel and needs no storage per pixel, so it is handled before the
  // maxPixels limit.
  if (type == 8) {
    uint8_t p[4] = {0, 0, 0, 0};
    if (auto res = reader.read(std::min<size_t>(ps, 4), p); !res) return res;
    buffer.fill(r.rect(), tight::pixelColour(format, p));
    return {};
  }
  if (type > 9) return std::unexpected(RFBError::protocolError(QStringLiteral("Tight compression %1").arg(type)));
  if (pixels > tight::maxPixels) return std::unexpected(RFBError::tooLarge(QStringLiteral("Tight")));

  if (type == 9) {
    auto n = tight::readLength(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    // The compact length cannot exceed 4,194,303, which bounds this size whatever the server
    // sends.
    bytes_.resize(*n);
    if (auto res = reader.read(*n, bytes_.data()); !res) return res;
    return jpeg_.draw(std::span<const uint8_t>(bytes_.data(), *n), QRect(r.x, r.y, width, height), buffer);
  }

  // Basic compression.
  enum class Filter { copy, palette, gradient } filter = Filter::copy;
  // Without this bit no filter byte is on the wire, and reading one would misalign everything
  // after it.
  if (c & 0x40) {
    auto f = reader.u8();
    if (!f) return std::unexpected(std::move(f.error()));
    if (*f == 1) {
      filter = Filter::palette;
    } else if (*f == 2) {
      filter = Filter::gradient;
    } else if (*f != 0) {
      return std::unexpected(RFBError::protocolError(QStringLiteral("Tight filter %1").arg(*f)));
    }
  }
  uint32_t palette[256];
  size_t colours = 0;
  size_t rowBytes = size_t(width) * ps;
  if (filter == Filter::palette) {
    auto k = reader.u8();
    if (!k) return std::unexpected(std::move(k.error()));
    // The byte holds the count less one, so there are 1 to 256 colours and palette[colours - 1]
    // always exists.
    colours = size_t(*k) + 1;
    uint8_t raw[256 * 4];
    if (auto res = reader.read(colours * ps, raw); !res) return res;
    for (size_t i = 0; i < colours; ++i) palette[i] = tight::pixelColour(format, raw + i * ps);
    // Up to two colours use one bit per pixel, with each row padded to a whole byte; more use one
    // byte. A row of 10 pixels takes 2 or 10 bytes.
    rowBytes = colours <= 2 ? (size_t(width) + 7) / 8 : size_t(width);
  }
  const size_t size = rowBytes * size_t(height);
  // The decoded bytes: read as they are below 12 bytes, otherwise inflated through the chosen stream.
  std::vector<uint8_t>& data = window_;
  data.resize(size);
  // The size before compression decides: a 3 × 1 copy rectangle of 3-byte pixels has 9 bytes and
  // arrives raw with no length in front, while a 4 × 1 one has 12 and arrives compressed.
  if (size < 12) {
    if (auto res = reader.read(size, data.data()); !res) return res;
  } else {
    auto n = tight::readLength(reader);
    if (!n) return std::unexpected(std::move(n.error()));
    bytes_.resize(*n);
    if (auto res = reader.read(*n, bytes_.data()); !res) return res;
    auto res = tightStreams[(type & 3)].inflateExact(std::span<const uint8_t>(bytes_.data(), *n),
                                                     std::span<uint8_t>(data.data(), size));
    if (!res) return res;
  }

  // Each row is predicted from the one above it, so the rectangle is unfiltered whole instead of
  // in separate bands.
  if (filter == Filter::gradient) {
    buffer.setPixels(r.rect(), tight::gradientFiltered(std::span<const uint8_t>(data.data(), size), width, height,
                                                       compact, format));
    return {};
  }
  // Comes after the reads so that an empty rectangle still consumes its input, and before the
  // division by w, which could otherwise be zero.
  if (pixels == 0) return {};
  // Converted and drawn in bands of rows, so that the words stay in the cache between the two.
  const size_t w = size_t(width);
  // Whole rows, at least one and no more than the rectangle has: width 1000 gives 4096 / 1000 = 4
  // rows, while width 5000 gives 0, raised to 1.
  const size_t bandRows = std::clamp<size_t>(bandPixels / w, 1, size_t(height));
  words_.resize(bandRows * w);
  rows::Planes planes{};
  if (filter == Filter::palette) {
    // Indices beyond the palette read its last colour: fill the rest of the table with it.
    std::fill(palette + colours, palette + 256, palette[colours - 1]);
    // Derived after the fill so that it is built from the completed table.
    planes = rows::planesOf(palette);
  }
  for (size_t row = 0; row < size_t(height);) {
    const size_t band = std::min(bandRows, size_t(height) - row);
    uint32_t* out = words_.data();
    for (size_t y = row; y < row + band; ++y, out += w) {
      const uint8_t* in = data.data() + y * rowBytes;
      if (filter == Filter::palette) {
        // The first branch must match the packed rowBytes chosen above; the other two read one
        // byte per pixel.
        if (colours <= 2) {
          rows::fromIndices<1>(in, w, palette, planes, out);
        } else if (colours <= 16) {
          rows::fromSmallIndices(in, w, palette, planes, out);
        } else {
          rows::scalar::fromIndices<8>(in, w, palette, out);
        }
      } else if (compact) {
        rows::fromRGB(in, w, out);
      } else {
        for (size_t x = 0; x < w; ++x) out[x] = format.argbFromRaw(in + x * ps);
      }
    }
    // The last band may be shorter than words_, so the span covers only the rows just converted:
    // 10 rows in bands of 4 are drawn as 4, 4 and 2.
    buffer.setPixels(QRectF(r.x, r.y + double(row), width, double(band)),
                     std::span<const uint32_t>(words_.data(), band * w));
    row += band;
  }
  return {};
}

}  // namespace corvane::vnc
