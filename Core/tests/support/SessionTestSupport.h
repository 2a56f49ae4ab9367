#pragma once

// The process-wide application object and an event-loop pump for the tests of sessions and the
// session manager; the scriptable engine they drive is the shared FakeSurface.

#include "Desktop/tests/support/FakeSurface.h"

#include <QCoreApplication>

namespace corvane::testing {

// Creates the application object once if none exists yet (posted calls need its event loop).
void ensureApplication();
// Runs every call already posted to the main event loop, and those they post in turn.
void pumpMainQueue();

}  // namespace corvane::testing
