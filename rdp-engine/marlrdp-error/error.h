// The engine's structured error: a kind, where it was made, and an optional cause.
//
// The codecs (marlrdp-core), the PDUs, NTLM, the connector and the session return
// `Result<T, Error<Kind>>` (marlrdp-error/result.h: a std::expected<T, E> that cannot be dropped
// silently). The bulk compressors and most pixel codecs (RLE, planar, SRL, RLGR, ZGFX, progressive,
// pointers) return the same Result with a plain value of their own instead (BulkError, RleError,
// SrlError, ...: no context or source record), which the layer calling them wraps into its Error.
// The kind (held inline) says what went wrong; one separately allocated record says where
// (a context text and the source position of the code that made the error) and, optionally,
// why further down (an owned source error implementing `Source`).
//
//   using MyError = marlrdp_error::Error<MyKind>;   // MyKind: copyable, `std::string to_string() const`
//   MyError e("marlrdp_foo::Bar::read", MyKind{...});          // records the caller's position
//   e.with_source(other_error);                                 // one slot: replaces an earlier source
//   e.to_string()           -> "[marlrdp_foo::Bar::read] <kind text>"            (never the source)
//   e.to_string_detailed()  -> "[marlrdp_foo::Bar::read @ file.cpp:42] <kind text>"
//   e.source()              -> the cause: the kind's own wrapped error first (a kind may define
//                              `const Source* cause() const`), else the attached source
//
// Errors are copyable (the record and its source are cloned). A moved-from error is empty:
// its context is "" and it has no source.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace marlrdp_error {

// Anything that can be the cause of an error: it can be shown, asked for its own cause, and copied.
class Source {
public:
    virtual ~Source() = default;
    virtual std::string to_string() const = 0;
    virtual const Source* source() const { return nullptr; }
    virtual std::unique_ptr<Source> clone_source() const = 0;
    // The debugging form; by default the quoted text.
    virtual std::string debug_text() const;

protected:
    Source() = default;
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
    Source(Source&&) = default;
    Source& operator=(Source&&) = default;
};

// A plain text cause (an I/O failure, a failed integer conversion, a foreign library's message...).
class MessageSource final : public Source {
public:
    explicit MessageSource(std::string message, std::unique_ptr<Source> cause = nullptr);
    MessageSource(const MessageSource& other);
    MessageSource& operator=(const MessageSource& other);
    MessageSource(MessageSource&&) noexcept = default;
    MessageSource& operator=(MessageSource&&) noexcept = default;
    ~MessageSource() override = default;

    std::string to_string() const override { return message_; }
    const Source* source() const override { return cause_.get(); }
    std::unique_ptr<Source> clone_source() const override;

private:
    std::string message_;
    std::unique_ptr<Source> cause_;
};

// What a kind must offer. A kind may also define `const Source* cause() const` when it wraps an error.
template <typename K>
concept ErrorKind = std::copy_constructible<K> && requires(const K& k) {
    { k.to_string() } -> std::convertible_to<std::string>;
};

namespace detail {
template <typename K>
concept KindWithCause = requires(const K& k) {
    { k.cause() } -> std::convertible_to<const Source*>;
};
template <typename K>
concept KindWithDebug = requires(const K& k) {
    { k.debug_string() } -> std::convertible_to<std::string>;
};
std::string location_text(const std::source_location& loc);
std::string debug_quoted(std::string_view text);
}  // namespace detail

template <ErrorKind Kind>
class Error final : public Source {
public:
    using kind_type = Kind;

    Error(std::string_view context, Kind kind, std::source_location location = std::source_location::current())
        : kind_(std::move(kind)), meta_(std::make_unique<Meta>(Meta{std::string(context), location, nullptr})) {}

    Error(const Error& other) : Source(other), kind_(other.kind_), meta_(other.clone_meta()) {}
    Error& operator=(const Error& other) {
        if (this != &other) {
            kind_ = other.kind_;
            meta_ = other.clone_meta();
        }
        return *this;
    }
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;
    ~Error() override = default;

    const Kind& kind() const { return kind_; }
    Kind& kind() { return kind_; }
    std::string_view context() const { return meta_ ? std::string_view(meta_->context) : std::string_view(); }
    std::source_location location() const { return meta_ ? meta_->location : std::source_location(); }

    // Attaches a source, replacing any source attached earlier.
    template <typename S>
        requires std::derived_from<std::remove_cvref_t<S>, Source>
    Error& with_source(S&& source) & {
        set_source(std::make_unique<std::remove_cvref_t<S>>(std::forward<S>(source)));
        return *this;
    }
    template <typename S>
        requires std::derived_from<std::remove_cvref_t<S>, Source>
    Error&& with_source(S&& source) && {
        set_source(std::make_unique<std::remove_cvref_t<S>>(std::forward<S>(source)));
        return std::move(*this);
    }
    Error& with_source(std::unique_ptr<Source> source) & {
        set_source(std::move(source));
        return *this;
    }
    Error&& with_source(std::unique_ptr<Source> source) && {
        set_source(std::move(source));
        return std::move(*this);
    }

    // The attached source only (ignores a cause wrapped by the kind).
    const Source* attached_source() const { return meta_ ? meta_->source.get() : nullptr; }

    // The cause: the kind's wrapped error if it has one, otherwise the attached source.
    const Source* source() const override {
        if constexpr (detail::KindWithCause<Kind>) {
            if (const Source* c = kind_.cause()) return c;
        }
        return attached_source();
    }

    // "[{context}] {kind}"
    std::string to_string() const override {
        std::string out = "[";
        out += context();
        out += "] ";
        out += kind_.to_string();
        return out;
    }

    // "[{context} @ {file}:{line}] {kind}"
    std::string to_string_detailed() const {
        std::string out = "[";
        out += context();
        out += " @ ";
        out += detail::location_text(location());
        out += "] ";
        out += kind_.to_string();
        return out;
    }

    // Error { context: "...", kind: ..., source: ... }
    std::string debug_string() const {
        std::string out = "Error { context: ";
        out += detail::debug_quoted(context());
        out += ", kind: ";
        if constexpr (detail::KindWithDebug<Kind>) {
            out += kind_.debug_string();
        } else {
            out += kind_.to_string();
        }
        out += ", source: ";
        if (const Source* s = attached_source()) {
            out += "Some(";
            out += s->debug_text();
            out += ")";
        } else {
            out += "None";
        }
        out += " }";
        return out;
    }

    std::unique_ptr<Source> clone_source() const override { return std::make_unique<Error>(*this); }
    std::string debug_text() const override { return debug_string(); }

    friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }

private:
    struct Meta {
        std::string context;
        std::source_location location;
        std::unique_ptr<Source> source;
    };

    void set_source(std::unique_ptr<Source> source) {
        if (!meta_) meta_ = std::make_unique<Meta>(Meta{std::string(), std::source_location(), nullptr});
        meta_->source = std::move(source);
    }
    std::unique_ptr<Meta> clone_meta() const {
        if (!meta_) return nullptr;
        return std::make_unique<Meta>(
            Meta{meta_->context, meta_->location, meta_->source ? meta_->source->clone_source() : nullptr});
    }

    Kind kind_;
    std::unique_ptr<Meta> meta_;
};

// Free form of `Error::with_source`, for call chains on temporaries.
template <ErrorKind Kind, typename S>
Error<Kind> with_source(Error<Kind> error, S&& source) {
    error.with_source(std::forward<S>(source));
    return error;
}

// Walks the chain of causes and joins every text, outermost first, with ", caused by: ".
std::string report_chain(const Source& error);

}  // namespace marlrdp_error
