// Structured events of the clipboard channel (what the processor noticed, at a level).
//
// Nothing is formatted unless a sink is installed:
//
//   marlrdp_cliprdr::events::set_sink([](const Event& e) { ... });
//   CLIPRDR_EVENT(Level::Warn, "Too many outgoing locks", {"count", std::to_string(n)});
//
// The sink is process-wide and called on the thread that runs the processor. Events never carry
// clipboard contents, only sizes, ids and (sanitised or rejected) file names.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlrdp_cliprdr::events {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
    std::string_view key;
    std::string value;
};

struct Event {
    Level level = Level::Debug;
    std::string_view message;  // static text
    std::vector<Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs (or, with an empty function, removes) the sink.
void set_sink(Sink sink);
bool enabled();
void emit(Level level, std::string_view message, std::initializer_list<Field> fields);

std::string_view to_string(Level level);

}  // namespace marlrdp_cliprdr::events

#define CLIPRDR_EVENT(level, message, ...)                                                                            \
    do {                                                                                                              \
        if (::marlrdp_cliprdr::events::enabled()) ::marlrdp_cliprdr::events::emit((level), (message), {__VA_ARGS__}); \
    } while (0)
