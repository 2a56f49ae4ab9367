/*
 * Paints a centred picture over a gradient built from the picture's border colour, with today's
 * word below it and, while the site list is empty, two buttons that start a new site. The
 * EmptyArtwork functions load the picture, trim its transparent margins and sample the colour,
 * keeping the results for the life of the process. setArtwork derives the outer colour and blurred
 * copy from them and calls refresh, which sets fonts and text and ends in relayout. relayout
 * places the child widgets, computes artworkRect_ and requests a paint, so it needs those widgets
 * to exist already.
 */
#include "UI/Workspace/EmptyWorkspace.h"

#include "Features/DailyWord/DailyWord.h"
#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {

namespace {

constexpr int boundsSide = 128;
constexpr int sampleSide = 96;

// The image drawn scaled into a small square buffer, red-green-blue-alpha bytes, alpha premultiplied.
QImage shrunk(const QImage& image, int side) {
  // This format fixes the byte order in memory on every platform, so callers can read red, green,
  // blue and alpha at offsets 0 to 3. The aspect ratio is not kept: each axis is scaled on its own
  // to fill the square.
  QImage buffer(side, side, QImage::Format_RGBA8888_Premultiplied);
  if (buffer.isNull()) {
    return buffer;
  }
  // A new QImage holds uninitialised memory, and drawing a translucent image blends with what is
  // there, so the buffer has to be cleared first.
  buffer.fill(Qt::transparent);
  QPainter painter(&buffer);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, side, side), image);
  return buffer;
}

QString artworkPath() {
  // The application's bundled resources.
  return QStringLiteral(":/bundle/EmptyArtwork.png");
}

}  // namespace

// Finds the visible part on a 128 by 128 reduction and maps it back to image pixels, so the result
// is accurate to about one grid cell. It is absent for a null image or one with no sample above
// the alpha threshold.
std::optional<QRect> EmptyArtwork::opaqueBounds(const QImage& image) {
  if (image.isNull()) {
    return std::nullopt;
  }
  const QImage buffer = shrunk(image, boundsSide);
  if (buffer.isNull()) {
    return std::nullopt;
  }
  // The bounds start inverted, so the first visible sample sets all four, and a lastRow still at
  // -1 means nothing was found.
  int firstRow = boundsSide, lastRow = -1, firstColumn = boundsSide, lastColumn = -1;
  for (int row = 0; row < boundsSide; ++row) {
    const uchar* line = buffer.constScanLine(row);
    for (int column = 0; column < boundsSide; ++column) {
      if (line[column * 4 + 3] > 8) {
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
        firstColumn = std::min(firstColumn, column);
        lastColumn = std::max(lastColumn, column);
      }
    }
  }
  if (lastRow < 0) {
    return std::nullopt;
  }
  // The two axes have separate factors because the reduction ignored the aspect. For a 1280 by 640
  // image they are 10 and 5, so columns 10 to 117 become x 100 and width 1080; the last index is
  // inclusive, hence the + 1. Rounding goes outward to keep partly covered pixels, and the
  // intersection keeps the result inside the image.
  const double sx = image.width() / static_cast<double>(boundsSide);
  const double sy = image.height() / static_cast<double>(boundsSide);
  return QRectF(firstColumn * sx, firstRow * sy, (lastColumn - firstColumn + 1) * sx, (lastRow - firstRow + 1) * sy)
      .toAlignedRect()
      .intersected(image.rect());
}

// Falls back to the whole image when there is nothing to trim to or the copy fails, so a usable
// input is not lost.
QImage EmptyArtwork::cropped(const QImage& image) {
  const std::optional<QRect> bounds = opaqueBounds(image);
  if (!bounds || bounds->isEmpty()) {
    return image;
  }
  const QImage part = image.copy(*bounds);
  return part.isNull() ? image : part;
}

