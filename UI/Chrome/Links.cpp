/*
 * Turns a language code into a page address and the support texts, and provides the button that
 * opens the support page. A code is first normalised to a table key; the key then gives either a
 * path segment for the address or the entry with label and tooltip, and English serves for an
 * unknown key. The button takes its texts once, when it is built, but works out the address at
 * each activation. Mouse and keyboard both end in activate().
 */
#include "UI/Chrome/Links.h"

#include "Platform/Localization.h"
#include "Platform/Workspace.h"
#include "UI/Chrome/SupportHeart.h"
#include "UI/Style/ViewColors.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace corvane {

namespace {

// Points at string literals, so a copied entry stays valid for good. The texts are UTF-8 and need
// fromUtf8; read as Latin-1, the non-ASCII ones would be garbled.
struct Entry {
  const char* segment;
  const char* label;
  const char* tooltip;
};

// Language key -> path segment, support label and tooltip. Built once.
const QHash<QString, Entry>& table() {
  // The keys are what normalized() returns, which is why Chinese stands under its two script
  // codes. The segment may differ from the key: "zh-Hans" has "zh", and Korean has an empty one.
  static const QHash<QString, Entry> entries = {
      {QStringLiteral("ko"), {"", "후원하기", "이 앱이 마음에 드셨다면 개발을 도와주세요."}},
      {QStringLiteral("en"), {"en", "Support", "If this app helps you, consider supporting its development."}},
      {QStringLiteral("ja"), {"ja", "支援する", "このアプリが役に立ったら、開発を応援してください。"}},
      {QStringLiteral("zh-Hans"), {"zh", "支持开发", "如果这个应用对你有帮助，欢迎支持后续开发。"}},
      {QStringLiteral("zh-Hant"), {"zh-Hant", "支援開發", "如果這個應用程式對你有幫助，歡迎支援後續開發。"}},
      {QStringLiteral("hi"), {"hi", "सहयोग करें", "अगर यह ऐप आपके काम आता है, तो इसके विकास में सहयोग करें।"}},
      {QStringLiteral("bn"), {"bn", "সহায়তা করুন", "এই অ্যাপ আপনার কাজে লাগলে এর উন্নয়নে সহায়তা করুন।"}},
      {QStringLiteral("mr"), {"mr", "पाठिंबा द्या", "हे ॲप उपयोगी वाटल्यास त्याच्या विकासाला पाठिंबा द्या."}},
      {QStringLiteral("te"), {"te", "మద్దతు ఇవ్వండి", "ఈ యాప్ మీకు ఉపయోగపడితే, దాని అభివృద్ధికి మద్దతు ఇవ్వండి."}},
      {QStringLiteral("ur"), {"ur", "معاونت کریں", "اگر یہ ایپ آپ کے کام آتی ہے تو اس کی تیاری میں معاونت کریں۔"}},
      {QStringLiteral("ar"), {"ar", "ادعم المطوّر", "إذا كان هذا التطبيق مفيدًا لك، فادعم تطويره."}},
      {QStringLiteral("es"), {"es", "Apoyar", "Si esta app te resulta útil, apoya su desarrollo."}},
      {QStringLiteral("pt"), {"pt", "Apoiar", "Se esta aplicação lhe é útil, apoie o seu desenvolvimento."}},
      {QStringLiteral("fr"), {"fr", "Soutenir", "Si cette application vous est utile, soutenez son développement."}},
      {QStringLiteral("de"), {"de", "Unterstützen", "Wenn diese App Ihnen hilft, unterstützen Sie die Entwicklung."}},
      {QStringLiteral("ru"), {"ru", "Поддержать", "Если это приложение вам полезно, поддержите его развитие."}},
      {QStringLiteral("tr"), {"tr", "Destek ol", "Bu uygulama işinize yarıyorsa geliştirilmesine destek olun."}},
      {QStringLiteral("id"), {"id", "Dukung", "Jika aplikasi ini membantu Anda, dukung pengembangannya."}},
      {QStringLiteral("vi"), {"vi", "Ủng hộ", "Nếu ứng dụng này hữu ích với bạn, hãy ủng hộ việc phát triển."}},
      {QStringLiteral("ha"), {"ha", "Tallafa", "Idan wannan manhaja tana taimaka maka, ka tallafa wa ci gabanta."}},
  };
  return entries;
}

Entry entry(const std::optional<QString>& language) {
  const QHash<QString, Entry>& entries = table();
  // "fr-CA" is looked up as "fr"; "it" has no entry and gets the English one.
  return entries.value(LinkLanguage::normalized(language), entries.value(QStringLiteral("en")));
}

}  // namespace

