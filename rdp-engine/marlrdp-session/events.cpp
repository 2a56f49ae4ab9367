/*
 * Keeps the process-wide diagnostic sink in one atomic function pointer, so one thread may emit
 * while another swaps it.
 */
#include "marlrdp-session/events.h"

namespace marlrdp_session::events {

namespace {
std::atomic<Sink> g_sink{nullptr};
}

void set_sink(Sink s) { g_sink.store(s, std::memory_order_release); }
Sink sink() { return g_sink.load(std::memory_order_acquire); }
void emit(Level level, const std::string& text) {
    // The pointer is loaded once into `s`, so removing the sink between the test and the call
    // cannot cause a null call.
    if (Sink s = sink()) s(level, text);
}

}  // namespace marlrdp_session::events
