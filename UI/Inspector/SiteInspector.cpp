/*
 * Builds and runs the sheet that edits one site or folder. Input goes into draft members of the
 * dialog; nearly every change then calls showDraft(), which rereads the stored settings layers and
 * brings the widgets up to date from the draft. An unset setting means "inherit": the value then
 * comes from the layers, or failing that from a built-in fallback. The store is left alone until
 * save(), which checks the draft, writes the node, then writes the password, and last clears the
 * inspector target in the app state. Widgets must exist before restyle() and showDraft() run,
 * because both use them without null checks.
 */
#include "UI/Inspector/SiteInspector.h"

#include "Core/PasswordVault.h"
#include "Platform/Localization.h"
#include "Platform/SecureWipe.h"
#include "UI/AppState.h"
#include "UI/Inspector/InheritedEditors.h"
#include "UI/Inspector/PasswordField.h"
#include "UI/Inspector/SettingsMetrics.h"
#include "UI/Sidebar/SelectedSiteCard.h"
#include "UI/Style/Symbols.h"
#include "UI/Style/Typography.h"
#include "UI/Style/ViewColors.h"
#include "UI/Style/WindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <variant>

namespace corvane {
namespace {

// The edited site or folder as the store has it now, with what the sheet reads and writes of both.
class EditedNode {
 public:
  // Absent once the node is gone from the store.
  static std::optional<EditedNode> fetch(const SiteStore& store, const InspectorTarget& target) {
    // The kind decides which lookup gets the id. A folder target whose id is not found falls
    // through to nullopt and is not tried as a site.
    if (target.kind == InspectorTarget::Kind::folder) {
      if (std::optional<SiteFolder> folder = store.folder(target.id)) {
        return EditedNode(std::move(*folder));
      }
    } else if (std::optional<Site> site = store.site(target.id)) {
      return EditedNode(std::move(*site));
    }
    return std::nullopt;
  }

  // The fields only a site has; null for a folder.
  Site* site() { return std::get_if<Site>(&node_); }
  // The explicit QString& return type matters: plain auto would return a copy, and save() assigns
  // the new name through this reference. Both variant types must have a `name` member for the
  // generic lambda to compile.
  QString& name() {
    return std::visit([](auto& node) -> QString& { return node.name; }, node_);
  }
  // Same pattern as name(): it must return a reference, since save() and commitPassword() change
  // the settings through it.
  InheritableSettings& settings() {
    return std::visit([](auto& node) -> InheritableSettings& { return node.settings; }, node_);
  }
  // The variant picks the store overload for a site or a folder, so callers need not know which
  // one they hold.
  QList<SiteStore::SettingsLayer> layers(const SiteStore& store) const {
    return std::visit([&store](const auto& node) { return store.layers(node); }, node_);
  }
  // Why a sibling of the same kind keeps the node from taking the name, as the footer says it.
  std::optional<QString> nameClash(const SiteStore& store, const QString& name) const {
    // Folders are checked against folders and sites against sites, so this check lets a folder and
    // a site in one place share a name.
    if (const auto* folder = std::get_if<SiteFolder>(&node_)) {
      if (store.isFolderNameTaken(name, folder->parentID, folder->id)) {
        return platform::tr("같은 자리에 %1 폴더가 이미 있습니다").arg(name);
      }
    } else if (const auto* site = std::get_if<Site>(&node_);
               site && store.isSiteNameTaken(name, site->parentID, site->id)) {
      return platform::tr("같은 폴더에 %1 서버가 이미 있습니다").arg(name);
    }
    return std::nullopt;
  }
  // The store's refusal, if any.
  std::optional<QString> writeTo(SiteStore& store) const {
    // Sends the whole node, so fields the sheet does not edit go back with the values fetch()
    // read. Callers should therefore write soon after fetching.
    return std::visit([&store](const auto& node) { return store.update(node); }, node_);
  }

 private:
  explicit EditedNode(std::variant<Site, SiteFolder> node) : node_(std::move(node)) {}

  // Held by value: changes made through name(), settings() or site() stay in this object until
  // writeTo() hands it to the store.
  std::variant<Site, SiteFolder> node_;
};

// Names lose surrounding white space of every kind but line breaks (which a field cannot hold).
QString trimName(const QString& text) {
  // QChar::isSpace() also accepts line breaks, so they are excluded one by one. A tab or a
  // no-break space is still trimmed, while a line break at an end stops the trimming there.
  const auto blank = [](QChar c) {
    return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x0B) && c != QChar(0x0C) &&
           c != QChar(0x85) && c != QChar(0x2028) && c != QChar(0x2029);
  };
  qsizetype begin = 0;
  qsizetype end = text.size();
  // Walks in from the left, then from the right. "  web 1\t" gives begin 2 and end 7, so "web 1"
  // remains with its inner space. For all-blank text begin reaches end, the second loop does
  // nothing and the result is empty.
  while (begin < end && blank(text.at(begin))) {
    ++begin;
  }
  while (end > begin && blank(text.at(end - 1))) {
    --end;
  }
  return text.mid(begin, end - begin);
}

// A plain HLine frame is drawn in the palette's WindowText colour, so lowering that colour's alpha
// to 15% is what makes the line faint.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette colours = line->palette();
  colours.setColor(QPalette::WindowText, ViewColors::withAlpha(colours.color(QPalette::WindowText), 0.15));
  line->setPalette(colours);
  return line;
}

// Starts from the widget's current palette, so its other colour roles stay as they are.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, colour);
  widget->setPalette(colours);
}

