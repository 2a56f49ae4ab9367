/*
 * Holds the non-template half of the error types: the text cause with its deep copies, and the
 * helpers that format locations, quoted text and whole cause chains. Each cause owns the next one
 * through a unique_ptr, so copying goes through the virtual clone_source, which recurses until a
 * cause has none.
 */
#include "marlrdp-error/error.h"

namespace marlrdp_error {

MessageSource::MessageSource(std::string message, std::unique_ptr<Source> cause)
    : message_(std::move(message)), cause_(std::move(cause)) {}

MessageSource::MessageSource(const MessageSource& other)
    : Source(other), message_(other.message_), cause_(other.cause_ ? other.cause_->clone_source() : nullptr) {}

MessageSource& MessageSource::operator=(const MessageSource& other) {
    // Without this test a self-assignment would replace the cause by a clone of itself for
    // nothing.
    if (this != &other) {
        message_ = other.message_;
        cause_ = other.cause_ ? other.cause_->clone_source() : nullptr;
    }
    return *this;
}

std::unique_ptr<Source> MessageSource::clone_source() const { return std::make_unique<MessageSource>(*this); }

std::string Source::debug_text() const { return detail::debug_quoted(to_string()); }

namespace detail {

std::string location_text(const std::source_location& loc) {
    std::string out = loc.file_name() ? loc.file_name() : "";
    out += ':';
    out += std::to_string(loc.line());
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Only quotes and backslashes are escaped: a"b becomes "a\"b", while a newline passes
        // through unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace detail

std::string report_chain(const Source& error) {
    std::string out = error.to_string();
    for (const Source* s = error.source(); s != nullptr; s = s->source()) {
        out += ", caused by: ";
        out += s->to_string();
    }
    return out;
}

}  // namespace marlrdp_error