QString LinkLanguage::normalized(const std::optional<QString>& language) {
  QString code;
  if (language) {
    code = *language;
  } else {
    const QStringList localizations = platform::preferredLocalizations();
    code = localizations.isEmpty() ? QStringLiteral("en") : localizations.front();
  }
  if (code.startsWith(QLatin1String("zh"))) {
    // The marks are matched anywhere in the code and with their case: "zh-TW" and "zh-Hant-HK"
    // become "zh-Hant", while "zh" and "zh-CN" fall through to "zh-Hans".
    for (const char* mark : {"Hant", "TW", "HK", "MO"}) {
      if (code.contains(QLatin1String(mark))) {
        return QStringLiteral("zh-Hant");
      }
    }
    return QStringLiteral("zh-Hans");
  }
  // "pt-BR" gives "pt". An empty code, or one of dashes only, has no first part and is returned
  // unchanged; the lookups then treat it as unknown.
  const QString first = code.section(QLatin1Char('-'), 0, 0, QString::SectionSkipEmpty);
  return first.isEmpty() ? code : first;
}

QString LinkLanguage::segment(const QString& key) {
  const QHash<QString, Entry>& entries = table();
  // Asks contains() first, because an empty segment is a valid answer for Korean and must not be
  // taken for a missing key.
  return entries.contains(key) ? QString::fromUtf8(entries.value(key).segment) : QStringLiteral("en");
}

QUrl LinkLanguage::address(const QString& base, const std::optional<QString>& language) {
  const QString piece = segment(normalized(language));
  // "fr-CA" leads to base + "fr/", "ko" to base itself, and an unknown "it" to base + "en/".
  return QUrl(piece.isEmpty() ? base : base + piece + QLatin1Char('/'));
}

QString ManualLink::baseURL() { return QStringLiteral(CORVANE_MANUAL_URL); }
QUrl ManualLink::url(const std::optional<QString>& language) { return LinkLanguage::address(baseURL(), language); }

QString SupportLink::baseURL() { return QStringLiteral(CORVANE_SUPPORT_URL); }
QUrl SupportLink::url(const std::optional<QString>& language) { return LinkLanguage::address(baseURL(), language); }
QString SupportLink::label(const std::optional<QString>& language) { return QString::fromUtf8(entry(language).label); }
QString SupportLink::tooltip(const std::optional<QString>& language) {
  return QString::fromUtf8(entry(language).tooltip);
}

SupportButton::SupportButton(std::optional<QString> title, std::optional<QString> tooltip, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  heart_ = new SupportHeart(this);
  label_ = new QLabel(title.value_or(SupportLink::label()), this);
  // A title passed by the caller is shown literally, even if it looks like markup.
  label_->setTextFormat(Qt::PlainText);
  QPalette colours = label_->palette();
  // A label draws its text in the WindowText role, so the link colour is copied into that role.
  colours.setColor(QPalette::WindowText, colours.color(QPalette::Link));
  label_->setPalette(colours);
  layout->addWidget(heart_, 0, Qt::AlignVCenter);
  layout->addWidget(label_, 0, Qt::AlignVCenter);
  setToolTip(tooltip.value_or(SupportLink::tooltip()));
  setCursor(Qt::PointingHandCursor);
  // Lets the button take the focus by Tab as well as by click; without it keyPressEvent() would
  // get no keys.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label_->text());
  heart_->setTextFont(label_->font());
}

QString SupportButton::text() const { return label_->text(); }

void SupportButton::activate() {
  Q_EMIT clicked();
  (void)platform::openURL(SupportLink::url());
}

void SupportButton::mousePressEvent(QMouseEvent* event) {
  // Only a left press arms the button. Pressing another button meanwhile disarms it, and so does
  // releasing outside, so dragging off cancels the click.
  pressed_ = event->button() == Qt::LeftButton;
  // An ignored press would go on to the parent, and the release would follow it there.
  event->accept();
}

void SupportButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = rect().contains(event->position().toPoint());
  if (pressed_ && event->button() == Qt::LeftButton && inside) {
    // Cleared before activate(), so a slot of clicked that runs its own event loop finds no press
    // pending.
    pressed_ = false;
    activate();
  }
  pressed_ = false;
  event->accept();
}

void SupportButton::keyPressEvent(QKeyEvent* event) {
  // Return is the main key and Enter the one on the keypad; Qt reports them separately.
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    activate();
    return;
  }
  // The base class ignores keys it has no use for, which lets the parent handle them.
  QWidget::keyPressEvent(event);
}

}  // namespace corvane
