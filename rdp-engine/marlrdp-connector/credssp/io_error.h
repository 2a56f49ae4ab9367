// The I/O-style cause of CredSSP framing failures: a kind and a message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "marlrdp-error/error.h"

namespace marlrdp_connector::credssp {

enum class IoErrorKind { InvalidData, UnexpectedEof, InvalidInput, Other };

class IoError final : public marlrdp_error::Source {
public:
    IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    IoErrorKind kind() const { return kind_; }
    std::string to_string() const override { return message_; }
    std::unique_ptr<marlrdp_error::Source> clone_source() const override { return std::make_unique<IoError>(*this); }

private:
    IoErrorKind kind_;
    std::string message_;
};

}  // namespace marlrdp_connector::credssp
