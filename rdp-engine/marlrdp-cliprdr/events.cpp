/*
 * Passes each event to one replaceable callback held in a function-local static, which is built on
 * first use and so exists even for callers running during static initialisation.
 */
#include "marlrdp-cliprdr/events.h"

namespace marlrdp_cliprdr::events {

namespace {
Sink& sink() {
    static Sink s;
    return s;
}
}  // namespace

void set_sink(Sink s) { sink() = std::move(s); }

bool enabled() { return static_cast<bool>(sink()); }

void emit(Level level, std::string_view message, std::initializer_list<Field> fields) {
    // Calling an empty std::function throws, so code that reaches emit without the macro's
    // enabled() check still needs this test.
    if (!sink()) return;
    sink()(Event{level, message, std::vector<Field>(fields)});
}

std::string_view to_string(Level level) {
    switch (level) {
        case Level::Error:
            return "error";
        case Level::Warn:
            return "warn";
        case Level::Info:
            return "info";
        case Level::Debug:
            return "debug";
        case Level::Trace:
            return "trace";
    }
    return "debug";
}

}  // namespace marlrdp_cliprdr::events
