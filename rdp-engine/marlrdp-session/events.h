// Diagnostic events of the active session (skipped updates, ignored PDUs, protocol notes).
//
// Nothing is formatted unless a sink is installed: the text argument of MARLRDP_SESSION_EVENT is
// evaluated only then. Events never carry secrets.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace marlrdp_session::events {

enum class Level { Trace, Debug, Warn };

using Sink = void (*)(Level level, std::string_view text);

// Installs the process-wide sink (nullptr removes it).
void set_sink(Sink sink);
Sink sink();
void emit(Level level, const std::string& text);

}  // namespace marlrdp_session::events

#define MARLRDP_SESSION_EVENT(level, text_expr)                                                    \
    do {                                                                                           \
        if (::marlrdp_session::events::sink() != nullptr)                                          \
            ::marlrdp_session::events::emit(::marlrdp_session::events::Level::level, (text_expr)); \
    } while (0)
#define MARLRDP_WARN(text_expr) MARLRDP_SESSION_EVENT(Warn, text_expr)
#define MARLRDP_DEBUG(text_expr) MARLRDP_SESSION_EVENT(Debug, text_expr)
#define MARLRDP_TRACE(text_expr) MARLRDP_SESSION_EVENT(Trace, text_expr)
