/*
 * Turns an error chain into a sentence for the user, followed by the engine's own text in
 * parentheses. cause_of walks the chain from the outermost error inward and asks cause_at about
 * each link until one gives a cause. describe then hands that cause and the report of the whole
 * chain to with_cause. Nothing is kept between calls.
 */
#include "Native/rdp/failure_cause.h"

#include "marlrdp-connector/connector_error.h"
#include "marlrdp-core/error.h"
#include "marlrdp-error/io_error.h"
#include "marlrdp-ntlm/security_error.h"
#include "marlrdp-pdu/pdu_error.h"
#include "marlrdp-session/session_error.h"

namespace corvane_rdp {

namespace {

using marlrdp_error::IoError;
using marlrdp_error::IoErrorKind;

// The cause one error of a chain tells by itself; none lets the walk go on to its own cause.
Cause cause_at(const marlrdp_error::Source& error, bool after_credentials) {
  // The casts test the dynamic type, and the first branch that fits settles the link: a kind that
  // says too little returns none at once, without trying the later casts, and cause_of moves on to
  // the link's source.
  if (const auto* io = dynamic_cast<const IoError*>(&error)) {
    switch (io->kind()) {
      case IoErrorKind::UnexpectedEof:
      // One closed connection reads two ways: UnexpectedEof is credentials_refused when
      // after_credentials is true and server_closed when it is false. A flag left true after the
      // server has answered would blame the password for a plain disconnect.
      case IoErrorKind::ConnectionReset: return after_credentials ? Cause::credentials_refused : Cause::server_closed;
      case IoErrorKind::TimedOut: return Cause::timed_out;
      case IoErrorKind::InvalidData: return Cause::unreadable;
      default: return Cause::none;
    }
  }
  if (const auto* connector = dynamic_cast<const marlrdp_connector::ConnectorError*>(&error)) {
    using Case = marlrdp_connector::ConnectorErrorKind::Case;
    switch (connector->kind().kind) {
      case Case::Decode: return Cause::unreadable;
      case Case::AccessDenied: return Cause::access_denied;
      default: return Cause::none;
    }
  }
  if (const auto* session = dynamic_cast<const marlrdp_session::SessionError*>(&error)) {
    using Case = marlrdp_session::SessionErrorKind::Case;
    switch (session->kind().kind) {
      case Case::Pdu:
      case Case::Decode:
      case Case::BulkDecompression:
      case Case::InvalidBitmapSourceLength:
      case Case::Reason: return Cause::unreadable;
      default: return Cause::none;
    }
  }
  if (const auto* security = dynamic_cast<const marlrdp_ntlm::SecurityError*>(&error)) {
    using marlrdp_ntlm::SecurityStatus;
    switch (security->kind().status) {
      case SecurityStatus::LogonDenied: return Cause::credentials_refused;
      case SecurityStatus::InvalidToken: return Cause::unreadable;
      default: return Cause::none;
    }
  }
  // These two types mean unreadable data whatever their kind, so the kind is not looked at.
  if (dynamic_cast<const marlrdp_core::DecodeError*>(&error)) return Cause::unreadable;
  if (dynamic_cast<const marlrdp_pdu::PduError*>(&error)) return Cause::unreadable;
  return Cause::none;
}

}  // namespace

std::string_view cause_text(Cause cause) {
  switch (cause) {
    case Cause::none: return {};
    case Cause::server_closed: return "서버가 연결을 끊었습니다";
    case Cause::credentials_refused: return "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다";
    case Cause::access_denied: return "서버가 이 사용자의 접속을 거부했습니다";
    case Cause::timed_out: return "서버가 제때 응답하지 않았습니다";
    case Cause::unreadable: return "서버의 응답을 읽을 수 없습니다";
    case Cause::certificate_untrusted: return "서버 인증서를 신뢰할 수 없습니다";
    case Cause::cancelled: return "연결을 취소했습니다";
    case Cause::server_ended: return "서버가 세션을 끝냈습니다";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn about a new cause without a sentence.
  return {};
}

std::string with_cause(Cause cause, std::string_view detail) {
  const std::string_view sentence = cause_text(cause);
  if (sentence.empty()) return std::string(detail);
  std::string out(sentence);
  if (!detail.empty()) {
    out += " (";
    out += detail;
    out += ")";
  }
  return out;
}

Cause cause_of(const marlrdp_error::Source& error, bool after_credentials) {
  // The outermost telling link wins: a ConnectorError of kind Decode around a timed-out IoError
  // gives unreadable, and the time-out is never looked at.
  for (const marlrdp_error::Source* s = &error; s != nullptr; s = s->source()) {
    if (const Cause c = cause_at(*s, after_credentials); c != Cause::none) return c;
  }
  return Cause::none;
}

std::string describe(const marlrdp_error::Source& error, bool after_credentials) {
  return with_cause(cause_of(error, after_credentials), marlrdp_error::report_chain(error));
}

}  // namespace corvane_rdp
