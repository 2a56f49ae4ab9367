#include "Desktop/PixelBuffer.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace corvane {

static_assert(std::endian::native == std::endian::little,
              "pixel words are stored in host order, which must be little-endian");

namespace {

int clampSide(int64_t side) { return static_cast<int>(std::clamp<int64_t>(side, 1, PixelBuffer::maxSide)); }

// A rectangle widened to whole pixels and intersected with 0...limitX × 0...limitY.
struct Clip {
  // The widened rectangle before clipping (may lie anywhere, hence floating point).
  double fullX0 = 0, fullY0 = 0, fullX1 = 0, fullY1 = 0;
  // The clipped rectangle in pixels; empty when x0 >= x1 or y0 >= y1.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  QRect rect() const { return QRect(x0, y0, width(), height()); }
  double fullWidth() const { return fullX1 - fullX0; }
  double fullHeight() const { return fullY1 - fullY0; }
};

Clip clip(const QRectF& rect, int limitX, int limitY) {
  Clip c;
  double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) {
    return c;  // empty
  }
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  c.fullX0 = std::floor(x);
  c.fullY0 = std::floor(y);
  c.fullX1 = std::ceil(x + w);
  c.fullY1 = std::ceil(y + h);
  c.x0 = static_cast<int>(std::clamp(c.fullX0, 0.0, static_cast<double>(limitX)));
  c.y0 = static_cast<int>(std::clamp(c.fullY0, 0.0, static_cast<double>(limitY)));
  c.x1 = static_cast<int>(std::clamp(c.fullX1, 0.0, static_cast<double>(limitX)));
  c.y1 = static_cast<int>(std::clamp(c.fullY1, 0.0, static_cast<double>(limitY)));
  return c;
}

}  // namespace

PixelBuffer::PixelBuffer(int64_t width, int64_t height) : storage_(std::make_shared<std::vector<uint8_t>>(4)) {
  // Memory too short for the asked size leaves the 1 × 1 buffer; the engine resizes it to the
  // remote desktop's size later anyway.
  resize(clampSide(width), clampSide(height));
}

bool PixelBuffer::acceptsSize(int64_t width, int64_t height) { return width <= maxSide && height <= maxSide; }

uint32_t PixelBuffer::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return 0;
  }
  complete();
  uint32_t word;
  std::memcpy(&word, storage_->data() + (static_cast<size_t>(y) * width_ + x) * 4, 4);
  return word;
}

