#pragma once

// How an engine finds the stored password of a configuration (DesktopSurfaceConfig::passwordSourceID)
// without knowing where passwords are kept. The application installs the lookup once at start-up
// (the keychain-backed password vault); the engines call lookUpPassword on their connection threads.

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace corvane {

// The password stored for a catalogue node, or absent when there is none or it cannot be read. May
// block (a keychain request) and is called from engine threads, never on the main thread.
using PasswordLookup = std::function<std::optional<QString>(const QUuid& id)>;

// Fills the process-wide slot. Called on the main thread before any session exists (like
// DesktopSurfaceRegistry::factory), so engine threads read it without a lock.
void installPasswordLookup(PasswordLookup lookup);

// The installed lookup's answer; absent while none is installed.
std::optional<QString> lookUpPassword(const QUuid& id);

}  // namespace corvane
