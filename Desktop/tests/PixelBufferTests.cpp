#include "Desktop/PixelBuffer.h"

#include <gtest/gtest.h>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

using corvane::PixelBuffer;

namespace {

// Fills every pixel with its own index so that moved pixels can be traced back.
void numberPixels(PixelBuffer& buffer) {
  std::vector<uint32_t> words(static_cast<size_t>(buffer.width()) * buffer.height());
  std::iota(words.begin(), words.end(), 1u);
  buffer.setPixels(QRectF(0, 0, buffer.width(), buffer.height()), words);
}

uint32_t numberAt(const PixelBuffer& buffer, int x, int y) {
  return static_cast<uint32_t>(y * buffer.width() + x + 1);
}

// The pixels set to `word`, as a rectangle; empty when none.
QRect coverage(const PixelBuffer& buffer, uint32_t word) {
  QRect covered;
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < buffer.width(); ++x) {
      if (buffer.pixel(x, y) == word) {
        covered = covered.united(QRect(x, y, 1, 1));
      }
    }
  }
  return covered;
}

int countOf(const PixelBuffer& buffer, uint32_t word) {
  int n = 0;
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < buffer.width(); ++x) {
      n += buffer.pixel(x, y) == word ? 1 : 0;
    }
  }
  return n;
}

}  // namespace

TEST(PixelBuffer, SidesAreAtLeastOneAndAtMostTheCapAndStartZeroed) {
  PixelBuffer tiny(0, -5);
  EXPECT_EQ(tiny.width(), 1);
  EXPECT_EQ(tiny.height(), 1);
  EXPECT_EQ(tiny.byteCount(), 4u);
  EXPECT_EQ(tiny.pixel(0, 0), 0u);

  PixelBuffer huge(1'000'000, 3);
  EXPECT_EQ(huge.width(), PixelBuffer::maxSide);
  EXPECT_EQ(huge.height(), 3);
}

TEST(PixelBuffer, ResizeClearsAlsoAtTheSameSizeAndRefusesOversizedSides) {
  PixelBuffer buffer(4, 4);
  buffer.fill(QRectF(0, 0, 4, 4), 0xFF112233);
  EXPECT_TRUE(buffer.resize(4, 4));
  EXPECT_EQ(countOf(buffer, 0), 16);

  buffer.fill(QRectF(0, 0, 4, 4), 0xFF112233);
  EXPECT_FALSE(buffer.resize(PixelBuffer::maxSide + 1, 10));
  EXPECT_FALSE(buffer.resize(10, int64_t{1} << 40));
  EXPECT_EQ(buffer.width(), 4);
  EXPECT_EQ(buffer.height(), 4);
  EXPECT_EQ(countOf(buffer, 0xFF112233), 16);  // a refused size leaves the picture alone

  EXPECT_TRUE(buffer.resize(-3, 7));
  EXPECT_EQ(buffer.width(), 1);
  EXPECT_EQ(buffer.height(), 7);
}

TEST(PixelBuffer, FillStoresLittleEndianWords) {
  PixelBuffer buffer(2, 1);
  buffer.fill(QRectF(0, 0, 1, 1), 0xFF3A5678);
  const auto bytes = buffer.bytes();
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[1], 0x56);
  EXPECT_EQ(bytes[2], 0x3A);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[4], 0x00);
}

