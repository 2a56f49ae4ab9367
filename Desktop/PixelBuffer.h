#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QPainter;

namespace corvane {

// The framebuffer an engine keeps for its remote desktop: width × height pixels, each a 32-bit
// little-endian word 0xAARRGGBB (bytes blue, green, red, alpha), rows top to bottom with no padding.
//
// Every operation takes a floating-point rectangle in buffer pixels, widens it to whole pixels
// (origin down, far edges up) and clips it to the buffer; an empty clip does nothing.
//
// An image made from the buffer keeps the pixels as they were when it was made: a write while an
// image still holds the bytes goes to another storage. The buffer keeps a few storages and writes
// into one that no image holds any more. That storage lacks what was written since it was last
// current (usually the previous frame's damage), tracked in tiles; a lacking tile is copied over
// when a write reaches it without covering it, or before the bytes are read or an image is made,
// and a tile a write covers whole is not copied at all. Only when every storage is still held does a
// write copy the whole buffer into a new one. The buffer has no lock: its owner writes it (and reads
// it) on one thread and hands other threads images.
class PixelBuffer {
 public:
  // Largest side accepted. Sizes come from a site's fixed size (no upper bound) and from servers;
  // anything larger would ask for gigabytes for a single frame.
  static constexpr int maxSide = 16384;

  // Each side is clamped to 1...maxSide; all bytes zero. Should that much memory not be available,
  // the buffer starts as 1 × 1.
  PixelBuffer(int64_t width, int64_t height);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t byteCount() const { return storage_->size(); }
  std::span<const uint8_t> bytes() const {
    complete();
    return *storage_;
  }
  uint32_t pixel(int x, int y) const;

  // True when a buffer of this size may be made (each side at most maxSide; smaller sides are
  // raised to 1 as usual).
  static bool acceptsSize(int64_t width, int64_t height);

  // Replaces the contents with zeroed bytes of the new size (sides at least 1), also when the size is
  // unchanged. Refuses a side beyond maxSide, or a size that cannot be allocated: returns false and
  // leaves the buffer as it was.
  bool resize(int64_t width, int64_t height);

  void fill(const QRectF& rect, uint32_t argb);
  // Copies rows of 4-byte pixels from source (rows sourceBytesPerRow apart) into the rectangle. The
  // source's first row and column belong at the rectangle's unclipped origin. A source too short for
  // the rectangle is not read at all.
  void blit(const QRectF& rect, std::span<const uint8_t> source, size_t sourceBytesPerRow);
  // Copies the region of the destination's size at `from` onto `to` (as if through a temporary when
  // the two overlap). Nothing is copied unless the whole source region lies inside the buffer.
  void copyRect(QPointF from, const QRectF& to);
  // Writes row-major words for the whole unclipped rectangle, skipping what clipping cuts away.
  // Writes nothing when fewer words than the rectangle's pixel count are given.
  void setPixels(const QRectF& rect, std::span<const uint32_t> argb);
  // The rows of a rectangle that lies whole inside the buffer, for a writer that sets every pixel of
  // it in place (a decoder writing its output straight into the buffer): the address of the
  // rectangle's top-left pixel, rows bytesPerRow() apart, good until the next call on the buffer; null
  // when the rectangle is empty or reaches outside the buffer. The rectangle counts as written, as
  // with setPixels, so what the writer leaves unset holds whatever the storage held.
  uint8_t* rowsToWrite(const QRect& rect);
  size_t bytesPerRow() const { return static_cast<size_t>(width_) * 4; }
  // Adopts the bytes as the whole buffer when their length equals the current one; otherwise ignored.
  void replaceData(std::vector<uint8_t> bytes);
  // Draws with a painter over the buffer's pixels (an RGB32 image of the buffer's size), clipped to
  // the rectangle; nothing outside it changes.
  void paint(const QRectF& rect, const std::function<void(QPainter&)>& draw);

  // An immutable image (Format_RGB32) over a snapshot of the current bytes; null when none can be made.
  // It shares the bytes: making it copies nothing, and the buffer never writes bytes an image holds.
  QImage makeImage() const;

  // How many times a write had to copy the whole buffer because every storage was held by images.
  uint64_t wholeCopies() const { return wholeCopies_; }

 private:
  using Storage = std::shared_ptr<std::vector<uint8_t>>;
  // A storage not current now, and what it lacks: the tiles written since it was last current.
  struct Spare {
    Storage bytes;
    std::vector<uint8_t> staleTiles;  // one flag per tile, rows of tilesAcross()
    bool anyStale = false;
  };
  // Storages kept besides the current one: one for the frame on its way to the screen, one for the
  // frame shown.
  static constexpr size_t spareCount = 2;
  // Side of the square tiles in which a spare's missing pixels are tracked.
  static constexpr int tileSide = 16;

  int tilesAcross() const { return (width_ + tileSide - 1) / tileSide; }
  int tilesDown() const { return (height_ + tileSide - 1) / tileSide; }
  enum class Write {
    whole,    // every pixel of the area is written
    partial,  // some pixels of the area may be left as they are
    later,    // every pixel of the area is written, but tiles it covers stay lacking until then
  };
  // The current storage, free of images and up to date where the write needs it, for a write of the
  // (clipped, non-empty) area; `reads`, when given, is a region of the buffer the write reads first.
  uint8_t* mutableBytes(const QRect& area, Write write, const QRect* reads = nullptr);
  // Makes a storage no image holds current.
  void takeFreeStorage();
  void noteStale(Spare& spare, const QRect& area) const;
  // Copies the lacking tiles that meet the area from the storage they lack, except those the area
  // covers whole when `covered` is whole (they are no longer lacking) or later (they stay lacking).
  void catchUp(const QRect& area, Write covered) const;
  // Copies every lacking tile.
  void complete() const;

  int width_ = 1;
  int height_ = 1;
  Storage storage_;
  std::vector<Spare> spares_;
  // What the current storage still lacks of the storage current before it (lackingSource_), one flag
  // per tile; lackingSource_ is null when nothing is lacking.
  mutable std::vector<uint8_t> lackingTiles_;
  mutable Storage lackingSource_;
  mutable size_t lackingCount_ = 0;
  mutable uint64_t wholeCopies_ = 0;
};

}  // namespace corvane
