// The cause put before an engine error's text, in words a person understands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Native/rdp/failure_cause.h"
#include "marlrdp-blocking/framed.h"
#include "marlrdp-blocking/io_error.h"
#include "marlrdp-connector/connector_error.h"
#include "marlrdp-connector/credssp/credssp.h"
#include "marlrdp-core/error.h"
#include "marlrdp-ntlm/security_error.h"
#include "marlrdp-session/session_error.h"

using namespace corvane_rdp;
using marlrdp_blocking::IoError;
using marlrdp_blocking::IoErrorKind;
using marlrdp_core::DecodeError;

namespace {

// Each row builds one engine error, passes it to describe() and compares the complete string. A
// recognised cause comes first with the engine's whole chain in parentheses after it; an error
// with no recognised cause is its chain alone, without parentheses.
TEST(FailureCause, EngineErrorsGetTheirCauseAndKeepTheirWholeChain) {
  struct Case {
    const char* name;
    // The rows come from different error classes, so clone_source() turns each into the common
    // Source base that one table can hold. Nothing is built until the loop calls the function.
    std::function<std::unique_ptr<marlrdp_error::Source>()> error;
    // The flag changes what a closed connection means: the same end of stream reads as a dropped
    // connection when false and as refused credentials when true. It does not override other
    // kinds: the time-out row and the general error row pass true and keep their own result.
    bool after_credentials;
    const char* text;
  };
  using marlrdp_connector::custom;
  const Case cases[] = {
      {"end of stream in the active loop", [] { return marlrdp_blocking::end_of_stream().clone_source(); }, false,
       "서버가 연결을 끊었습니다 (not enough bytes)"},
      {"server closed during the sequence",
       [] { return custom("read frame by hint", marlrdp_blocking::end_of_stream()).clone_source(); }, false,
       "서버가 연결을 끊었습니다 ([read frame by hint] custom error, caused by: not enough bytes)"},
      {"server closed right after the credentials",
       [] { return custom("read frame by hint", marlrdp_blocking::end_of_stream()).clone_source(); }, true,
       "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다 ([read frame by hint] custom error, caused by: not "
       "enough bytes)"},
      {"reset",
       [] {
         // A reset is a different kind from an end of stream, yet before the credentials both must
         // give the same cause.
         return custom("write all", IoError(IoErrorKind::ConnectionReset, "Connection reset by peer")).clone_source();
       },
       false, "서버가 연결을 끊었습니다 ([write all] custom error, caused by: Connection reset by peer)"},
      {"read time-out",
       [] { return custom("read frame by hint", IoError(IoErrorKind::TimedOut, "timed out")).clone_source(); }, true,
       "서버가 제때 응답하지 않았습니다 ([read frame by hint] custom error, caused by: timed out)"},
      {"a frame header that does not decode names its field",
       [] {
         // The decode error sits two levels down, under "frame header" and then the custom error.
         // The cause must still be the unreadable answer, and the field name and offset must
         // survive in the text.
         return custom("read frame by hint", marlrdp_blocking::decoding_error(marlrdp_core::invalid_field<DecodeError>(
                                                 "TpktHeader", "version", "unsupported", 0)))
             .clone_source();
       },
       false,
       "서버의 응답을 읽을 수 없습니다 ([read frame by hint] custom error, caused by: frame header, caused by: "
       "[TpktHeader] invalid `version` at offset 0: unsupported)"},
      {"a connection-sequence PDU that does not decode",
       [] {
         // The numbers are the received count, the expected count and the offset: 2, 8 and 5
         // become "at offset 5: received 2 bytes, expected 8 bytes". This chain also contains "not
         // enough bytes", like a closed stream, but must be reported as an unreadable answer.
         return marlrdp_connector::decode(marlrdp_core::not_enough_bytes<DecodeError>("ConnectResponse", 2, 8, 5))
             .clone_source();
       },
       false,
       "서버의 응답을 읽을 수 없습니다 ([decode error] decode error, caused by: [ConnectResponse] not enough bytes "
       "provided to decode at offset 5: received 2 bytes, expected 8 bytes)"},
      {"a logon failure code",
       [] {
         // The LogonDenied status names the credentials by itself, so this row expects the
         // refused-credentials cause although after_credentials is false.
         return marlrdp_connector::credssp::credssp_failure(
                    marlrdp_ntlm::security_error("CredSSP", marlrdp_ntlm::SecurityStatus::LogonDenied,
                                                 "the server refused the logon (error code 0xc000006d)"))
             .clone_source();
       },
       false,
       "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다 ([CredSSP] CredSSP, caused by: [CredSSP] logon "
       "denied: the server refused the logon (error code 0xc000006d))"},
      {"access denied after the logon",
       [] {
         // Access denied has a cause apart from a denied logon: the account was recognised as
         // refused entry, not as wrong credentials. The error wraps nothing, so its chain has a
         // single link.
         return marlrdp_connector::ConnectorError("CredSSP", marlrdp_connector::ConnectorErrorKind::access_denied())
             .clone_source();
       },
       false, "서버가 이 사용자의 접속을 거부했습니다 ([CredSSP] access denied)"},
      {"a session PDU that does not decode",
       [] {
         return marlrdp_session::session_decode(
                    marlrdp_core::invalid_field<DecodeError>("ShareControlHeader", "pduType", "unknown type", 4))
             .clone_source();
       },
       false,
       "서버의 응답을 읽을 수 없습니다 ([decode error] decode error, caused by: [ShareControlHeader] invalid "
       "`pduType` at offset 4: unknown type)"},
      {"a session reason",
       [] { return marlrdp_session::session_reason("X224", "truncated Share Control PDU length").clone_source(); },
       false, "서버의 응답을 읽을 수 없습니다 ([X224] reason: truncated Share Control PDU length)"},
      // Nothing the server did: the engine's text alone.
      {"an I/O error of our own",
       [] {
         // The kind is Other, not a reset, time-out or end of stream, so no cause may be put
         // before it. Blaming the server here would mislead the user.
         return marlrdp_session::session_custom("write", IoError(IoErrorKind::Other, "Bad file descriptor"))
             .clone_source();
       },
       false, "[write] custom error, caused by: Bad file descriptor"},
      {"a general error",
       [] { return marlrdp_connector::general("connector sequence state is consumed").clone_source(); }, true,
       "[connector sequence state is consumed] general error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the clone alive in its unique_ptr while describe() reads it by reference.
    const auto error = c.error();
    EXPECT_EQ(describe(*error, c.after_credentials), c.text);
  }
}

// Here the cause is given outright instead of being worked out from an error. An empty detail must
// leave no empty parentheses behind, and Cause::none must return the detail unchanged.
TEST(FailureCause, TextsOfTheBridgesOwnEnds) {
  struct Case {
    Cause cause;
    const char* detail;
    const char* text;
  };
  for (const Case& c : {
           Case{Cause::cancelled, "TCP 접속", "연결을 취소했습니다 (TCP 접속)"},
           Case{Cause::server_ended, "user initiated disconnect",
                "서버가 세션을 끝냈습니다 (user initiated disconnect)"},
           Case{Cause::certificate_untrusted, "TLS 핸드셰이크: server certificate rejected: certificate has expired",
                "서버 인증서를 신뢰할 수 없습니다 (TLS 핸드셰이크: server certificate rejected: certificate has "
                "expired)"},
           Case{Cause::server_ended, "", "서버가 세션을 끝냈습니다"},
           Case{Cause::none, "TCP 접속", "TCP 접속"},
       }) {
    EXPECT_EQ(with_cause(c.cause, c.detail), c.text);
  }
}

}  // namespace
