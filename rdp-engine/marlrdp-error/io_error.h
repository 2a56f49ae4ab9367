// The engine's input/output error as a cause: a kind and a message (the message is its text), and
// optionally what caused it further down (the decoding error of a frame that cannot be framed).
// Byte streams (marlrdp-blocking) and the CredSSP framing (marlrdp-connector) report it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "marlrdp-error/error.h"

namespace marlrdp_error {

enum class IoErrorKind {
    InvalidData,
    InvalidInput,
    UnexpectedEof,
    TimedOut,
    ConnectionRefused,
    ConnectionReset,
    Tls,
    Other,
};

class IoError final : public Source {
public:
    IoError(IoErrorKind kind, std::string message, std::unique_ptr<Source> cause = nullptr)
        : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}
    IoError(const IoError& other)
        : Source(other),
          kind_(other.kind_),
          message_(other.message_),
          cause_(other.cause_ ? other.cause_->clone_source() : nullptr) {}
    IoError& operator=(const IoError& other) {
        if (this != &other) {
            kind_ = other.kind_;
            message_ = other.message_;
            cause_ = other.cause_ ? other.cause_->clone_source() : nullptr;
        }
        return *this;
    }
    IoError(IoError&&) noexcept = default;
    IoError& operator=(IoError&&) noexcept = default;
    ~IoError() override = default;

    IoErrorKind kind() const { return kind_; }
    std::string to_string() const override { return message_; }
    const Source* source() const override { return cause_.get(); }
    std::unique_ptr<Source> clone_source() const override { return std::make_unique<IoError>(*this); }

private:
    IoErrorKind kind_;
    std::string message_;
    std::unique_ptr<Source> cause_;
};

}  // namespace marlrdp_error
