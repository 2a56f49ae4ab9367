/*
 * Cleans the settings a node carries and turns a merged set into concrete values. normalized edits
 * a copy and makes each unusable field absent, so that the field inherits again. The
 * ResolvedSettings constructor then puts a built-in default where a value is still absent, leaving
 * only the user name and domain optional.
 */
#include "Core/Site.h"

namespace corvane {
namespace {

// Only spaces and tabs are trimmed: a line break typed into a field stays part of it.
std::optional<QString> trimmedSpacesAndTabs(const std::optional<QString>& text) {
  if (!text) {
    return std::nullopt;
  }
  qsizetype begin = 0;
  qsizetype end = text->size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(text->at(begin))) {
    ++begin;
  }
  while (end > begin && blank(text->at(end - 1))) {
    --end;
  }
  if (begin == end) {
    return std::nullopt;
  }
  return text->mid(begin, end - begin);
}

}  // namespace

InheritableSettings InheritableSettings::normalized() const {
  InheritableSettings copy = *this;
  copy.username = trimmedSpacesAndTabs(username);
  copy.domain = trimmedSpacesAndTabs(domain);
  if (port && (*port < 1 || *port > 65535)) {
    copy.port.reset();
  }
  if (fixedWidth && *fixedWidth < 320) {
    copy.fixedWidth.reset();
  }
  if (fixedHeight && *fixedHeight < 240) {
    copy.fixedHeight.reset();
  }
  // The password search tests for true alone, so false says no more than absent; folding the two
  // keeps equal settings comparing equal.
  if (storesPassword == false) {
    copy.storesPassword.reset();
  }
  return copy;
}

// With risk production and colour blue, color becomes red while rawColor stays blue. An absent
// port gives 5900 for vnc and 3389 otherwise.
ResolvedSettings::ResolvedSettings(const InheritableSettings& merged, SiteKind kind)
    : risk(merged.risk.value_or(RiskLevel::development)),
      color(merged.risk == RiskLevel::production ? SiteColor::red : merged.color.value_or(SiteColor::gray)),
      rawColor(merged.color.value_or(SiteColor::gray)),
      icon(merged.icon.value_or(SiteIcon::monitor)),
      username(merged.username),
      domain(merged.domain),
      port(merged.port.value_or(kind == SiteKind::vnc ? 5900 : 3389)),
      sizing(merged.sizing.value_or(DesktopSizing::fitWindow)),
      fixedWidth(merged.fixedWidth.value_or(1280)),
      fixedHeight(merged.fixedHeight.value_or(800)),
      colorDepth(merged.colorDepth.value_or(ColorDepth::bpp32)),
      sharesClipboard(merged.sharesClipboard.value_or(true)),
      viewOnly(merged.viewOnly.value_or(false)),
      scalesCursor(merged.scalesCursor.value_or(true)) {}

}  // namespace corvane
