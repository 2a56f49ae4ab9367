// The error of the connection sequence: marlrdp_error::Error of ConnectorErrorKind.
//
//   return std::unexpected(general("connector sequence state is consumed (this is a bug)"));
//   return std::unexpected(reason("Initiation", "standard RDP security is not supported"));
//   return std::unexpected(decode(codec_error));            // "[decode error] decode error"
//   return std::unexpected(custom("write all", io_error));  // "[write all] custom error"
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "marlrdp-core/error.h"
#include "marlrdp-error/error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_connector {

// The server's RDP Negotiation Failure code (MS-RDPBCGR 2.2.1.2.2) with the connector's texts.
class NegotiationFailure final : public marlrdp_error::Source {
public:
    explicit NegotiationFailure(std::uint32_t code) : code_(code) {}
    std::uint32_t code() const { return code_; }
    std::string to_string() const override;
    std::string debug_string() const;
    std::unique_ptr<marlrdp_error::Source> clone_source() const override {
        return std::make_unique<NegotiationFailure>(*this);
    }
    bool operator==(const NegotiationFailure& o) const { return code_ == o.code_; }

private:
    std::uint32_t code_ = 0;
};

struct ConnectorErrorKind {
    enum class Case { Encode, Decode, Credssp, Reason, AccessDenied, General, Custom, Negotiation };

    Case kind = Case::General;
    // Encode, Decode and Credssp: the wrapped error (shared, never changed).
    std::shared_ptr<const marlrdp_error::Source> inner;
    // Reason: the text.
    std::string reason_text;
    // Negotiation: the failure.
    NegotiationFailure negotiation{0};

    static ConnectorErrorKind encode(marlrdp_core::EncodeError e);
    static ConnectorErrorKind decode(marlrdp_core::DecodeError e);
    static ConnectorErrorKind credssp(std::unique_ptr<marlrdp_error::Source> e);
    static ConnectorErrorKind reason(std::string text);
    static ConnectorErrorKind access_denied() { return {Case::AccessDenied, nullptr, {}, NegotiationFailure{0}}; }
    static ConnectorErrorKind general() { return {Case::General, nullptr, {}, NegotiationFailure{0}}; }
    static ConnectorErrorKind custom() { return {Case::Custom, nullptr, {}, NegotiationFailure{0}}; }
    static ConnectorErrorKind negotiation_failure(NegotiationFailure f) { return {Case::Negotiation, nullptr, {}, f}; }

    std::string to_string() const;
    std::string debug_string() const;
    const marlrdp_error::Source* cause() const;
};

using ConnectorError = marlrdp_error::Error<ConnectorErrorKind>;
template <typename T>
using ConnectorResult = marlrdp_error::Result<T, ConnectorError>;

// The short constructors every phase uses; each records the caller's position.
ConnectorError encode(marlrdp_core::EncodeError e, std::source_location loc = std::source_location::current());
ConnectorError decode(marlrdp_core::DecodeError e, std::source_location loc = std::source_location::current());
ConnectorError general(std::string_view context, std::source_location loc = std::source_location::current());
ConnectorError reason(std::string_view context, std::string text,
                      std::source_location loc = std::source_location::current());
template <typename S>
    requires std::derived_from<std::remove_cvref_t<S>, marlrdp_error::Source>
ConnectorError custom(std::string_view context, S&& source, std::source_location loc = std::source_location::current()) {
    ConnectorError e(context, ConnectorErrorKind::custom(), loc);
    e.with_source(std::forward<S>(source));
    return e;
}

// "[{context}] {kind}" with every cause after it, for logs and test messages.
std::string report(const ConnectorError& e);

}  // namespace marlrdp_connector
