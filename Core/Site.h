#pragma once

// The value types of the catalogue: sites, folders, the settings any node may set and that
// everything below a folder inherits, and the resolved settings of one node.

#include "Core/RiskLevel.h"
#include "Core/SiteColor.h"
#include "Core/SiteIcon.h"
#include "Core/SiteKinds.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace corvane {

// Settings of one node. An absent field inherits from the enclosing folder; at the top of the
// chain the built-in default of ResolvedSettings applies.
struct InheritableSettings {
  std::optional<SiteColor> color;
  std::optional<SiteIcon> icon;
  std::optional<RiskLevel> risk;
  std::optional<QString> username;
  std::optional<QString> domain;
  std::optional<int64_t> port;
  // True when this node itself has a password in the keychain; after cleaning true or absent.
  std::optional<bool> storesPassword;
  std::optional<DesktopSizing> sizing;
  std::optional<int64_t> fixedWidth;
  std::optional<int64_t> fixedHeight;
  std::optional<ColorDepth> colorDepth;
  std::optional<bool> sharesClipboard;
  std::optional<bool> viewOnly;
  std::optional<bool> scalesCursor;

  // A cleaned copy: trimmed user name and domain (empty becomes absent), ports outside 1...65535,
  // widths below 320 and heights below 240 dropped, storesPassword false dropped.
  InheritableSettings normalized() const;

  bool operator==(const InheritableSettings&) const = default;
};

// One remote machine. Hierarchy is carried by parentID alone (absent = top level).
struct Site {
  QUuid id = QUuid::createUuid();
  std::optional<QUuid> parentID;
  QString name;
  QString host;
  QStringList tags;
  InheritableSettings settings;
  int64_t order = 0;
  std::optional<SiteKind> kind;  // absent counts as rdp

  SiteKind effectiveKind() const { return kind.value_or(SiteKind::rdp); }

  bool operator==(const Site&) const = default;
};

// One folder of the catalogue.
struct SiteFolder {
  QUuid id = QUuid::createUuid();
  std::optional<QUuid> parentID;
  QString name;
  InheritableSettings settings;
  int64_t order = 0;
  bool isExpanded = true;

  bool operator==(const SiteFolder&) const = default;
};

// The effective settings of one node, resolved along its folder chain; never stored.
struct ResolvedSettings {
  RiskLevel risk = RiskLevel::development;
  SiteColor color = SiteColor::gray;     // the colour to show: red whenever the risk is production
  SiteColor rawColor = SiteColor::gray;  // the colour without the production rule
  SiteIcon icon = SiteIcon::monitor;
  std::optional<QString> username;
  std::optional<QString> domain;
  int64_t port = 3389;
  std::optional<QUuid> passwordSourceID;  // the node whose keychain password applies; absent = none
  DesktopSizing sizing = DesktopSizing::fitWindow;
  int64_t fixedWidth = 1280;
  int64_t fixedHeight = 800;
  ColorDepth colorDepth = ColorDepth::bpp32;
  bool sharesClipboard = true;
  bool viewOnly = false;
  bool scalesCursor = true;

  // The built-in defaults of an rdp node with nothing set.
  ResolvedSettings() = default;
  // From merged settings (each field the nearest value set along the chain) and the kind, with the
  // built-in defaults; passwordSourceID stays absent for the caller to fill.
  ResolvedSettings(const InheritableSettings& merged, SiteKind kind);

  bool operator==(const ResolvedSettings&) const = default;
};

// A node's UUID as the catalogue file and the keychain write it: 36 upper-case characters.
inline QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace corvane