// Averages the colour near the border, moving inward band by band until one has enough usable
// samples, and returns fallbackColor if none has.
QColor EmptyArtwork::sampleEdgeColor(const std::optional<QImage>& image) {
  if (!image || image->isNull()) {
    return fallbackColor;
  }
  const QImage buffer = shrunk(*image, sampleSide);
  if (buffer.isNull()) {
    return fallbackColor;
  }
  // Bands of distance from the border, as fractions of the side (truncated to whole samples).
  constexpr std::array<std::pair<double, double>, 3> bands = {{{0.005, 0.025}, {0.025, 0.05}, {0.04, 0.08}}};
  for (const auto& [from, to] : bands) {
    // With a side of 96 the bands become distances 0 to 2, 2 to 4 and 3 to 7. Both ends are
    // inclusive, so neighbouring bands share samples.
    const int near = static_cast<int>(from * sampleSide);
    const int far = static_cast<int>(to * sampleSide);
    long long red = 0, green = 0, blue = 0, count = 0;
    for (int row = 0; row < sampleSide; ++row) {
      const uchar* line = buffer.constScanLine(row);
      for (int column = 0; column < sampleSide; ++column) {
        const int distance = std::min({row, sampleSide - 1 - row, column, sampleSide - 1 - column});
        if (distance < near || distance > far) {
          continue;
        }
        const uchar* sample = line + column * 4;
        // The limit is on the sum of the three channels: 140, 140, 140 adds up to 420 and is
        // skipped, while 139, 140, 140 is kept. The values are premultiplied, but alpha above 200
        // keeps them close to the plain colour.
        if (sample[3] <= 200 || sample[0] + sample[1] + sample[2] > 419) {
          continue;  // translucent or near white
        }
        red += sample[0];
        green += sample[1];
        blue += sample[2];
        ++count;
      }
    }
    // A handful of stray samples must not decide the colour, so a band with fewer than 16 is
    // passed over for the next one.
    if (count >= 16) {
      const auto mean = [count](long long sum) { return static_cast<float>(sum / static_cast<double>(count) / 255.0); };
      return QColor::fromRgbF(mean(red), mean(green), mean(blue), 1.0f);
    }
  }
  return fallbackColor;
}

std::optional<QImage> EmptyArtwork::load(const QString& path) {
  if (!QFile::exists(path)) {
    return std::nullopt;
  }
  QImageReader reader(path);
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0) {
    return std::nullopt;
  }
  return cropped(image);
}

// Loaded on the first call and kept, including a failed load, which is not tried again.
const std::optional<QImage>& EmptyArtwork::source() {
  static const std::optional<QImage> artwork = load(artworkPath());
  return artwork;
}

const std::optional<QImage>& EmptyArtwork::image() {
  static const std::optional<QImage> drawable = [] {
    const std::optional<QImage>& from = source();
    // Premultiplied ARGB32 is a format QPainter's raster engine draws quickly, so the conversion
    // is paid once here and not at each paint.
    return from ? std::optional<QImage>(from->convertToFormat(QImage::Format_ARGB32_Premultiplied)) : std::nullopt;
  }();
  return drawable;
}

QColor EmptyArtwork::edgeColor() {
  // Sampled from the trimmed picture, so the bands lie along its visible border and not in a
  // transparent margin.
  static const QColor colour = sampleEdgeColor(source());
  return colour;
}

// Gives the side of the artwork square and its top for a region. A region of 1000 by 800 with
// sites allows a side of 704, capped to 560, and a top of (800 - 560 - 48) / 2 = 96; with no sites
// the larger reserve makes the top 76. When the height is what limits the side, the top comes out
// at exactly 24.
EmptyWorkspace::Placement EmptyWorkspace::layout(QSizeF region, bool catalogueEmpty) {
  const double w = region.width();
  const double h = region.height();
  const double reserve = catalogueEmpty ? 88 : 48;
  double side = std::min(h - reserve - 48, w - 48);
  // NaN needs its own test because std::max(side, 0.0) would return it unchanged; a region smaller
  // than the margins gives 0.
  side = std::isnan(side) ? 0 : std::max(side, 0.0);
  side = std::min(side, 560.0);
  return {side, std::max((h - side - reserve) / 2, 24.0)};
}

QColor EmptyWorkspace::outerColor(QColor edge) {
  // Mixes 65 % of the edge colour with 35 % of a fixed dark blue; a black edge gives a red of
  // about 15 out of 255.
  const auto blend = [](float from, double to) { return static_cast<float>(0.65 * from + 0.35 * to); };
  return QColor::fromRgbF(blend(edge.redF(), 43 / 255.0), blend(edge.greenF(), 74 / 255.0),
                          blend(edge.blueF(), 107 / 255.0), 1.0f);
}