// Left margin that puts captions under the editors: the label width rounded up, plus the 8 pixels
// of spacing plainRow() leaves after the label. A label width of 90.4 gives 91 + 8 = 99.
int indent() { return static_cast<int>(std::ceil(SettingsMetrics::labelWidth())) + 8; }

// Text fields keep what the user is typing: a value is written into them only without focus.
void showText(QLineEdit* field, const QString& text) {
  // setText() moves the cursor to the end and drops the undo history, which would disturb someone
  // typing. The comparison spares an unfocused field the same when nothing has changed.
  if (!field->hasFocus() && field->text() != text) {
    field->setText(text);
  }
}

QString numberText(int64_t value) { return QString::number(value); }

}  // namespace

SiteInspector::SiteInspector(AppState& state, InspectorTarget target, QWidget* parent)
    : QDialog(parent), state_(state), target_(target) {
  setSizeGripEnabled(true);
  // The order counts. load() fills the draft that showDraft() displays, and build() creates the
  // widgets that restyle() and showDraft() use.
  load();
  build();
  restyle();
  showDraft();
  // Focus comes after showDraft(), because showText() does not write into a field that has focus.
  nameField_->setFocus(Qt::OtherFocusReason);
  const double scale = Typography::shared().scale();
  resize(static_cast<int>(std::ceil(SettingsMetrics::labelWidth() + 420 * scale)), 600);
  // The filter lets eventFilter() notice when the parent window is activated while the sheet is
  // open.
  if (parent != nullptr) {
    parent->installEventFilter(this);
  }
  // Store changes refresh the sheet while it is open, so inherited values and the breadcrumb stay
  // current. The draft is not reloaded, so unsaved edits survive.
  connect(&state_.store(), &SiteStore::sitesChanged, this, &SiteInspector::showDraft);
  connect(&state_.store(), &SiteStore::foldersChanged, this, &SiteInspector::showDraft);
  connect(&Typography::shared(), &Typography::scaleChanged, this, &SiteInspector::restyle);
}

SiteInspector::~SiteInspector() {
  // The typed password lives no longer than the sheet.
  platform::secureWipe(passwordDraft_);
}

void SiteInspector::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  activateWindow();
}

bool SiteInspector::eventFilter(QObject* watched, QEvent* event) {
  // When the parent window is activated while the sheet is showing, activation is handed back to
  // the sheet. The call is queued so that it runs after the current activation event has been
  // dealt with, and with `this` as context it is dropped if the sheet is destroyed first.
  if (event->type() == QEvent::WindowActivate && watched == parentWidget() && isVisible()) {
    QMetaObject::invokeMethod(
        this, [this] { activateWindow(); }, Qt::QueuedConnection);
  }
  // The event is passed on rather than swallowed, so the parent still handles its own activation.
  return QDialog::eventFilter(watched, event);
}

QList<SiteStore::SettingsLayer> SiteInspector::layers() const {
  // Reads the stored node, not the draft, on each call. If the node has gone the list is empty and
  // the breadcrumb goes blank.
  const std::optional<EditedNode> node = EditedNode::fetch(state_.store(), target_);
  return node ? node->layers(state_.store()) : QList<SiteStore::SettingsLayer>();
}

void SiteInspector::load() {
  std::optional<EditedNode> node = EditedNode::fetch(state_.store(), target_);
  // With no node the draft members keep their initial values, and the sheet still opens.
  if (!node) {
    return;
  }
  draft_ = node->settings();
  name_ = node->name();
  // Host, kind and tags exist only on sites; for a folder site() is null and these members stay
  // untouched.
  if (const Site* site = node->site()) {
    host_ = site->host;
    kind_ = site->effectiveKind();
    // Joined with single spaces, the same separator parseTags() splits on when saving.
    tagText_ = site->tags.join(QLatin1Char(' '));
  }
  // True only if the flag is set and true; both an unset and a false flag give false.
  acknowledged_ = draft_.storesPassword == true;
}

// Splits on spaces and strips '#' from both ends of each piece. "#ops  ##night# #" becomes "ops"
// and "night": the double space yields no empty piece, and the lone '#' is stripped to nothing and
// dropped. A '#' inside a word stays, as in "c#dev", and repeated tags are kept.
QStringList SiteInspector::parseTags(const QString& text) {
  QStringList tags;
  for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && piece.at(begin) == QLatin1Char('#')) {
      ++begin;
    }
    while (end > begin && piece.at(end - 1) == QLatin1Char('#')) {
      --end;
    }
    if (end > begin) {
      tags.append(piece.mid(begin, end - begin));
    }
  }
  return tags;
}

// --- Building ----------------------------------------------------------------------------------

