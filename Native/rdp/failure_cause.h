// What a failure or an end of a session means, in words a person understands. The engine's own text
// stays as the technical detail after it: "{cause} ({detail})".
#pragma once

#include <string>
#include <string_view>

#include "marlrdp-error/error.h"

namespace corvane_rdp {

enum class Cause {
  none,                   // the detail alone
  server_closed,          // "서버가 연결을 끊었습니다"
  credentials_refused,    // "서버가 사용자 이름이나 패스워드를 받아들이지 않았습니다"
  access_denied,          // "서버가 이 사용자의 접속을 거부했습니다"
  timed_out,              // "서버가 제때 응답하지 않았습니다"
  unreadable,             // "서버의 응답을 읽을 수 없습니다"
  certificate_untrusted,  // "서버 인증서를 신뢰할 수 없습니다"
  cancelled,              // "연결을 취소했습니다"
  server_ended,           // "서버가 세션을 끝냈습니다"
};

// The sentence of a cause; empty for Cause::none.
std::string_view cause_text(Cause cause);

// "{cause} ({detail})"; the detail alone for Cause::none, the cause alone for an empty detail.
std::string with_cause(Cause cause, std::string_view detail);

// What an engine error means, from the first error of its chain (outermost first) that tells:
// the peer closing or resetting the connection, a read time-out, data that does not decode, a
// refused logon. `after_credentials`: the last message sent carried the user's credentials and
// nothing has come back since, so a server that closes has refused them.
Cause cause_of(const marlrdp_error::Source& error, bool after_credentials = false);

// with_cause(cause_of(error), the whole chain: "[{context}] {kind}, caused by: ...").
std::string describe(const marlrdp_error::Source& error, bool after_credentials = false);

}  // namespace corvane_rdp