TEST(PixelBuffer, FillWidensToWholePixelsAndClipsAtEveryEdge) {
  struct Case {
    QRectF rect;
    QRect expected;  // empty: nothing written
  };
  const Case cases[] = {
      {QRectF(-10, -10, 20, 20), QRect(0, 0, 10, 10)},    // top left
      {QRectF(95, 40, 20, 5), QRect(95, 40, 5, 5)},       // right
      {QRectF(40, 97, 5, 20), QRect(40, 97, 5, 3)},       // bottom
      {QRectF(90, 90, 50, 50), QRect(90, 90, 10, 10)},    // bottom right
      {QRectF(-50, 10, 200, 1), QRect(0, 10, 100, 1)},    // wider than the buffer
      {QRectF(2.5, 3.2, 1.0, 1.0), QRect(2, 3, 2, 2)},    // integral rounds outward
      {QRectF(12, 8, -4, -3), QRect(8, 5, 4, 3)},         // negative size counts from the far edge
      {QRectF(100, 0, 10, 10), QRect()},                  // just beyond the right edge
      {QRectF(-10, 0, 10, 10), QRect()},                  // ends exactly at the left edge
      {QRectF(0, -20, 10, 20), QRect()},                  // ends exactly at the top edge
      {QRectF(5, 5, 0, 0), QRect()},                      // empty
      {QRectF(1e300, 1e300, 1e300, 1e300), QRect()},      // far away
  };
  for (const Case& c : cases) {
    PixelBuffer buffer(100, 100);
    buffer.fill(c.rect, 0xFF010203);
    EXPECT_EQ(coverage(buffer, 0xFF010203), c.expected) << "rect " << c.rect.x() << "," << c.rect.y() << " "
                                                        << c.rect.width() << "x" << c.rect.height();
    EXPECT_EQ(countOf(buffer, 0xFF010203), c.expected.width() * c.expected.height());
  }
}

TEST(PixelBuffer, SetPixelsSkipsWhatClippingCutsAwayOnEverySide) {
  // A 4 × 3 source numbered 100... row-major, placed so that it hangs over each edge in turn.
  std::vector<uint32_t> source(12);
  std::iota(source.begin(), source.end(), 100u);
  for (const QPoint origin : {QPoint(-2, 1), QPoint(3, -1), QPoint(4, 2), QPoint(-1, -2), QPoint(1, 1)}) {
    PixelBuffer buffer(6, 4);
    buffer.setPixels(QRectF(origin, QSizeF(4, 3)), source);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        const int sx = x - origin.x();
        const int sy = y - origin.y();
        const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        const uint32_t expected = inside ? source[static_cast<size_t>(sy * 4 + sx)] : 0u;
        EXPECT_EQ(buffer.pixel(x, y), expected) << "origin " << origin.x() << "," << origin.y() << " at " << x
                                                << "," << y;
      }
    }
  }
}

TEST(PixelBuffer, SetPixelsWithTooFewWordsWritesNothing) {
  PixelBuffer buffer(6, 4);
  std::vector<uint32_t> source(11, 0xFFFFFFFF);  // a 4 × 3 rectangle needs 12, even when clipped
  buffer.setPixels(QRectF(4, 2, 4, 3), source);
  EXPECT_EQ(countOf(buffer, 0), 24);
  buffer.setPixels(QRectF(-1e18, 0, 2e18, 1), source);
  EXPECT_EQ(countOf(buffer, 0), 24);
}

TEST(PixelBuffer, BlitCopiesRowsWithTheSourceStrideAndClips) {
  // Source rows of 3 pixels padded to a stride of 16 bytes.
  std::vector<uint8_t> source(16 * 2 + 12, 0xEE);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const uint32_t word = 0xFF000000u | static_cast<uint32_t>(row * 16 + col);
      std::memcpy(source.data() + row * 16 + col * 4, &word, 4);
    }
  }
  PixelBuffer buffer(4, 4);
  buffer.blit(QRectF(2, 2, 3, 3), source, 16);  // clipped to 2 × 2 at the bottom right
  EXPECT_EQ(buffer.pixel(2, 2), 0xFF000000u);
  EXPECT_EQ(buffer.pixel(3, 2), 0xFF000001u);
  EXPECT_EQ(buffer.pixel(2, 3), 0xFF000010u);
  EXPECT_EQ(buffer.pixel(3, 3), 0xFF000011u);
  EXPECT_EQ(countOf(buffer, 0), 12);

  PixelBuffer other(4, 4);
  other.blit(QRectF(0, 0, 3, 3), std::span(source).first(source.size() - 1), 16);  // one byte short
  EXPECT_EQ(countOf(other, 0), 16);
  other.blit(QRectF(0, 0, 3, 3), {}, 16);
  EXPECT_EQ(countOf(other, 0), 16);
}