EmptyWorkspace::EmptyWorkspace(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("emptyWorkspace"));
  wordBlock_ = new QWidget(this);
  auto* words = new QVBoxLayout(wordBlock_);
  words->setContentsMargins(0, 0, 0, 0);
  words->setSpacing(6);
  word_ = new QLabel(wordBlock_);
  source_ = new QLabel(wordBlock_);
  for (QLabel* label : {word_, source_}) {
    // Plain text keeps characters such as < in a word from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    words->addWidget(label);
  }
  QPalette wordColours = word_->palette();
  wordColours.setColor(QPalette::WindowText, ViewColors::withAlpha(Qt::white, 0.92));
  word_->setPalette(wordColours);
  wordColours.setColor(QPalette::WindowText, ViewColors::withAlpha(Qt::white, 0.55));
  source_->setPalette(wordColours);
  auto* shadow = new QGraphicsDropShadowEffect(wordBlock_);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.5f));
  shadow->setBlurRadius(16);  // Qt's radius spans the whole blur: twice the designed 8
  shadow->setOffset(0, 0);
  // The widget takes ownership of the effect, which covers both labels because it is set on their
  // parent.
  wordBlock_->setGraphicsEffect(shadow);

  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  addRDP_ = new QPushButton(platform::tr("Windows(RDP) 추가"), buttons_);
  addRDP_->setObjectName(QStringLiteral("addRDP"));
  addVNC_ = new QPushButton(platform::tr("VNC 추가"), buttons_);
  addVNC_->setObjectName(QStringLiteral("addVNC"));
  // The prominent button: filled with the accent colour.
  QPalette prominent = addRDP_->palette();
  prominent.setColor(QPalette::Button, ViewColors::accent(prominent));
  prominent.setColor(QPalette::ButtonText, Qt::white);
  addRDP_->setPalette(prominent);
  addRDP_->setIcon(Symbols::icon(QStringLiteral("pc"), 14, Qt::white));
  addVNC_->setIcon(Symbols::icon(QStringLiteral("display"), 14, addVNC_->palette().color(QPalette::ButtonText)));
  row->addWidget(addRDP_);
  row->addWidget(addVNC_);
  connect(addRDP_, &QPushButton::clicked, this, [this] { state_.newSite(SiteKind::rdp, std::nullopt); });
  connect(addVNC_, &QPushButton::clicked, this, [this] { state_.newSite(SiteKind::vnc, std::nullopt); });

  // A change of the site list affects only the buttons and positions, so it skips refresh and the
  // word is not picked again.
  connect(&state_.store(), &SiteStore::sitesChanged, this, &EmptyWorkspace::relayout);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &EmptyWorkspace::refresh);
  connect(&DailyWordStore::shared(), &DailyWordStore::dayChanged, this, &EmptyWorkspace::refresh);

  // Has to come after the widgets are created, since it runs refresh and relayout, which use them.
  setArtwork(EmptyArtwork::image(), EmptyArtwork::edgeColor());
}

