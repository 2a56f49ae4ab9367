// The errors of blocking byte streams: a kind and a message.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_blocking {

enum class IoErrorKind { UnexpectedEof, TimedOut, ConnectionRefused, ConnectionReset, Tls, Other };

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

// The error of a peer that closed the stream while a frame or its length was awaited.
inline IoError end_of_stream() { return IoError(IoErrorKind::UnexpectedEof, "not enough bytes"); }

template <typename T>
using IoResult = marlrdp_error::Result<T, IoError>;

}  // namespace marlrdp_blocking