TEST(PixelBuffer, CopyRectHandlesOverlapInEveryDirection) {
  struct Case {
    const char* name;
    QPointF from;
    QRectF to;
  };
  const Case cases[] = {
      {"scroll down one row", QPointF(0, 0), QRectF(0, 1, 8, 5)},
      {"scroll up one row", QPointF(0, 1), QRectF(0, 0, 8, 5)},
      {"shift right within rows", QPointF(0, 0), QRectF(2, 0, 6, 6)},
      {"shift left within rows", QPointF(3, 0), QRectF(0, 0, 5, 6)},
      {"diagonal", QPointF(1, 1), QRectF(2, 3, 4, 3)},
  };
  for (const Case& c : cases) {
    PixelBuffer buffer(8, 6);
    numberPixels(buffer);
    buffer.copyRect(c.from, c.to);
    const QRect d = c.to.toRect();
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool inside = d.contains(x, y);
        const uint32_t expected = inside ? numberAt(buffer, static_cast<int>(c.from.x()) + x - d.x(),
                                                    static_cast<int>(c.from.y()) + y - d.y())
                                         : numberAt(buffer, x, y);
        EXPECT_EQ(buffer.pixel(x, y), expected) << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(PixelBuffer, CopyRectCopiesNothingUnlessTheWholeSourceIsInside) {
  struct Case {
    QPointF from;
    QRectF to;
  };
  const Case cases[] = {
      {QPointF(5, 5), QRectF(0, 0, 4, 2)},    // source would read past the right edge
      {QPointF(5, 5), QRectF(0, 0, 2, 4)},    // ... past the bottom edge
      {QPointF(-1, 0), QRectF(2, 2, 2, 2)},   // negative source point
      {QPointF(0, -3), QRectF(2, 2, 2, 2)},
      {QPointF(0, 0), QRectF(8, 0, 2, 2)},    // destination outside
  };
  for (const Case& c : cases) {
    PixelBuffer buffer(8, 6);
    numberPixels(buffer);
    buffer.copyRect(c.from, c.to);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(buffer.pixel(x, y), numberAt(buffer, x, y));
      }
    }
  }
}

