#pragma once

// The small enumerations that a remote-desktop configuration carries: the protocol, how the remote
// desktop size is chosen and the colour depth. They belong to the desktop-surface contract; the
// catalogue stores them in its file by their raw values.

#include "Platform/Localization.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace corvane {

// The protocol of a site, stored by its raw value. An absent kind counts as rdp.
enum class SiteKind { rdp, vnc };

inline constexpr std::array<SiteKind, 2> allSiteKinds{SiteKind::rdp, SiteKind::vnc};

inline QString rawValue(SiteKind kind) {
  switch (kind) {
    case SiteKind::rdp: return QStringLiteral("rdp");
    case SiteKind::vnc: return QStringLiteral("vnc");
  }
  return {};
}

inline std::optional<SiteKind> siteKindFromRawValue(QStringView raw) {
  for (const SiteKind kind : allSiteKinds) {
    if (raw == rawValue(kind)) {
      return kind;
    }
  }
  return std::nullopt;
}

inline QString title(SiteKind kind) {
  switch (kind) {
    case SiteKind::rdp: return platform::tr("RDP");
    case SiteKind::vnc: return platform::tr("VNC");
  }
  return {};
}

// How the remote desktop size is chosen, stored by its raw value.
enum class DesktopSizing { fitWindow, fixed };

inline constexpr std::array<DesktopSizing, 2> allDesktopSizings{DesktopSizing::fitWindow, DesktopSizing::fixed};

inline QString rawValue(DesktopSizing sizing) {
  switch (sizing) {
    case DesktopSizing::fitWindow: return QStringLiteral("fitWindow");
    case DesktopSizing::fixed: return QStringLiteral("fixed");
  }
  return {};
}

inline std::optional<DesktopSizing> desktopSizingFromRawValue(QStringView raw) {
  for (const DesktopSizing sizing : allDesktopSizings) {
    if (raw == rawValue(sizing)) {
      return sizing;
    }
  }
  return std::nullopt;
}

inline QString title(DesktopSizing sizing) {
  switch (sizing) {
    case DesktopSizing::fitWindow: return platform::tr("창에 맞춤");
    case DesktopSizing::fixed: return platform::tr("고정 해상도");
  }
  return {};
}

// The colour depth of the remote desktop, stored as the number of bits.
enum class ColorDepth { bpp16 = 16, bpp24 = 24, bpp32 = 32 };

inline constexpr std::array<ColorDepth, 3> allColorDepths{ColorDepth::bpp16, ColorDepth::bpp24, ColorDepth::bpp32};

inline constexpr int rawValue(ColorDepth depth) { return static_cast<int>(depth); }

inline constexpr std::optional<ColorDepth> colorDepthFromRawValue(long long raw) {
  for (const ColorDepth depth : allColorDepths) {
    if (raw == rawValue(depth)) {
      return depth;
    }
  }
  return std::nullopt;
}

inline QString title(ColorDepth depth) {
  switch (depth) {
    case ColorDepth::bpp16: return platform::tr("16비트 (빠름)");
    case ColorDepth::bpp24: return platform::tr("24비트");
    case ColorDepth::bpp32: return platform::tr("32비트 (최고 화질)");
  }
  return {};
}

}  // namespace corvane
