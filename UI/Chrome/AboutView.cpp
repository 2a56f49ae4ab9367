/*
 * Builds the about panel as one centred column of fixed size: icon, name, version, credits, links,
 * support button and notice. The constructor fills it from the static functions, which turn
 * build-time macros and bundle values into texts and addresses. Two local helpers make the labels;
 * plain ones show their text literally, while link ones carry escaped markup and open their
 * address through platform::openURL. The widgets are children of the view and are destroyed with
 * it.
 */
#include "UI/Chrome/AboutView.h"

#include "Platform/AppInfo.h"
#include "Platform/Localization.h"
#include "Platform/Workspace.h"
#include "UI/Chrome/Links.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The platform's text styles, in points (not scaled with the interface's font size).
constexpr double titleSize = 22;
constexpr double bodySize = 13;
constexpr double calloutSize = 12;
constexpr double captionSize = 10;
constexpr double caption2Size = 10;

QLabel* text(const QString& content, double size, QFont::Weight weight, QWidget* parent,
             std::optional<QColor> colour = std::nullopt) {
  auto* label = new QLabel(content, parent);
  // Stops QLabel from guessing the format, so characters such as "<" in a notice or credit are
  // shown and not read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Typography::fontWithPointSize(QStringLiteral("NanumGothic"), size, weight));
  label->setAlignment(Qt::AlignCenter);
  if (colour) {
    // A changed copy of the label's own palette: only the text colour differs, and without a
    // colour the label keeps the inherited one.
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, *colour);
    label->setPalette(colours);
  }
  return label;
}

QLabel* link(const QUrl& address, const QString& shown, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  // Both parts are escaped because they land inside markup; an "&" in the address becomes "&amp;".
  // They are filled by one arg call, since with chained calls a "%2F" in the encoded address would
  // be taken for the marker %2.
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()));
  label->setFont(Typography::fontWithPointSize(QStringLiteral("NanumGothic"), calloutSize, QFont::Normal));
  // Left off so that a click raises linkActivated and goes through platform::openURL, where a
  // replacement opener can receive it.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setCursor(Qt::PointingHandCursor);
  // Uses the captured address instead of the signal's text, so the URL is not parsed back from the
  // markup. With the label as context, the connection ends when the label is destroyed.
  QObject::connect(label, &QLabel::linkActivated, label,
                   [address](const QString&) { (void)platform::openURL(address); });
  return label;
}

}  // namespace

// These macros must expand to string literals, because QStringLiteral accepts nothing else.
QUrl AboutView::homePageURL() { return QUrl(QStringLiteral(CORVANE_HOME_PAGE_URL)); }
QString AboutView::homePageLabel() { return QStringLiteral(CORVANE_HOME_PAGE_LABEL); }
QString AboutView::contactAddress() { return QStringLiteral(CORVANE_CONTACT_ADDRESS); }
QUrl AboutView::contactURL() { return QUrl(QStringLiteral("mailto:") + contactAddress()); }
QString AboutView::contactLabel() { return contactAddress(); }
// The order matters: the constructor shows the first entry in the larger, bolder style and the
// second as a caption below it.
QStringList AboutView::makerCredit() {
  return {QStringLiteral(CORVANE_MAKER_NAME), QStringLiteral(CORVANE_MAKER_LINE)};
}
QString AboutView::noticeText() { return QStringLiteral(CORVANE_NOTICE_TEXT); }

// Each missing part gets its own default: "2.3" without a build gives "버전 2.3 (1)", and with both
// absent the result is "버전 1.0.0 (1)".
QString AboutView::version(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
  return platform::tr("버전 %1 (%2)", shortVersion.value_or(QStringLiteral("1.0.0")),
                      build.value_or(QStringLiteral("1")));
}

QString AboutView::version() {
  return version(platform::bundleInfo(QStringLiteral("CFBundleShortVersionString")),
                 platform::bundleInfo(QStringLiteral("CFBundleVersion")));
}

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aboutView"));
  const QPalette colours = palette();
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(40, 24, 40, 28);
  stack->setSpacing(6);
  // Each piece keeps its own size; the window is as large as the whole.
  stack->setSizeConstraint(QLayout::SetFixedSize);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  icon->setFixedSize(96, 96);
  icon->setAlignment(Qt::AlignCenter);
  const QIcon appIcon = QApplication::windowIcon();
  // Without an application icon the label stays empty but keeps its 96 by 96 space, so the layout
  // does not shift.
  if (!appIcon.isNull()) {
    // Asked for at the screen's pixel ratio, so a ratio of 2 requests 192 by 192 pixels. An icon
    // may supply less than that, and scaled contents then stretch it to fill the box.
    icon->setPixmap(appIcon.pixmap(QSize(96, 96), devicePixelRatioF()));
    icon->setScaledContents(true);
  }
  stack->addWidget(icon, 0, Qt::AlignHCenter);
  stack->addWidget(text(QStringLiteral("Corvane"), titleSize, QFont::Bold, this), 0, Qt::AlignHCenter);
  auto* caption = text(version(), captionSize, QFont::Normal, this, ViewColors::secondary(colours));
  caption->setObjectName(QStringLiteral("aboutVersion"));
  stack->addWidget(caption, 0, Qt::AlignHCenter);

  stack->addSpacing(12);
  stack->addWidget(
      text(platform::tr("Windows · macOS · Linux · 콘솔 — 원격데스크탑을 한 창에서"), calloutSize, QFont::Normal, this),
      0, Qt::AlignHCenter);

  stack->addSpacing(12);
  auto* credit = new QVBoxLayout();
  credit->setSpacing(2);
  const QStringList creditLines = makerCredit();
  // value() yields an empty string for a missing index, where operator[] would require the entry
  // to exist.
  credit->addWidget(text(creditLines.value(0), bodySize, QFont::DemiBold, this), 0, Qt::AlignHCenter);
  credit->addWidget(text(creditLines.value(1), captionSize, QFont::Normal, this, ViewColors::secondary(colours)), 0,
                    Qt::AlignHCenter);
  stack->addLayout(credit);

  stack->addSpacing(12);
  auto* links = new QGridLayout();
  links->setHorizontalSpacing(10);
  links->setVerticalSpacing(5);
  auto* homeLabel = text(platform::tr("홈페이지"), calloutSize, QFont::Normal, this, ViewColors::secondary(colours));
  auto* contactLabelView = text(platform::tr("문의"), calloutSize, QFont::Normal, this, ViewColors::secondary(colours));
  // Captions align right and addresses left, so both rows meet at the gap between the columns
  // whatever the length of the words.
  links->addWidget(homeLabel, 0, 0, Qt::AlignRight);
  links->addWidget(link(homePageURL(), homePageLabel(), this), 0, 1, Qt::AlignLeft);
  links->addWidget(contactLabelView, 1, 0, Qt::AlignRight);
  links->addWidget(link(contactURL(), contactLabel(), this), 1, 1, Qt::AlignLeft);
  stack->addLayout(links);
  // Has to follow addLayout, because setAlignment finds the grid only once it is an item of the
  // stack.
  stack->setAlignment(links, Qt::AlignHCenter);

  stack->addSpacing(22);
  support_ = new SupportButton(std::nullopt, std::nullopt, this);
  stack->addWidget(support_, 0, Qt::AlignHCenter);

  stack->addSpacing(16);
  stack->addWidget(text(noticeText(), caption2Size, QFont::Normal, this, ViewColors::tertiary(colours)), 0,
                   Qt::AlignHCenter);
}

}  // namespace corvane