TEST(PixelBuffer, ImagesKeepTheirPixelsWhenTheBufferIsWrittenLater) {
  PixelBuffer buffer(3, 2);
  buffer.fill(QRectF(0, 0, 3, 2), 0xFF102030);
  const QImage before = buffer.makeImage();
  ASSERT_FALSE(before.isNull());
  EXPECT_EQ(before.format(), QImage::Format_RGB32);
  EXPECT_EQ(before.size(), QSize(3, 2));
  EXPECT_EQ(before.bytesPerLine(), 12);
  EXPECT_EQ(before.pixel(2, 1), 0xFF102030u);

  // Every kind of write copies the storage away from the image.
  buffer.fill(QRectF(0, 0, 1, 1), 0xFFAAAAAA);
  const QImage second = buffer.makeImage();
  const uint32_t words[] = {0xFFBBBBBB};
  buffer.setPixels(QRectF(1, 0, 1, 1), words);
  buffer.copyRect(QPointF(0, 0), QRectF(2, 1, 1, 1));
  const uint8_t raw[] = {1, 2, 3, 0xFF};
  buffer.blit(QRectF(2, 0, 1, 1), raw, 4);

  EXPECT_EQ(before.pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(before.pixel(1, 0), 0xFF102030u);
  EXPECT_EQ(before.pixel(2, 1), 0xFF102030u);
  EXPECT_EQ(second.pixel(0, 0), 0xFFAAAAAAu);
  EXPECT_EQ(second.pixel(1, 0), 0xFF102030u);
  EXPECT_EQ(buffer.pixel(1, 0), 0xFFBBBBBBu);
  EXPECT_EQ(buffer.pixel(2, 1), 0xFFAAAAAAu);
  EXPECT_EQ(buffer.pixel(2, 0), 0xFF030201u);  // bytes blue, green, red, alpha

  // Images ignore the alpha byte.
  PixelBuffer clear(1, 1);
  clear.fill(QRectF(0, 0, 1, 1), 0x00445566);
  EXPECT_EQ(clear.makeImage().pixel(0, 0), 0xFF445566u);
}

// Frames as an engine makes them: a few writes, an image, and the images of the last `held` frames
// still held elsewhere (on their way to the screen, or shown). Every image keeps its pixels, the
// buffer reads what was written, and storages are reused once their images let go, so whole copies
// happen only while the buffer gathers storages enough for the images held.
TEST(PixelBuffer, WritesGoToAStorageNoImageHoldsAndImagesKeepTheirPixels) {
  struct Case {
    size_t held;
    uint64_t wholeCopies;  // 0: not checked (more images held than storages kept)
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 0}}) {
    SCOPED_TRACE(testing::Message() << "held " << c.held);
    constexpr int w = 300, h = 200;
    PixelBuffer buffer(w, h);
    numberPixels(buffer);
    std::vector<uint32_t> model(static_cast<size_t>(w) * h);
    std::iota(model.begin(), model.end(), 1u);
    std::deque<std::pair<QImage, std::vector<uint32_t>>> shown;
    std::mt19937 random(static_cast<unsigned>(c.held));
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int frame = 0; frame < 120; ++frame) {
      // A few small changes, now and then many of them (in one quarter of the buffer, so that
      // they never cover all of it).
      const bool burst = frame % 10 == 9;
      const int writes = burst ? 50 : 1 + below(6);
      for (int i = 0; i < writes; ++i) {
        const int right = burst ? w / 2 : w, bottom = burst ? h / 2 : h;
        const int x = below(right), y = below(bottom);
        const QRect r(x, y, 1 + below(std::min(60, right - x)), 1 + below(std::min(40, bottom - y)));
        const auto word = static_cast<uint32_t>(0xFF000000u | random());
        switch (below(4)) {
          case 0:
            buffer.fill(QRectF(r), word);
            for (int yy = r.top(); yy <= r.bottom(); ++yy)
              for (int xx = r.left(); xx <= r.right(); ++xx) model[yy * w + xx] = word;
            break;
          case 1: {
            std::vector<uint32_t> words(static_cast<size_t>(r.width()) * r.height());
            for (auto& v : words) v = static_cast<uint32_t>(0xFF000000u | random());
            buffer.setPixels(QRectF(r), words);
            for (int yy = 0; yy < r.height(); ++yy)
              for (int xx = 0; xx < r.width(); ++xx)
                model[(r.y() + yy) * w + r.x() + xx] = words[static_cast<size_t>(yy) * r.width() + xx];
            break;
          }
          case 2: {
            // Written in place, as a decoder does.
            uint8_t* rows = buffer.rowsToWrite(r);
            ASSERT_NE(rows, nullptr);
            for (int yy = 0; yy < r.height(); ++yy) {
              for (int xx = 0; xx < r.width(); ++xx) {
                const auto v = static_cast<uint32_t>(0xFF000000u | random());
                std::memcpy(rows + yy * buffer.bytesPerRow() + xx * 4, &v, 4);
                model[(r.y() + yy) * w + r.x() + xx] = v;
              }
            }
            break;
          }
          default: {
            // From anywhere, or a scroll up or down, or a move along the same rows.
            QPoint from(below(w - r.width() + 1), below(h - r.height() + 1));
            if (const int kind = below(3); kind == 1) {
              from.setX(r.x());
            } else if (kind == 2) {
              from.setY(r.y());
            }
            buffer.copyRect(QPointF(from), QRectF(r));
            const std::vector<uint32_t> before = model;
            for (int yy = 0; yy < r.height(); ++yy)
              for (int xx = 0; xx < r.width(); ++xx)
                model[(r.y() + yy) * w + r.x() + xx] = before[(from.y() + yy) * w + from.x() + xx];
            break;
          }
        }
      }
      QImage image = buffer.makeImage();
      ASSERT_EQ(image.constBits(), buffer.bytes().data());  // the image shares the bytes
      shown.emplace_back(std::move(image), model);
      if (shown.size() > c.held) shown.pop_front();
      for (const auto& [picture, pixels] : shown) {
        for (int yy = 0; yy < h; ++yy)
          for (int xx = 0; xx < w; ++xx) ASSERT_EQ(picture.pixel(xx, yy), pixels[yy * w + xx] | 0xFF000000u) << frame;
      }
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) ASSERT_EQ(buffer.pixel(xx, yy), model[yy * w + xx]) << frame;
    }
    if (c.wholeCopies != 0) {
      EXPECT_EQ(buffer.wholeCopies(), c.wholeCopies);
    }
  }
}