bool PixelBuffer::resize(int64_t width, int64_t height) {
  if (!acceptsSize(width, height)) {
    return false;
  }
  const int w = clampSide(width);
  const int h = clampSide(height);
  std::shared_ptr<std::vector<uint8_t>> fresh;
  try {
    fresh = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = w;
  height_ = h;
  storage_ = std::move(fresh);
  spares_.clear();  // of the old size
  lackingTiles_.assign(static_cast<size_t>(tilesAcross()) * tilesDown(), 0);
  lackingCount_ = 0;
  lackingSource_.reset();
  return true;
}

void PixelBuffer::noteStale(Spare& spare, const QRect& area) const {
  const int across = tilesAcross();
  for (int ty = area.top() / tileSide; ty <= area.bottom() / tileSide; ++ty) {
    uint8_t* row = spare.staleTiles.data() + static_cast<size_t>(ty) * across;
    std::fill(row + area.left() / tileSide, row + area.right() / tileSide + 1, uint8_t{1});
  }
  spare.anyStale = true;
}

void PixelBuffer::catchUp(const QRect& area, Write covered) const {
  if (!lackingSource_) {
    return;
  }
  const int across = tilesAcross();
  const QRect bounds(0, 0, width_, height_);
  const size_t stride = static_cast<size_t>(width_) * 4;
  uint8_t* target = storage_->data();
  const uint8_t* source = lackingSource_->data();
  const int firstColumn = area.left() / tileSide;
  const int lastColumn = area.right() / tileSide;
  auto needsCopy = [&](int tx, int ty) {
    const QRect tile = QRect(tx * tileSide, ty * tileSide, tileSide, tileSide) & bounds;
    return covered == Write::partial || !area.contains(tile);
  };
  for (int ty = area.top() / tileSide; ty <= area.bottom() / tileSide; ++ty) {
    uint8_t* flags = lackingTiles_.data() + static_cast<size_t>(ty) * across;
    for (int tx = firstColumn; tx <= lastColumn;) {
      if (flags[tx] == 0) {
        ++tx;
        continue;
      }
      if (!needsCopy(tx, ty)) {
        // The write covers the tile whole.
        if (covered == Write::whole) {
          flags[tx] = 0;
          --lackingCount_;
        }
        ++tx;
        continue;
      }
      flags[tx] = 0;
      --lackingCount_;
      // A run of lacking tiles along the row that the write does not cover whole: copied together.
      const int first = tx++;
      while (tx <= lastColumn && flags[tx] != 0 && needsCopy(tx, ty)) {
        flags[tx++] = 0;
        --lackingCount_;
      }
      const QRect run = QRect(first * tileSide, ty * tileSide, (tx - first) * tileSide, tileSide) & bounds;
      const size_t left = static_cast<size_t>(run.x()) * 4;
      const size_t bytes = static_cast<size_t>(run.width()) * 4;
      for (int y = run.top(); y <= run.bottom(); ++y) {
        std::memcpy(target + y * stride + left, source + y * stride + left, bytes);
      }
    }
  }
  if (lackingCount_ == 0) {
    lackingSource_.reset();
  }
}

void PixelBuffer::complete() const {
  if (!lackingSource_) {
    return;
  }
  if (lackingCount_ == lackingTiles_.size()) {
    std::memcpy(storage_->data(), lackingSource_->data(), storage_->size());
    ++wholeCopies_;
    std::fill(lackingTiles_.begin(), lackingTiles_.end(), uint8_t{0});
    lackingCount_ = 0;
    lackingSource_.reset();
    return;
  }
  catchUp(QRect(0, 0, width_, height_), Write::partial);
}

void PixelBuffer::takeFreeStorage() {
  // The current storage is held by an image, so it lacks nothing: every image is made complete.
  for (auto spare = spares_.begin(); spare != spares_.end(); ++spare) {
    if (spare->bytes.use_count() != 1) {
      continue;
    }
    // The last image may just have let go on another thread; see its reads before writing.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The spare becomes current and lacks what it was stale in; the storage left behind lacks
    // nothing yet.
    lackingTiles_.swap(spare->staleTiles);
    lackingCount_ = static_cast<size_t>(std::count(lackingTiles_.begin(), lackingTiles_.end(), uint8_t{1}));
    spare->staleTiles.assign(lackingTiles_.size(), 0);
    spare->anyStale = false;
    std::swap(spare->bytes, storage_);
    if (lackingCount_ > 0) {
      lackingSource_ = spare->bytes;
    }
    return;
  }
  // Every storage is still held: the current bytes are copied whole into a new one, which takes the
  // place of a held spare (its images keep those bytes alive until they go).
  Storage fresh = std::make_shared<std::vector<uint8_t>>(*storage_);
  ++wholeCopies_;
  Spare previous{std::exchange(storage_, std::move(fresh)),
                 std::vector<uint8_t>(static_cast<size_t>(tilesAcross()) * tilesDown(), 0), false};
  if (spares_.size() < spareCount) {
    spares_.push_back(std::move(previous));
  } else {
    std::rotate(spares_.begin(), spares_.begin() + 1, spares_.end());
    spares_.back() = std::move(previous);
  }
}

uint8_t* PixelBuffer::mutableBytes(const QRect& area, Write write, const QRect* reads) {
  if (storage_.use_count() != 1) {
    takeFreeStorage();  // an image still shares these bytes: leave them as they are
  } else {
    // The last image may just have let go on another thread; see its reads before writing.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  if (reads != nullptr) {
    catchUp(*reads, Write::partial);
  }
  catchUp(area, write);
  for (Spare& spare : spares_) {
    noteStale(spare, area);
  }
  return storage_->data();
}

void PixelBuffer::fill(const QRectF& rect, uint32_t argb) {
  const Clip r = clip(rect, width_, height_);
  if (r.empty()) {
    return;
  }
  uint8_t* base = mutableBytes(r.rect(), Write::whole);
  for (int y = r.y0; y < r.y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(base + (static_cast<size_t>(y) * width_ + r.x0) * 4);
    std::fill(row, row + r.width(), argb);
  }
}

void PixelBuffer::blit(const QRectF& rect, std::span<const uint8_t> source, size_t sourceBytesPerRow) {
  const Clip r = clip(rect, width_, height_);
  if (r.empty() || source.empty()) {
    return;
  }
  const size_t rowBytes = static_cast<size_t>(r.width()) * 4;
  // Where the clipped part starts inside the source: rows and columns cut away above and to the left.
  const double skipRows = r.y0 - r.fullY0;
  const double skipColumns = r.x0 - r.fullX0;
  const double needed = (skipRows + r.height() - 1) * static_cast<double>(sourceBytesPerRow) +
                        skipColumns * 4 + static_cast<double>(rowBytes);
  if (needed > static_cast<double>(source.size())) {
    return;
  }
  const size_t start = static_cast<size_t>(skipRows) * sourceBytesPerRow + static_cast<size_t>(skipColumns) * 4;
  uint8_t* base = mutableBytes(r.rect(), Write::whole);
  for (int i = 0; i < r.height(); ++i) {
    std::memcpy(base + (static_cast<size_t>(r.y0 + i) * width_ + r.x0) * 4,
                source.data() + start + static_cast<size_t>(i) * sourceBytesPerRow, rowBytes);
  }
}

void PixelBuffer::copyRect(QPointF from, const QRectF& to) {
  const Clip d = clip(to, width_, height_);
  if (d.empty()) {
    return;
  }
  if (!std::isfinite(from.x()) || !std::isfinite(from.y())) {
    return;
  }
  const double tx = std::trunc(from.x());
  const double ty = std::trunc(from.y());
  if (tx < 0 || ty < 0) {
    return;
  }
  const int w = d.width();
  const int h = d.height();
  if (tx + w > width_ || ty + h > height_) {
    return;  // the whole source region must lie inside the buffer
  }
  const int sx = static_cast<int>(tx);
  const int sy = static_cast<int>(ty);
  const QRect read(sx, sy, w, h);
  const size_t stride = static_cast<size_t>(width_) * 4;
  if (sy == d.y0) {
    // A move within the same rows: the source is brought up to date first and moved row by row.
    uint8_t* base = mutableBytes(d.rect(), Write::whole, &read);
    for (int k = 0; k < h; ++k) {
      std::memmove(base + (sy + k) * stride + static_cast<size_t>(d.x0) * 4, base + (sy + k) * stride + sx * 4,
                   static_cast<size_t>(w) * 4);
    }
    return;
  }
  // The source's lacking tiles are read where they are up to date, in the storage they lack (it
  // never changes), and its other tiles here: rows are copied in an order that reads each row here
  // before the copy writes it. Destination tiles the copy covers whole stay lacking until it is done.
  uint8_t* base = mutableBytes(d.rect(), Write::later);
  const uint8_t* older = lackingSource_ ? lackingSource_->data() : nullptr;
  const int across = tilesAcross();
  auto moveRow = [&](int k) {
    uint8_t* target = base + (d.y0 + k) * stride + static_cast<size_t>(d.x0) * 4;
    const int y = sy + k;
    const uint8_t* flags = lackingTiles_.data() + static_cast<size_t>(y / tileSide) * across;
    for (int x = sx; x < sx + w;) {
      // One piece of the row within one tile of the source.
      const int end = std::min(sx + w, (x / tileSide + 1) * tileSide);
      const uint8_t* piece = (older != nullptr && flags[x / tileSide] != 0 ? older : base) + y * stride + x * 4;
      std::memmove(target + (x - sx) * 4, piece, static_cast<size_t>(end - x) * 4);
      x = end;
    }
  };
  if (sy < d.y0) {
    for (int k = h - 1; k >= 0; --k) {  // source above the destination: bottom row first
      moveRow(k);
    }
  } else {
    for (int k = 0; k < h; ++k) {
      moveRow(k);
    }
  }
  catchUp(d.rect(), Write::whole);  // the covered tiles are written now
}

void PixelBuffer::setPixels(const QRectF& rect, std::span<const uint32_t> argb) {
  const Clip r = clip(rect, width_, height_);
  if (r.empty()) {
    return;
  }
  if (r.fullWidth() * r.fullHeight() > static_cast<double>(argb.size())) {
    return;
  }
  // The rectangle's pixel count fits the list, so its sides and offsets fit ordinary integers.
  const auto fullWidth = static_cast<size_t>(r.fullWidth());
  const auto dx = static_cast<size_t>(r.x0 - r.fullX0);
  const auto dy = static_cast<size_t>(r.y0 - r.fullY0);
  uint8_t* base = mutableBytes(r.rect(), Write::whole);
  for (int i = 0; i < r.height(); ++i) {
    const uint32_t* src = argb.data() + (static_cast<size_t>(i) + dy) * fullWidth + dx;
    std::memcpy(base + (static_cast<size_t>(r.y0 + i) * width_ + r.x0) * 4, src, static_cast<size_t>(r.width()) * 4);
  }
}

uint8_t* PixelBuffer::rowsToWrite(const QRect& rect) {
  if (rect.isEmpty() || !QRect(0, 0, width_, height_).contains(rect)) {
    return nullptr;
  }
  uint8_t* base = mutableBytes(rect, Write::whole);
  return base + static_cast<size_t>(rect.y()) * bytesPerRow() + static_cast<size_t>(rect.x()) * 4;
}

void PixelBuffer::replaceData(std::vector<uint8_t> bytes) {
  if (bytes.size() != storage_->size()) {
    return;
  }
  storage_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  std::fill(lackingTiles_.begin(), lackingTiles_.end(), uint8_t{0});
  lackingCount_ = 0;
  lackingSource_.reset();
  for (Spare& spare : spares_) {
    noteStale(spare, QRect(0, 0, width_, height_));
  }
}

void PixelBuffer::paint(const QRectF& rect, const std::function<void(QPainter&)>& draw) {
  const Clip r = clip(rect, width_, height_);
  if (r.empty()) {
    return;
  }
  uint8_t* base = mutableBytes(r.rect(), Write::partial);
  QImage image(base, width_, height_, static_cast<qsizetype>(width_) * 4, QImage::Format_RGB32);
  if (image.isNull()) {
    return;
  }
  QPainter painter(&image);
  painter.setClipRect(r.rect());
  draw(painter);
}

QImage PixelBuffer::makeImage() const {
  complete();
  // The image keeps its own reference to the bytes; the buffer writes elsewhere while it holds them.
  auto* hold = new std::shared_ptr<const std::vector<uint8_t>>(storage_);
  QImage image((*hold)->data(), width_, height_, static_cast<qsizetype>(width_) * 4, QImage::Format_RGB32,
               [](void* info) { delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(info); }, hold);
  if (image.isNull()) {
    delete hold;
    return {};
  }
  return image;
}

}  // namespace corvane
