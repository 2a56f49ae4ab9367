#pragma once

// The workspace while no session is active: the application's artwork as large as the region
// allows, on a radial backdrop in colours sampled from the artwork's own edge, the word of the day
// below it, and, while the catalogue holds no site, two buttons that create the first site.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace corvane {

class AppState;

// The artwork, cropped to its opaque part, and the colour of its edge: analysed once per process on
// small fixed buffers, whatever the artwork's size.
namespace EmptyArtwork {
// The artwork cropped to its opaque bounds; absent when the resource is missing or unusable.
const std::optional<QImage>& source();
// The same image, ready to draw.
const std::optional<QImage>& image();
// An opaque colour sampled near the artwork's border, or the dark blue fallback.
QColor edgeColor();

// The steps, for any image.
// The image's opaque bounds in its pixels, found on a 128 × 128 copy (alpha > 8); absent when no
// sample is opaque.
std::optional<QRect> opaqueBounds(const QImage& image);
// The image cropped to its opaque bounds, or as it is when it has none.
QImage cropped(const QImage& image);
// The mean of the opaque (alpha > 200), not near-white (R + G + B ≤ 419) samples of the first band
// of distance from the border, on a 96 × 96 copy, that yields at least 16; the fallback otherwise.
QColor sampleEdgeColor(const std::optional<QImage>& image);
// The artwork read from a file: absent when it is missing, unreadable or empty.
std::optional<QImage> load(const QString& path);
inline const QColor fallbackColor = QColor::fromRgbF(0.02f, 0.06f, 0.14f, 1.0f);
}  // namespace EmptyArtwork

class EmptyWorkspace : public QWidget {
  Q_OBJECT

 public:
  struct Placement {
    double side = 0;
    double top = 0;
  };
  // The artwork square and the content's top offset for a region; the reserve below the artwork is
  // larger while the catalogue is empty (its buttons).
  static Placement layout(QSizeF region, bool catalogueEmpty);
  // The backdrop's outer colour: the edge colour 35 % of the way to a slate blue.
  static QColor outerColor(QColor edge);

  explicit EmptyWorkspace(AppState& state, QWidget* parent = nullptr);

  Placement placement() const;
  // The rectangle the artwork (or the product name) is drawn in.
  QRectF artworkRect() const { return artworkRect_; }
  QLabel* wordLabel() const { return word_; }
  QLabel* sourceLabel() const { return source_; }
  QWidget* buttonRow() const { return buttons_; }
  QPushButton* addRDPButton() const { return addRDP_; }
  QPushButton* addVNCButton() const { return addVNC_; }

  // The artwork this page shows (normally EmptyArtwork's); tests give their own.
  void setArtwork(std::optional<QImage> artwork, QColor edge);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void relayout();

  AppState& state_;
  std::optional<QImage> artwork_;
  QImage blurred_;
  QColor edge_;
  QColor outer_;
  QRectF artworkRect_;
  QWidget* wordBlock_;
  QLabel* word_;
  QLabel* source_;
  QWidget* buttons_;
  QPushButton* addRDP_;
  QPushButton* addVNC_;
};

}  // namespace corvane