TEST(PixelBuffer, RowsToWriteOnlyForRectanglesWhollyInside) {
  PixelBuffer buffer(20, 10);
  for (const QRect& r : {QRect(), QRect(3, 3, 0, 2), QRect(-1, 0, 2, 2), QRect(19, 0, 2, 1), QRect(0, 9, 1, 2)}) {
    EXPECT_EQ(buffer.rowsToWrite(r), nullptr) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  }
  EXPECT_EQ(buffer.bytesPerRow(), 80u);
  uint8_t* rows = buffer.rowsToWrite(QRect(19, 9, 1, 1));
  ASSERT_NE(rows, nullptr);
  const uint32_t word = 0xFF123456;
  std::memcpy(rows, &word, 4);
  EXPECT_EQ(buffer.pixel(19, 9), word);
  EXPECT_EQ(buffer.rowsToWrite(QRect(0, 0, 20, 10)), buffer.bytes().data());
}

TEST(PixelBuffer, PaintDrawsOnlyInsideItsRectangle) {
  PixelBuffer buffer(20, 10);
  buffer.fill(QRectF(0, 0, 20, 10), 0xFF000000);
  const QImage before = buffer.makeImage();
  buffer.paint(QRectF(2, 3, 4, 5), [](QPainter& painter) { painter.fillRect(0, 0, 20, 10, QColor(0x11, 0x22, 0x33)); });
  EXPECT_EQ(coverage(buffer, 0xFF112233), QRect(2, 3, 4, 5));
  EXPECT_EQ(countOf(buffer, 0xFF112233), 20);
  EXPECT_EQ(before.pixel(3, 4), 0xFF000000u);
}

// A storage taken back from an image lacks the frames written since: a write that leaves pixels of
// its area as they are (a painter's) brings them up to date first, whole writes need not.
TEST(PixelBuffer, PartialWritesIntoATakenBackStorageKeepTheLatestPixels) {
  PixelBuffer buffer(300, 200);
  buffer.fill(QRectF(0, 0, 300, 200), 0xFFFF0000);
  QImage first = buffer.makeImage();
  buffer.fill(QRectF(0, 0, 300, 200), 0xFF0000FF);  // into a new storage: the first is held
  const QImage second = buffer.makeImage();
  first = QImage();  // its storage is free again, and red
  buffer.paint(QRectF(0, 0, 150, 150), [](QPainter& painter) { painter.fillRect(50, 50, 1, 1, Qt::white); });
  buffer.fill(QRectF(128, 0, 64, 64), 0xFF00FF00);  // whole tiles
  EXPECT_EQ(countOf(buffer, 0xFFFFFFFF), 1);
  EXPECT_EQ(countOf(buffer, 0xFF00FF00), 64 * 64);
  EXPECT_EQ(countOf(buffer, 0xFF0000FF), 300 * 200 - 1 - 64 * 64);
  const QImage third = buffer.makeImage();
  EXPECT_EQ(third.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(third.pixel(299, 199), 0xFF0000FFu);
  EXPECT_EQ(third.pixel(50, 50), 0xFFFFFFFFu);
  EXPECT_EQ(second.pixel(50, 50), 0xFF0000FFu);
  EXPECT_EQ(buffer.wholeCopies(), 1u);  // the second storage only
}

TEST(PixelBuffer, ReplaceDataAdoptsOnlyBytesOfTheSameLength) {
  PixelBuffer buffer(2, 2);
  buffer.fill(QRectF(0, 0, 2, 2), 0xFF000001);
  buffer.replaceData(std::vector<uint8_t>(12, 0xAB));
  EXPECT_EQ(countOf(buffer, 0xFF000001), 4);

  std::vector<uint8_t> mine(16, 0x11);
  buffer.replaceData(mine);
  mine[0] = 0x99;  // the caller's copy stays its own
  EXPECT_EQ(countOf(buffer, 0x11111111), 4);
}