void EmptyWorkspace::setArtwork(std::optional<QImage> artwork, QColor edge) {
  artwork_ = std::move(artwork);
  edge_ = edge;
  outer_ = outerColor(edge);
  // Cleared first so that a call without artwork does not leave the previous picture's blur
  // behind.
  blurred_ = {};
  if (artwork_ && !artwork_->isNull()) {
    // A heavy blur (radius 80 over a full region) as a tiny copy drawn large and smooth.
    blurred_ = artwork_->scaled(12, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  refresh();
}

EmptyWorkspace::Placement EmptyWorkspace::placement() const {
  return layout(QSizeF(size()), state_.store().sites().isEmpty());
}

void EmptyWorkspace::refresh() {
  const Typography& type = Typography::shared();
  QFont serif = Typography::fontWithPointSize(QStringLiteral("NanumMyeongjo"), type.scaled(15), QFont::Medium);
  serif.setStyleHint(QFont::Serif);
  word_->setFont(serif);
  source_->setFont(type.font(10));
  // The word is picked afresh on every refresh, from today's date.
  const std::optional<DailyWord> today =
      DailyWordStore::pick(DailyWordStore::shared().words(), QDate::currentDate(), QCalendar());
  // Visibility, texts and fonts are all settled before relayout, which measures the block from
  // them. A hidden source label takes no room in that measurement.
  wordBlock_->setVisible(today.has_value());
  if (today) {
    word_->setText(today->text);
    source_->setText(today->source.value_or(QString()));
    source_->setVisible(today->source.has_value());
  }
  relayout();
}

void EmptyWorkspace::relayout() {
  const bool empty = state_.store().sites().isEmpty();
  const Placement place = layout(QSizeF(size()), empty);
  const double w = width();
  double y = place.top;
  if (artwork_ && !artwork_->isNull()) {
    // Fitted inside the square, aspect kept.
    const QSizeF fitted = QSizeF(artwork_->size()).scaled(QSizeF(place.side, place.side), Qt::KeepAspectRatio);
    artworkRect_ =
        QRectF((w - fitted.width()) / 2, y + (place.side - fitted.height()) / 2, fitted.width(), fitted.height());
    // Advances by the whole square, not the fitted height, so the word keeps its place whatever
    // the picture's shape. With a side of 560, a picture twice as wide as high is 280 high and
    // sits 140 below the top.
    y += place.side;
  } else {
    const QFontMetricsF metrics(Typography::shared().font(36, QFont::DemiBold));
    artworkRect_ = QRectF(24, y, std::max(0.0, w - 48), metrics.height());
    y += metrics.height();
  }
  // isVisibleTo ignores whether this widget itself is on screen, so the block is placed correctly
  // even when called from the constructor, where isVisible would be false.
  if (wordBlock_->isVisibleTo(this)) {
    y += 14;
    const int blockWidth = static_cast<int>(std::max(0.0, std::min(620.0, w - 48)));
    // At most four lines of the word.
    word_->setMaximumHeight(QFontMetrics(word_->font()).lineSpacing() * 4);
    // Wrapped labels get taller as they get narrower, so the height is asked for at the chosen
    // width; the size hint serves a layout without that dependence.
    const int height = wordBlock_->layout()->hasHeightForWidth() ? wordBlock_->layout()->totalHeightForWidth(blockWidth)
                                                                 : wordBlock_->sizeHint().height();
    wordBlock_->setGeometry(static_cast<int>(std::lround((w - blockWidth) / 2)), static_cast<int>(std::lround(y)),
                            blockWidth, height);
    y += height;
  }
  buttons_->setVisible(empty);
  if (empty) {
    y += 14 + 4;
    const QSize hint = buttons_->sizeHint();
    buttons_->setGeometry(static_cast<int>(std::lround((w - hint.width()) / 2)), static_cast<int>(std::lround(y)),
                          hint.width(), hint.height());
  }
  // The artwork is painted here and is not a child widget, so moving its rectangle needs an
  // explicit repaint.
  update();
}

void EmptyWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void EmptyWorkspace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The date may have changed while the widget was hidden, so the word is picked again on each
  // show.
  refresh();
}

void EmptyWorkspace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  const double w = width();
  const double h = height();
  const Placement place = placement();
  // The backdrop: a radial gradient centred on the artwork square.
  const QPointF centre(w * 0.5, (place.side / 2 + place.top) / std::max(h, 1.0) * h);
  QRadialGradient backdrop(centre, 0.75 * std::max(w, h));
  backdrop.setColorAt(0, edge_);
  // The edge colour stays flat to 55 % of the radius, so the picture's border blends into the
  // backdrop around it. In a 1000 by 800 region the radius is 750 and the fade begins at 412.5.
  backdrop.setColorAt(0.55, edge_);
  backdrop.setColorAt(1, outer_);
  painter.fillRect(rect(), backdrop);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!blurred_.isNull()) {
    // The artwork, blurred, filling the region (aspect fill) at 15 %.
    const QSizeF filled = QSizeF(blurred_.size()).scaled(QSizeF(w, h), Qt::KeepAspectRatioByExpanding);
    painter.setOpacity(0.15);
    painter.drawImage(QRectF((w - filled.width()) / 2, (h - filled.height()) / 2, filled.width(), filled.height()),
                      blurred_);
    // Restored so that the artwork or the title drawn next is fully opaque.
    painter.setOpacity(1);
  }
  if (artwork_ && !artwork_->isNull()) {
    painter.drawImage(artworkRect_, *artwork_);
  } else {
    painter.setFont(Typography::shared().font(36, QFont::DemiBold));
    painter.setPen(Qt::white);
    painter.drawText(artworkRect_, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Corvane"));
  }
}

}  // namespace corvane
