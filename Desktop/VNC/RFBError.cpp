/*
 * Turns an error's kind and payload into the localized sentence shown to the user, through
 * platform::tr with Korean keys.
 */
#include "Desktop/VNC/RFBError.h"

#include "Platform/Localization.h"

#include <QStringList>

namespace corvane::vnc {

QString RFBError::localizedDescription() const {
  namespace p = corvane::platform;
  // An absent text becomes an empty string, so the cases below can insert it without a check.
  const QString payload = text.value_or(QString());
  switch (kind) {
    case Kind::connectFailed:
      return p::tr("서버에 연결할 수 없습니다: %1", payload);
    case Kind::protocolError:
      return p::tr("서버 응답이 RFB 규격과 다릅니다 (%1)", payload);
    case Kind::unsupportedVersion:
      return p::tr("지원하지 않는 RFB 버전입니다: %1", payload);
    case Kind::noCommonSecurity: {
      // This kind carries numbers instead of text; types 2 and 19 are listed as "2, 19".
      QStringList numbers;
      for (const uint8_t t : types) numbers << QString::number(t);
      return p::tr("서버가 요구하는 인증 방식을 지원하지 않습니다 (%1)", numbers.join(QStringLiteral(", ")));
    }
    case Kind::authFailed:
      // A server may refuse without giving a reason, and then the user is asked to check the
      // password.
      if (text) return p::tr("인증에 실패했습니다: %1", *text);
      return p::tr("인증에 실패했습니다. 패스워드를 확인하십시오");
    case Kind::tlsFailed:
      return p::tr("TLS 연결에 실패했습니다: %1", payload);
    case Kind::tooLarge:
      return p::tr("서버가 보낸 %1 크기가 비정상적으로 큽니다", payload);
    case Kind::certificateChanged:
      return p::tr(
          "%1의 보안 인증서가 처음 연결했을 때와 다릅니다. 중간자 공격일 수 있어 연결을 끊었습니다. "
          "서버를 바꾸신 것이 맞다면 저장된 인증서를 지우고 다시 연결하십시오.",
          payload);
    case Kind::closedByPeer:
      return p::tr("서버가 연결을 끊었습니다");
    case Kind::authRequiresPassword:
      return p::tr("이 서버는 패스워드가 필요합니다");
    case Kind::authRequiresUsername:
      return p::tr("이 서버는 사용자 이름이 필요합니다");
  }
  // Every enumerator returns above; this covers a kind holding some other value.
  return QString();
}

}  // namespace corvane::vnc