void SiteInspector::build() {
  // Header and footer sit outside the scroll area, which alone has a vertical stretch factor. They
  // stay in view while the sections scroll, and extra height goes to the sections.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerLine = new QHBoxLayout(header);
  headerLine->setContentsMargins(16, 11, 16, 11);
  headerLine->setSpacing(8);
  headerSymbol_ = new SymbolView(QStringLiteral("pc"), 13, QFont::Normal, header);
  headerTitle_ = new QLabel(header);
  headerTitle_->setTextFormat(Qt::PlainText);
  // Eliding on the left keeps the end of the path readable, which is the part nearest the edited
  // node.
  breadcrumb_ = new ElidedText(Qt::ElideLeft, header);
  // Its whole width when there is room; cut at the head when the sheet is narrow.
  breadcrumb_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  headerLine->addWidget(headerSymbol_);
  headerLine->addWidget(headerTitle_);
  headerLine->addStretch(1);
  headerLine->addWidget(breadcrumb_, 0);
  column->addWidget(header);
  column->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  // The content follows the width of the viewport, so the horizontal scroll bar can be switched
  // off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(16, 16, 16, 16);
  sections->setSpacing(14);
  sections->addWidget(identitySection());
  sections->addWidget(divider(content));
  sections->addWidget(appearanceSection());
  sections->addWidget(divider(content));
  sections->addWidget(connectionSection());
  sections->addWidget(divider(content));
  sections->addWidget(displaySection());
  sections->addWidget(divider(content));
  sections->addWidget(behaviorSection());
  sections->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);
  column->addWidget(divider(this));

  auto* footer = new QWidget(this);
  auto* footerLine = new QHBoxLayout(footer);
  footerLine->setContentsMargins(12, 12, 12, 12);
  // Despite the member names, this box shows more than name clashes: save() also puts value errors
  // and refusals from the store here.
  conflictBox_ = new QWidget(footer);
  {
    auto* line = new QHBoxLayout(conflictBox_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    auto* mark = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10, QFont::Normal, conflictBox_);
    mark->setColour(ViewColors::site(SiteColor::amber));
    conflict_ = new QLabel(conflictBox_);
    conflict_->setObjectName(QStringLiteral("nameConflict"));
    conflict_->setTextFormat(Qt::PlainText);
    conflict_->setWordWrap(true);
    setTextColour(conflict_, ViewColors::site(SiteColor::amber));
    line->addWidget(mark, 0, Qt::AlignTop);
    line->addWidget(conflict_, 1);
  }
  footerLine->addWidget(conflictBox_, 1);
  // Only a site gets a delete button, so delete_ must not be used on a folder sheet.
  if (!isFolder()) {
    delete_ = new QPushButton(platform::tr("이 서버 지우기"), footer);
    // Push buttons in a QDialog are auto-default, so Return would press whichever one has focus.
    // Switching that off here and on the other two buttons leaves Return to Save.
    delete_->setAutoDefault(false);
    QPalette colours = delete_->palette();
    colours.setColor(QPalette::ButtonText, ViewColors::site(SiteColor::red));
    delete_->setPalette(colours);
    connect(delete_, &QPushButton::clicked, this, &SiteInspector::deleteSite);
    footerLine->addWidget(delete_);
  }
  footerLine->addStretch(0);
  cancel_ = new QPushButton(platform::tr("취소"), footer);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &SiteInspector::reject);
  save_ = new QPushButton(platform::tr("저장"), footer);
  save_->setAutoDefault(false);
  // Makes Return in a text field press Save.
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, &SiteInspector::save);
  footerLine->addWidget(cancel_);
  footerLine->addWidget(save_);
  column->addWidget(footer);
}

// The row is created without a parent, so the caller must put it in a layout, which then gives it
// one. It is also listed in plainRows_, from which shownRowTitles() reads the "rowTitle" property
// back.
QWidget* SiteInspector::plainRow(const QString& title, QWidget* content, Qt::Alignment alignment) {
  auto* row = new QWidget;
  row->setProperty("rowTitle", title);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(new SettingsLabel(title, row), 0, alignment);
  line->addWidget(content, 1, alignment);
  plainRows_.append(row);
  return row;
}

QLabel* SiteInspector::note(const QString& text, bool secondary) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("secondaryStyle", secondary);
  // Listed twice on purpose: restyle() goes through captions_ for font, colour and indent, while
  // shownNotes() reads the texts from notes_.
  captions_.append(label);
  notes_.append(label);
  return label;
}

QLabel* SiteInspector::sectionTitle(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  // Registered so that restyle() can set its font and colour, which are not set here.
  sectionTitles_.append(label);
  return label;
}

