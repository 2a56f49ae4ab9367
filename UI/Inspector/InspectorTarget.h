#pragma once

#include "Core/Site.h"

#include <QString>
#include <QUuid>

namespace corvane {

// The node the inspector sheet edits: a site or a folder with its identifier. Two targets are the
// same node when their identity texts are equal.
struct InspectorTarget {
  enum class Kind { site, folder };

  Kind kind = Kind::site;
  QUuid id;

  static InspectorTarget site(const QUuid& id) { return {Kind::site, id}; }
  static InspectorTarget folder(const QUuid& id) { return {Kind::folder, id}; }

  // "site-" or "folder-" and the identifier's upper-case text.
  QString identity() const {
    return (kind == Kind::site ? QStringLiteral("site-") : QStringLiteral("folder-")) + uuidText(id);
  }
  bool isSameNode(const InspectorTarget& other) const { return identity() == other.identity(); }

  bool operator==(const InspectorTarget&) const = default;
};

// The item of the main window's sheet; a sheet for another node is a new sheet.
struct SheetKind {
  InspectorTarget inspector;
  QString identity() const { return QStringLiteral("inspector-") + inspector.identity(); }
};

}  // namespace corvane
