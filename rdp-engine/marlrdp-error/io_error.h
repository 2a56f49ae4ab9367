// The engine's input/output error as a cause: a kind and a message (the message is its text).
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
    IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    IoErrorKind kind() const { return kind_; }
    std::string to_string() const override { return message_; }
    std::unique_ptr<Source> clone_source() const override { return std::make_unique<IoError>(*this); }

private:
    IoErrorKind kind_;
    std::string message_;
};

}  // namespace marlrdp_error
