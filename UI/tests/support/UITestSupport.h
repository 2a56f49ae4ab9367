#pragma once

// The widget tests' application object (off screen), private folders for the catalogue and the user
// defaults, a scriptable engine, and an event-loop pump.

#include "Core/Session.h"
#include "Desktop/DesktopSurface.h"
#include "Desktop/tests/support/FakeSurface.h"
#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace corvane::testing {

// Runs every call already posted to the main event loop, and those they post in turn.
void pumpEvents();
// A private folder of this process (catalogue files and the like).
QString privateFolder();

// A session whose fake engine has connected with the given remote size.
std::shared_ptr<FakeSurface> connectSession(Session& session, FakeSurfaceFactory& factory, int width = 1280,
                                            int height = 800);

}  // namespace corvane::testing
