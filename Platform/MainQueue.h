#pragma once

#include <functional>

namespace corvane::platform {

// Runs fn later on the Qt main thread's event loop (from any thread, including the main thread).
void postToMain(std::function<void()> fn);
// True on the thread that runs the application's event loop.
bool isMainThread();

}  // namespace corvane::platform
