#include "Desktop/PasswordLookup.h"

#include <utility>

namespace corvane {
namespace {

PasswordLookup& slot() {
  static PasswordLookup lookup;
  return lookup;
}

}  // namespace

void installPasswordLookup(PasswordLookup lookup) { slot() = std::move(lookup); }

std::optional<QString> lookUpPassword(const QUuid& id) {
  const PasswordLookup& lookup = slot();
  if (!lookup) return std::nullopt;
  return lookup(id);
}

}  // namespace corvane
