/*
 * Defines the machine symbols and maps each one to its stored text, its display title and the name
 * of the system symbol drawn for it. Stored text is turned back into a symbol by comparing it with
 * the rawValue of every entry in allSiteIcons. A new symbol therefore needs an entry in the array
 * and in all three switches.
 */
#pragma once

#include "Platform/Localization.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace corvane {

// The kind-of-machine symbol of a site or folder, stored by its raw value.
enum class SiteIcon { monitor, laptop, tower, rack, virtualMachine, board, kiosk, network };

// siteIconFromRawValue searches this list alone, so an enumerator that is not in it cannot be read
// back.
inline constexpr std::array<SiteIcon, 8> allSiteIcons{SiteIcon::monitor, SiteIcon::laptop, SiteIcon::tower,
                                                      SiteIcon::rack,    SiteIcon::virtualMachine,
                                                      SiteIcon::board,   SiteIcon::kiosk, SiteIcon::network};

inline QString rawValue(SiteIcon icon) {
  switch (icon) {
    case SiteIcon::monitor: return QStringLiteral("monitor");
    case SiteIcon::laptop: return QStringLiteral("laptop");
    case SiteIcon::tower: return QStringLiteral("tower");
    case SiteIcon::rack: return QStringLiteral("rack");
    // The stored text is "virtual", not the enumerator's name; reading and writing both depend on
    // this spelling.
    case SiteIcon::virtualMachine: return QStringLiteral("virtual");
    case SiteIcon::board: return QStringLiteral("board");
    case SiteIcon::kiosk: return QStringLiteral("kiosk");
    case SiteIcon::network: return QStringLiteral("network");
  }
  return {};
}

// Unknown text gives an absent result instead of a fallback symbol, which leaves the caller to
// decide whether to reject it.
inline std::optional<SiteIcon> siteIconFromRawValue(QStringView raw) {
  for (const SiteIcon icon : allSiteIcons) {
    if (raw == rawValue(icon)) {
      return icon;
    }
  }
  return std::nullopt;
}

inline QString title(SiteIcon icon) {
  switch (icon) {
    case SiteIcon::monitor: return platform::tr("컴퓨터");
    case SiteIcon::laptop: return platform::tr("노트북");
    case SiteIcon::tower: return platform::tr("타워 서버");
    case SiteIcon::rack: return platform::tr("랙 서버");
    case SiteIcon::virtualMachine: return platform::tr("가상 머신");
    case SiteIcon::board: return platform::tr("개발 보드");
    case SiteIcon::kiosk: return platform::tr("키오스크");
    case SiteIcon::network: return platform::tr("네트워크 장비");
  }
  return {};
}

// The name of the system symbol drawn for the kind of machine.
inline QString symbolName(SiteIcon icon) {
  // Kept apart from rawValue, so a different drawing can be chosen without touching stored data.
  switch (icon) {
    case SiteIcon::monitor: return QStringLiteral("desktopcomputer");
    case SiteIcon::laptop: return QStringLiteral("laptopcomputer");
    case SiteIcon::tower: return QStringLiteral("macpro.gen3");
    case SiteIcon::rack: return QStringLiteral("xserve");
    case SiteIcon::virtualMachine: return QStringLiteral("square.stack.3d.up");
    case SiteIcon::board: return QStringLiteral("cpu");
    case SiteIcon::kiosk: return QStringLiteral("tv");
    case SiteIcon::network: return QStringLiteral("network");
  }
  return {};
}

}  // namespace corvane
