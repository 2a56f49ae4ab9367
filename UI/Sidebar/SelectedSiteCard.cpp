/*
 * Fills a small card with one site's name, risk, target, tags and password source, and lets the
 * user connect to it or open its settings. setSite copies the site, asks the store for its
 * resolved settings and password source, and pushes the results into the child widgets. Nothing
 * here watches the store or the session list, so setSite has to be called again when either
 * changes. Font scale changes arrive through Typography and go to applyFonts.
 */
#include "UI/Sidebar/SelectedSiteCard.h"

#include "Platform/Localization.h"
#include "UI/AppState.h"
#include "UI/Sidebar/SidebarRows.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

ElidedText::ElidedText(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
  // The Ignored width lets a layout squeeze the label below its full text; the elision when
  // painting absorbs the difference.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedText::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  updateGeometry();
  update();
}

// Without a colour, the palette's primary colour is looked up at each paint.
void ElidedText::setColour(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

QString ElidedText::shownText() const { return QFontMetricsF(font()).elidedText(text_, mode_, width()); }

QSize ElidedText::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Rounded up so that no fraction is cut off: a text 41.2 wide asks for 42.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The size hint is measured with the font, so the layout has to ask again.
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
  }
}

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_.value_or(ViewColors::primary(palette())));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

SelectedSiteCard::SelectedSiteCard(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("selectedSiteCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(5);

  auto* header = new QHBoxLayout;
  header->setSpacing(5);
  mark_ = new RiskMark(this);
  name_ = new ElidedText(Qt::ElideRight, this);
  risk_ = new ElidedText(Qt::ElideNone, this);
  // This label cannot elide, so it must not be squeezed; applyFonts and setSite set its width from
  // its text.
  risk_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  header->addWidget(mark_);
  header->addWidget(name_, 1);
  header->addSpacing(4);
  header->addWidget(risk_);
  column->addLayout(header);

  target_ = new ElidedText(Qt::ElideMiddle, this);
  tags_ = new ElidedText(Qt::ElideMiddle, this);
  column->addWidget(target_);
  column->addWidget(tags_);

  auto* authRow = new QHBoxLayout;
  authRow->setSpacing(4);
  lock_ = new SymbolView(QStringLiteral("lock.open"), 9, QFont::Normal, this);
  auth_ = new ElidedText(Qt::ElideMiddle, this);
  authRow->addWidget(lock_);
  authRow->addWidget(auth_, 1);
  column->addLayout(authRow);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->setContentsMargins(0, 2, 0, 0);
  connect_ = new QPushButton(this);
  settings_ = new QPushButton(platform::tr("설정…"), this);
  buttons->addWidget(connect_);
  buttons->addWidget(settings_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  connect(connect_, &QPushButton::clicked, this, &SelectedSiteCard::connectSite);
  connect(settings_, &QPushButton::clicked, this, &SelectedSiteCard::openSettings);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &SelectedSiteCard::applyFonts);
  // Runs last because it touches labels and buttons that must exist by now.
  applyFonts();
}

void SelectedSiteCard::applyFonts() {
  const Typography& type = Typography::shared();
  name_->setFont(type.font(13, QFont::DemiBold));
  risk_->setFont(type.font(9, QFont::Bold));
  for (ElidedText* detail : {target_, tags_}) {
    detail->setFont(type.monospacedFont(10));
  }
  auth_->setFont(type.font(10));
  for (QPushButton* button : {connect_, settings_}) {
    button->setFont(type.font(10));
  }
  // Measured after the new font is set, or the width would belong to the old one.
  risk_->setFixedWidth(risk_->sizeHint().width());
}

bool SelectedSiteCard::isOpen() const {
  if (!site_) {
    return false;
  }
  const auto& sessions = state_.sessions().sessions();
  return std::any_of(sessions.begin(), sessions.end(),
                     [this](const std::shared_ptr<Session>& session) { return session->site().id == site_->id; });
}

// The domain appears only together with a user name. RDP with domain CORP, user alice, host srv
// and port 3390 gives "RDP CORP\alice@srv:3390"; with port 3389 the suffix goes.
QString SelectedSiteCard::targetText(const Site& site, const ResolvedSettings& settings) {
  const SiteKind kind = site.effectiveKind();
  QString text = title(kind) + QLatin1Char(' ');
  if (settings.username) {
    if (settings.domain) {
      text += *settings.domain + QLatin1Char('\\');
    }
    text += *settings.username + QLatin1Char('@');
  }
  text += site.host.isEmpty() ? platform::tr("주소 없음") : site.host;
  // The default follows the effective kind, so VNC hides 5900 but shows 3389.
  const int64_t defaultPort = kind == SiteKind::vnc ? 5900 : 3389;
  if (settings.port != defaultPort) {
    text += QLatin1Char(':') + QString::number(settings.port);
  }
  return text;
}

QString SelectedSiteCard::authDescription(const std::optional<SiteStore::PasswordSource>& source) {
  if (!source) {
    return platform::tr("패스워드 · 연결할 때 묻습니다");
  }
  if (source->isSelf) {
    return platform::tr("패스워드 · 이 서버");
  }
  return platform::tr("패스워드 · %1", source->name);
}

void SelectedSiteCard::setSite(const Site& site) {
  // Stored first, because isOpen at the end compares against site_.
  site_ = site;
  const SiteStore& store = state_.store();
  const ResolvedSettings settings = store.resolved(site);
  const QColor colour = ViewColors::site(settings.color);
  const QColor secondary = ViewColors::secondary(palette());

  mark_->setMark(settings.risk, settings.color);
  name_->setText(site.name);
  risk_->setText(title(settings.risk));
  risk_->setColour(colour);
  // Needs the new text in place: the fixed width would otherwise still fit the previous risk
  // title.
  risk_->setFixedWidth(risk_->sizeHint().width());

  target_->setText(targetText(site, settings));
  target_->setColour(secondary);
  QStringList tags;
  for (const QString& tag : site.tags) {
    tags.append(QLatin1Char('#') + tag);
  }
  tags_->setText(tags.join(QLatin1Char(' ')));
  tags_->setColour(secondary);
  // Hiding the empty line also removes its height and spacing from the column.
  tags_->setVisible(!site.tags.isEmpty());

  const std::optional<SiteStore::PasswordSource> source = store.passwordSource(site);
  lock_->setSymbol(source ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"));
  auth_->setText(authDescription(source));
  auth_->setColour(secondary);

  connect_->setText(isOpen() ? platform::tr("이 세션으로") : platform::tr("연결"));
}

void SelectedSiteCard::connectSite() {
  if (!site_) {
    return;
  }
  // A local copy stays intact even if site_ is replaced while the session opens. The settings are
  // resolved anew at the click instead of being kept from setSite.
  const Site site = *site_;
  const std::shared_ptr<Session> session = state_.sessions().open(site, state_.store().resolved(site), false, true);
  state_.setTransitionBanner(session->site().name);
}

void SelectedSiteCard::openSettings() {
  if (site_) {
    state_.setInspectorTarget(InspectorTarget::site(site_->id));
  }
}

}  // namespace corvane
