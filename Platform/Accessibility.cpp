#include "Platform/Accessibility.h"

#include <gio/gio.h>

namespace corvane::platform {

namespace {

std::optional<bool>& overrideValue() {
  static std::optional<bool> value;
  return value;
}

// The setting when its schema and key are installed; absent otherwise. GSettings aborts the process
// on an unknown schema, so the schema is looked up first.
std::optional<bool> animationsEnabled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return std::nullopt;
  }
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) {
    return std::nullopt;
  }
  std::optional<bool> result;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    result = g_settings_get_boolean(settings, "enable-animations") != FALSE;
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return result;
}

}  // namespace

bool reduceMotion() {
  if (overrideValue()) {
    return *overrideValue();
  }
  const std::optional<bool> enabled = animationsEnabled();
  return enabled.has_value() && !*enabled;
}

void setReduceMotionOverride(std::optional<bool> value) { overrideValue() = value; }

}  // namespace corvane::platform