QWidget* SiteInspector::identitySection() {
  auto* section = new QWidget;
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);

  nameField_ = new QLineEdit(section);
  nameField_->setObjectName(QStringLiteral("nameField"));
  // textEdited fires for typing but not for setText(), so showDraft() can fill the field without
  // triggering this handler again. The host and tag fields rely on the same thing.
  connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    name_ = text;
    showDraft();
  });
  stack->addWidget(plainRow(platform::tr("이름"), nameField_));
  // A folder has just a name here. The kind, host and tag widgets are not created for it, which is
  // why showDraft() and restyle() test isFolder() before using them.
  if (isFolder()) {
    return section;
  }

  QStringList kinds;
  for (const SiteKind kind : allSiteKinds) {
    kinds.append(title(kind));
  }
  kindControl_ = new SegmentedControl(kinds, section);
  kindControl_->setFixedWidth(160);
  // The segment index is a position in allSiteKinds, while showDraft() selects the segment by
  // casting the enum to int. The two agree only while the list follows the enum values, counting
  // from 0.
  connect(kindControl_, &SegmentedControl::activated, this, [this](int index) {
    kind_ = allSiteKinds.at(static_cast<size_t>(index));
    showDraft();
  });
  // The stretch in this holder keeps the fixed-width control at the left instead of letting it
  // float in the row.
  auto* kindHolder = new QWidget(section);
  auto* kindLine = new QHBoxLayout(kindHolder);
  kindLine->setContentsMargins(0, 0, 0, 0);
  kindLine->addWidget(kindControl_);
  kindLine->addStretch(1);
  kindRow_ = plainRow(platform::tr("종류"), kindHolder);
  stack->addWidget(kindRow_);

  // Groups the row with its example line, so they sit 3 pixels apart while separate rows are 8
  // apart.
  hostBlock_ = new QWidget(section);
  {
    auto* block = new QVBoxLayout(hostBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    hostField_ = new QLineEdit(hostBlock_);
    hostField_->setObjectName(QStringLiteral("hostField"));
    connect(hostField_, &QLineEdit::textEdited, this, [this](const QString& text) {
      host_ = text;
      showDraft();
    });
    block->addWidget(plainRow(platform::tr("서버 주소"), hostField_));
    hostExample_ = new QLabel(hostBlock_);
    hostExample_->setTextFormat(Qt::PlainText);
    captions_.append(hostExample_);
    block->addWidget(hostExample_);
  }
  stack->addWidget(hostBlock_);

  tagBlock_ = new QWidget(section);
  {
    auto* block = new QVBoxLayout(tagBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    tagField_ = new QLineEdit(tagBlock_);
    tagField_->setObjectName(QStringLiteral("tagField"));
    connect(tagField_, &QLineEdit::textEdited, this, [this](const QString& text) {
      tagText_ = text;
      showDraft();
    });
    block->addWidget(plainRow(platform::tr("태그"), tagField_));
    tagExample_ = new QLabel(platform::tr("예) %1").arg(platform::tr("운영 회계 야간작업")), tagBlock_);
    tagExample_->setTextFormat(Qt::PlainText);
    captions_.append(tagExample_);
    block->addWidget(tagExample_);
  }
  stack->addWidget(tagBlock_);
  return section;
}

// Finds the value in force: the draft's own value first, then the inherited one, then the
// fallback. If the draft has no sizing but a layer says fixed, the result is fixed, whatever the
// fallback is.
template <typename T>
T SiteInspector::effective(std::optional<T> InheritableSettings::*field, const QList<SiteStore::SettingsLayer>& layers,
                           T fallback) const {
  if (const std::optional<T>& own = draft_.*field) {
    return *own;
  }
  if (const auto inherited = SiteStore::inherited(layers, field)) {
    return inherited->first;
  }
  return fallback;
}

// Wires an editor to one optional setting. The caller connects the editor's input to the draft;
// this adds the reset action and a refresher, which showDraft() runs to update the caption and the
// editor. The setting is passed as a member pointer, so one body serves every choice type.
template <typename T>
InheritedRow* SiteInspector::addChoiceRow(QVBoxLayout* into, const char* name, const QString& title, QWidget* editor,
                                          bool fillsRow, std::optional<T> InheritableSettings::*field,
                                          std::function<T()> fallback, std::function<QString(T)> describe,
                                          std::function<void(T)> showEffective) {
  auto* row = new InheritedRow(title, editor, fillsRow);
  // Resetting unsets the field instead of storing a default, so the row follows later changes to
  // what it inherits.
  connect(row, &InheritedRow::resetRequested, this, [this, field] {
    draft_.*field = std::nullopt;
    showDraft();
  });
  refreshers_.append(
      [this, row, field, fallback, describe, showEffective](const QList<SiteStore::SettingsLayer>& layers) {
        // Looked up even when the draft has its own value, because the caption is given both
        // facts.
        const auto inherited = SiteStore::inherited(layers, field);
        std::optional<InheritedSource> source;
        if (inherited) {
          source = InheritedSource{describe(inherited->first), inherited->second};
        }
        const T fallbackValue = fallback();
        row->present((draft_.*field).has_value(),
                     InheritedCaption::field((draft_.*field).has_value(), source, describe(fallbackValue)));
        // The editor shows the value in force, so with no override it displays the inherited or
        // fallback choice.
        showEffective(effective(field, layers, fallbackValue));
      });
  adopt(into, name, row);
  return row;
}

// Rows added here are the ones shownRowTitles() looks at besides the plain rows. The layout gives
// the row its parent.
void SiteInspector::adopt(QVBoxLayout* into, const char* name, InheritedRow* row) {
  row->setObjectName(QLatin1String(name));
  rows_.append(row);
  into->addWidget(row);
}

void SiteInspector::addSwitchRow(QVBoxLayout* into, const char* name, const QString& title,
                                 std::optional<bool> InheritableSettings::*field, bool fallback) {
  auto* toggle = new QCheckBox;
  toggle->setAccessibleName(title);
  // clicked fires for the user but not for setChecked(), which the refresher below calls. With
  // toggled, merely showing an inherited value would write it into the draft as an override. A
  // click stores an explicit true or false even if it equals the inherited value; only a reset
  // goes back to inheriting.
  connect(toggle, &QCheckBox::clicked, this, [this, field](bool on) {
    draft_.*field = on;
    showDraft();
  });
  addChoiceRow<bool>(
      into, name, title, toggle, false, field, [fallback] { return fallback; }, describeSwitch,
      [toggle](bool on) { toggle->setChecked(on); });
}

// Like addChoiceRow(), but for free text, where the row itself reports edits and owns the field.
InheritedRow* SiteInspector::addTextRow(QVBoxLayout* into, const char* name, const QString& title,
                                        std::optional<QString> InheritableSettings::*field, const QString& example) {
  auto* row = new InheritedTextRow(title, true);
  row->setExample(example);
  connect(row, &InheritedTextRow::edited, this, [this, field](const QString& text) {
    draft_.*field = textOverride(text);
    showDraft();
  });
  // Unsets the override and empties the field before refreshing, so text typed earlier is gone by
  // the time showDraft() runs.
  connect(row, &InheritedRow::resetRequested, this, [this, row, field] {
    draft_.*field = std::nullopt;
    row->field()->clear();
    showDraft();
  });
  refreshers_.append([this, row, field](const QList<SiteStore::SettingsLayer>& layers) {
    const auto inherited = SiteStore::inherited(layers, field);
    std::optional<InheritedSource> source;
    if (inherited) {
      source = InheritedSource{inherited->first, inherited->second};
    }
    const QString fallback;
    row->present((draft_.*field).has_value(), InheritedCaption::text((draft_.*field).has_value(), source, fallback));
    // Only the draft's own text is shown as the value. An inherited one is passed as the hint, so
    // it cannot be taken for something entered here.
    row->showValue(draft_.*field, InheritedCaption::hint(source, fallback));
  });
  adopt(into, name, row);
  return row;
}

InheritedRow* SiteInspector::addNumberRow(QVBoxLayout* into, const char* name, const QString& title,
                                          std::optional<int64_t> InheritableSettings::*field,
                                          std::function<int64_t()> fallback) {
  auto* row = new InheritedTextRow(title, true);
  connect(row, &InheritedTextRow::edited, this, [this, field](const QString& text) {
    // No range check while typing, since "3389" passes through 3, 33 and 338 on the way.
    // invalidValue() checks the limits on saving.
    draft_.*field = parseInteger(text);
    showDraft();
  });
  connect(row, &InheritedRow::resetRequested, this, [this, row, field] {
    draft_.*field = std::nullopt;
    row->field()->clear();
    showDraft();
  });
  refreshers_.append([this, row, field, fallback](const QList<SiteStore::SettingsLayer>& layers) {
    const auto inherited = SiteStore::inherited(layers, field);
    std::optional<InheritedSource> source;
    if (inherited) {
      source = InheritedSource{numberText(inherited->first), inherited->second};
    }
    // The fallback is a function called on each refresh, so it can depend on the draft: the port
    // hint changes as soon as another kind is chosen.
    const QString fallbackText = numberText(fallback());
    const std::optional<int64_t>& own = draft_.*field;
    row->present(own.has_value(), InheritedCaption::text(own.has_value(), source, fallbackText));
    row->showValue(own ? std::optional<QString>(numberText(*own)) : std::nullopt,
                   InheritedCaption::hint(source, fallbackText));
  });
  adopt(into, name, row);
  return row;
}

QWidget* SiteInspector::appearanceSection() {
  auto* section = new QWidget;
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(sectionTitle(platform::tr("표시")));

  QStringList risks;
  for (const RiskLevel risk : allRiskLevels) {
    risks.append(title(risk));
  }
  auto* riskControl = new SegmentedControl(risks);
  // The click index is looked up in allRiskLevels, while the refresher casts the enum to int. The
  // list must therefore follow the enum values from 0; the icon and sizing lists have the same
  // rule.
  connect(riskControl, &SegmentedControl::activated, this, [this](int index) {
    draft_.risk = allRiskLevels.at(static_cast<size_t>(index));
    showDraft();
  });
  addChoiceRow<RiskLevel>(
      stack, "riskRow", platform::tr("주의 등급"), riskControl, true, &InheritableSettings::risk,
      [] { return RiskLevel::development; }, [](RiskLevel risk) { return title(risk); },
      [riskControl](RiskLevel risk) { riskControl->setCurrent(static_cast<int>(risk)); });

  auto* iconPicker = new QComboBox;
  iconPicker->setFixedWidth(200);
  passWheelUnlessFocused(iconPicker);
  for (const SiteIcon icon : allSiteIcons) {
    iconPicker->addItem(Symbols::icon(symbolName(icon), 13, palette().color(QPalette::WindowText)), title(icon));
  }
  // activated reports only choices made by the user, not setCurrentIndex(), so showing an
  // inherited icon does not turn it into an override.
  connect(iconPicker, &QComboBox::activated, this, [this](int index) {
    draft_.icon = allSiteIcons.at(static_cast<size_t>(index));
    showDraft();
  });
  addChoiceRow<SiteIcon>(
      stack, "iconRow", platform::tr("아이콘"), iconPicker, false, &InheritableSettings::icon,
      [] { return SiteIcon::monitor; }, [](SiteIcon icon) { return title(icon); },
      [iconPicker](SiteIcon icon) { iconPicker->setCurrentIndex(static_cast<int>(icon)); });

  auto* swatches = new ColorSwatches;
  connect(swatches, &ColorSwatches::picked, this, [this](SiteColor colour) {
    draft_.color = colour;
    showDraft();
  });
  addChoiceRow<SiteColor>(
      stack, "colorRow", platform::tr("색상"), swatches, false, &InheritableSettings::color,
      [] { return SiteColor::gray; }, [](SiteColor colour) { return title(colour); },
      [swatches](SiteColor colour) { swatches->setCurrent(colour); });

  // Always built, but shown by showDraft() only when the risk level in force is production,
  // whether set here or inherited.
  productionNote_ = new QWidget(section);
  {
    auto* line = new QHBoxLayout(productionNote_);
    line->setContentsMargins(indent(), 0, 0, 0);
    line->setSpacing(5);
    auto* mark = new SymbolView(QStringLiteral("paintpalette.fill"), 10, QFont::Normal, productionNote_);
    productionText_ = new QLabel(
        platform::tr("운영은 이 색으로 칠하되 빨간 테두리로 표시됩니다 — 여러 운영 서버를 색으로 구분하세요."),
        productionNote_);
    productionText_->setTextFormat(Qt::PlainText);
    productionText_->setWordWrap(true);
    line->addWidget(mark, 0, Qt::AlignTop);
    line->addWidget(productionText_, 1);
  }
  stack->addWidget(productionNote_);
  return section;
}

QWidget* SiteInspector::connectionSection() {
  auto* section = new QWidget;
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(sectionTitle(platform::tr("연결 정보")));
  addTextRow(stack, "usernameRow", platform::tr("사용자"), &InheritableSettings::username,
             QStringLiteral("Administrator"));
  // Kept in a member because showDraft() hides this row for a VNC site.
  domainRow_ =
      addTextRow(stack, "domainRow", platform::tr("도메인"), &InheritableSettings::domain, QStringLiteral("CORP"));
  // Port shown when nothing sets one: 5900 for a VNC site, otherwise 3389, the usual RDP port. A
  // folder has no kind of its own, so it gets 3389.
  addNumberRow(stack, "portRow", platform::tr("포트"), &InheritableSettings::port,
               [this]() -> int64_t { return !isFolder() && kind_ == SiteKind::vnc ? 5900 : 3389; });

  // The field is given the addresses of four draft members, so it shares them with the sheet
  // instead of handing back a result. save() and commitPassword() later read the typed password
  // and the clear flag from them.
  password_ = new PasswordField(state_, target_, {&draft_, &passwordDraft_, &acknowledged_, &clearsPassword_});
  connect(password_, &PasswordField::changed, this, &SiteInspector::showDraft);
  passwordRow_ = plainRow(platform::tr("패스워드"), password_, Qt::AlignTop);
  stack->addWidget(passwordRow_);
  return section;
}

QWidget* SiteInspector::displaySection() {
  auto* section = new QWidget;
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(sectionTitle(platform::tr("화면")));

  QStringList sizings;
  for (const DesktopSizing sizing : allDesktopSizings) {
    sizings.append(title(sizing));
  }
  auto* sizingControl = new SegmentedControl(sizings);
  connect(sizingControl, &SegmentedControl::activated, this, [this](int index) {
    draft_.sizing = allDesktopSizings.at(static_cast<size_t>(index));
    showDraft();
  });
  addChoiceRow<DesktopSizing>(
      stack, "sizingRow", platform::tr("화면 크기"), sizingControl, true, &InheritableSettings::sizing,
      [] { return DesktopSizing::fitWindow; }, [](DesktopSizing sizing) { return title(sizing); },
      [sizingControl](DesktopSizing sizing) { sizingControl->setCurrent(static_cast<int>(sizing)); });
  // These two rows and the note after them take turns: showDraft() shows width and height for a
  // fixed size and the note for any other sizing.
  widthRow_ = addNumberRow(stack, "fixedWidthRow", platform::tr("가로"), &InheritableSettings::fixedWidth,
                           [] { return int64_t{1280}; });
  heightRow_ = addNumberRow(stack, "fixedHeightRow", platform::tr("세로"), &InheritableSettings::fixedHeight,
                            [] { return int64_t{800}; });
  fitNote_ = note(platform::tr("창 크기에 맞춰 원격 해상도를 정합니다. 창 크기를 바꾸면 원격 해상도도 따라 바뀝니다."));
  stack->addWidget(fitNote_);

  auto* depthPicker = new QComboBox;
  depthPicker->setFixedWidth(200);
  passWheelUnlessFocused(depthPicker);
  for (const ColorDepth depth : allColorDepths) {
    depthPicker->addItem(title(depth));
  }
  connect(depthPicker, &QComboBox::activated, this, [this](int index) {
    draft_.colorDepth = allColorDepths.at(static_cast<size_t>(index));
    showDraft();
  });
  colorDepthRow_ = addChoiceRow<ColorDepth>(
      stack, "colorDepthRow", platform::tr("색 심도"), depthPicker, false, &InheritableSettings::colorDepth,
      [] { return ColorDepth::bpp32; }, [](ColorDepth depth) { return title(depth); },
      [depthPicker](ColorDepth depth) {
        // Searches for the depth instead of casting it, so the ColorDepth values need not match
        // list positions. A depth that is not in the list leaves the picker unchanged.
        for (size_t index = 0; index < allColorDepths.size(); ++index) {
          if (allColorDepths.at(index) == depth) {
            depthPicker->setCurrentIndex(static_cast<int>(index));
          }
        }
      });
  return section;
}

QWidget* SiteInspector::behaviorSection() {
  auto* section = new QWidget;
  auto* stack = new QVBoxLayout(section);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(sectionTitle(platform::tr("동작")));
  // The last argument is the value used when neither the draft nor a layer sets one: clipboard
  // sharing and cursor scaling start on, view-only starts off.
  addSwitchRow(stack, "sharesClipboardRow", platform::tr("클립보드 공유"), &InheritableSettings::sharesClipboard, true);
  addSwitchRow(stack, "viewOnlyRow", platform::tr("보기 전용"), &InheritableSettings::viewOnly, false);
  stack->addWidget(
      note(platform::tr("보기 전용이면 마우스·키를 원격에 보내지 않습니다. 운영 화면을 모니터링 할 때 켜십시오.")));
  addSwitchRow(stack, "scalesCursorRow", platform::tr("원격 커서를 화면 배율에 맞춤"),
               &InheritableSettings::scalesCursor, true);
  stack->addWidget(
      note(platform::tr("원격 화면이 창에 맞춰 줄어든 만큼 커서도 함께 줄여 화면 안에 들어간 느낌을 냅니다. 끄면 "
                        "원격 커서를 원래 크기로 그립니다.")));
  return section;
}

// --- Showing -----------------------------------------------------------------------------------

QStringList SiteInspector::shownRowTitles() const {
  // In the order of the sheet: every titled row, plain or inherited, that is visible to the sheet.
  QList<QPair<int, QString>> shown;
  // Rows sit in different section widgets, so their own y values cannot be compared. Mapping to
  // the sheet gives them a common origin.
  const auto place = [this](const QWidget* widget) { return widget->mapTo(this, QPoint(0, 0)).y(); };
  for (const InheritedRow* candidate : rows_) {
    // isVisibleTo() tells whether the row would show if the sheet did, so the answer does not
    // depend on the sheet being on screen.
    if (candidate->isVisibleTo(this)) {
      shown.append({place(candidate), candidate->title()});
    }
  }
  for (const QWidget* candidate : plainRows_) {
    if (candidate->isVisibleTo(this)) {
      shown.append({place(candidate), candidate->property("rowTitle").toString()});
    }
  }
  // Merges both lists into top-to-bottom order: a plain row at y 40 comes before an inherited row
  // at y 120 although it was appended later. Rows at equal height keep the order in which they
  // were appended.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList titles;
  for (const auto& entry : shown) {
    titles.append(entry.second);
  }
  return titles;
}

QStringList SiteInspector::shownNotes() const {
  QStringList texts;
  // The production note is a widget of its own and not in notes_, so it is added separately and
  // comes first.
  if (productionNote_->isVisibleTo(this)) {
    texts.append(productionText_->text());
  }
  for (const QLabel* label : notes_) {
    if (label->isVisibleTo(this)) {
      texts.append(label->text());
    }
  }
  return texts;
}

void SiteInspector::showDraft() {
  // Fetched once and passed to all refreshers and the password field, so they work from the same
  // layers within one refresh.
  const QList<SiteStore::SettingsLayer> current = layers();
  // kind_ is not loaded for a folder, so isFolder() has to be tested first.
  const bool vncSite = !isFolder() && kind_ == SiteKind::vnc;

  // Header: the symbol and title follow the kind being edited; the breadcrumb the stored names.
  headerSymbol_->setSymbol(isFolder() ? QStringLiteral("folder.fill")
                                      : (vncSite ? QStringLiteral("display") : QStringLiteral("pc")));
  headerTitle_->setText(isFolder() ? platform::tr("폴더 설정")
                                   : (vncSite ? platform::tr("VNC 설정") : platform::tr("Windows(RDP) 설정")));
  setWindowTitle(headerTitle_->text());
  QStringList names;
  // Stored names, joined in the order the store returns the layers. A name still being typed does
  // not appear here until it is saved.
  for (const SiteStore::SettingsLayer& layer : current) {
    names.append(layer.name);
  }
  breadcrumb_->setText(names.join(QStringLiteral(" \u203A ")));

  showText(nameField_, name_);
  if (!isFolder()) {
    kindControl_->setCurrent(static_cast<int>(kind_));
    showText(hostField_, host_);
    const QString example =
        vncSite ? QStringLiteral("192.168.0.20") : QStringLiteral("desk-01.corp.example  또는  192.168.0.20");
    hostExample_->setText(platform::tr("예) %1").arg(example));
    showText(tagField_, tagText_);
  }

  // Runs the updates registered by the add...Row() helpers. A new inherited row needs no code here
  // unless its visibility depends on other values.
  for (const auto& refresher : refreshers_) {
    refresher(current);
  }

  // Rows that depend on the kind and on the values in force.
  domainRow_->setVisible(!vncSite);
  colorDepthRow_->setVisible(!vncSite);
  // Uses the sizing in force, so the width and height rows also appear when a fixed size is merely
  // inherited.
  const bool fixed = effective(&InheritableSettings::sizing, current, DesktopSizing::fitWindow) == DesktopSizing::fixed;
  widthRow_->setVisible(fixed);
  heightRow_->setVisible(fixed);
  fitNote_->setVisible(!fixed);
  productionNote_->setVisible(effective(&InheritableSettings::risk, current, RiskLevel::development) ==
                              RiskLevel::production);
  password_->refresh(current);

  // The message stays while the user edits, since the field handlers do not clear it; the next
  // save() starts by resetting it.
  conflictBox_->setVisible(nameConflict_.has_value());
  conflict_->setText(nameConflict_.value_or(QString()));
}

// Runs once at construction and again whenever the type scale changes. Fonts, indents and the
// minimum width are therefore set here, and a label added later must be registered in captions_ or
// sectionTitles_ to follow.
void SiteInspector::restyle() {
  const Typography& type = Typography::shared();
  headerTitle_->setFont(type.font(13, QFont::DemiBold));
  breadcrumb_->setFont(type.font(10));
  breadcrumb_->setColour(ViewColors::tertiary(palette()));
  nameField_->setFont(type.font(13));
  if (!isFolder()) {
    hostField_->setFont(type.monospacedFont(13));
    tagField_->setFont(type.font(13));
  }

  for (QLabel* title : sectionTitles_) {
    title->setFont(type.font(10, QFont::DemiBold));
    setTextColour(title, ViewColors::secondary(palette()));
  }
  for (QLabel* caption : captions_) {
    caption->setFont(type.font(10));
    setTextColour(caption, ViewColors::tertiary(palette()));
    caption->setContentsMargins(indent(), 0, 0, 0);
  }
  productionText_->setFont(type.font(10));
  setTextColour(productionText_, ViewColors::secondary(palette()));
  productionNote_->layout()->setContentsMargins(indent(), 0, 0, 0);

  conflict_->setFont(type.font(10));
  // Limits the message to two lines, so a long one cannot keep pushing the footer up. With a line
  // spacing of 13 the limit is 13 * 2 + 2 = 28 pixels.
  conflict_->setMaximumHeight(QFontMetrics(conflict_->font()).lineSpacing() * 2 + 2);

  // At scale 1 this is 70 pixels less than the width the constructor opens with (350 against 420
  // beside the labels), which leaves some room to shrink.
  const int minimumWidth = static_cast<int>(std::ceil(SettingsMetrics::labelWidth() + 350 * type.scale()));
  makeResizableSheet(this, minimumWidth, 420);
}

// --- Saving, deleting, cancelling --------------------------------------------------------------

std::optional<QString> SiteInspector::invalidValue(const QList<SiteStore::SettingsLayer>& layers) const {
  // Only the node's own port is checked; an unset one is inherited and passes. Both ends are
  // allowed: 1 and 65535 pass, 0 and 65536 are refused.
  if (draft_.port && (*draft_.port < 1 || *draft_.port > 65535)) {
    return platform::tr("포트는 1에서 65535 사이의 수여야 합니다");
  }
  // Width and height count only while they are shown; hidden ones are cleaned away on saving.
  if (effective(&InheritableSettings::sizing, layers, DesktopSizing::fitWindow) == DesktopSizing::fixed) {
    // Lower limits only, and only for values set on this node: 320 passes, 319 is refused, and an
    // unset width is skipped.
    if (draft_.fixedWidth && *draft_.fixedWidth < 320) {
      return platform::tr("가로는 320 이상이어야 합니다");
    }
    if (draft_.fixedHeight && *draft_.fixedHeight < 240) {
      return platform::tr("세로는 240 이상이어야 합니다");
    }
  }
  return std::nullopt;
}

// Checks first, then writes the store, then the password, then closes. Any failure before the
// store accepts the node ends in showDraft() with the sheet still open and the draft intact.
void SiteInspector::save() {
  nameConflict_.reset();
  SiteStore& store = state_.store();
  // Starts from the node as stored now rather than as it was when the sheet opened, so anything
  // the sheet does not edit keeps its current value.
  std::optional<EditedNode> node = EditedNode::fetch(store, target_);
  if (!node) {
    showDraft();
    return;
  }
  const QString trimmedName = trimName(name_);
  // trimName() leaves line breaks alone, but trimmed() removes them too, so a name made up only of
  // line breaks also counts as empty.
  if (trimmedName.trimmed().isEmpty()) {
    nameConflict_ = platform::tr("이름을 입력하십시오");
  } else {
    nameConflict_ = node->nameClash(store, trimmedName);
  }
  // The footer has room for one message, so values are checked only once the name is accepted.
  if (!nameConflict_) {
    nameConflict_ = invalidValue(layers());
  }
  if (nameConflict_) {
    showDraft();
    return;
  }

  // The node is stored with the flag the password commit is about to make true; the keychain is
  // written only once the store has taken the node, so a refusal leaves both as they were.
  const bool storedBefore = node->settings().storesPassword == true;
  // Works on a copy, so a refused write leaves draft_ exactly as the user had it.
  InheritableSettings settings = draft_;
  // Clearing wins over a typed password. commitPassword() tests in the same order, so the stored
  // flag and the vault agree.
  if (clearsPassword_) {
    settings.storesPassword.reset();
  } else if (!passwordDraft_.isEmpty()) {
    settings.storesPassword = true;
  }
  settings = settings.normalized();
  node->name() = trimmedName;
  node->settings() = settings;
  if (Site* site = node->site()) {
    site->host = trimSpacesAndTabs(host_);
    site->kind = kind_;
    site->tags = parseTags(tagText_);
  }
  // The typed password has not been wiped yet at this point, so the user can correct the problem
  // and save again without retyping it.
  if (const std::optional<QString> refusal = node->writeTo(store)) {
    nameConflict_ = refusal;
    showDraft();
    return;
  }
  // Must come before commitPassword(), which may still unset the password flag in draft_.
  draft_ = settings;
  commitPassword(storedBefore);
  // Wiped only after commitPassword() has used it.
  platform::secureWipe(passwordDraft_);
  // Kept last, because clearing the target is what closes the sheet.
  state_.setInspectorTarget(std::nullopt);
}

// Brings the vault in line with the node just stored. Clearing removes the entry, no typed
// password leaves it alone, and otherwise the new one is saved. storedBefore tells whether the
// node claimed a password before this save, which decides what a failed write means.
void SiteInspector::commitPassword(bool storedBefore) {
  if (clearsPassword_) {
    PasswordVault::remove(target_.id);
    return;
  }
  if (passwordDraft_.isEmpty()) {
    return;
  }
  if (PasswordVault::save(passwordDraft_, target_.id, PasswordVault::label(name_, isFolder()))) {
    return;
  }
  // Shown before the two failure cases part, so the user hears of it in both. The rest of the save
  // stands.
  state_.setTransitionBanner(platform::tr("키링에 저장하지 못했습니다"));
  // Two cases after a failed write: with an earlier password the flag is still right, and with
  // none it was set to true moments ago in save() and has to be undone below.
  if (storedBefore) {
    // The keychain kept the node's previous password, so the flag stays true.
    return;
  }
  // The node was stored claiming a password it does not have: rewrite the flag.
  draft_.storesPassword.reset();
  SiteStore& store = state_.store();
  // Fetched again so that only the flag changes in the node just written. If it has disappeared
  // meanwhile, there is nothing to correct.
  if (std::optional<EditedNode> node = EditedNode::fetch(store, target_)) {
    node->settings().storesPassword.reset();
    (void)node->writeTo(store);
  }
}

void SiteInspector::deleteSite() {
  // The target id of a folder must not reach removeSite(), which is for sites.
  if (isFolder()) {
    return;
  }
  (void)state_.store().removeSite(target_.id);
  // Closes the sheet in the same way as after a successful save.
  state_.setInspectorTarget(std::nullopt);
}

void SiteInspector::reject() {
  // Closing the sheet from the state (after saving, deleting or cancelling) comes back here; only a
  // sheet that the state still shows runs the cancel.
  if (state_.inspectorTarget() && state_.inspectorTarget()->isSameNode(target_)) {
    state_.cancelInspector();
  }
  QDialog::reject();
}

}  // namespace corvane
