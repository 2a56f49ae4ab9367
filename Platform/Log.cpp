/*
 * Sends one prefixed UTF-8 line to both standard error and syslog.
 */
#include "Platform/Log.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace corvane::platform {

void log(const QString& text) {
  static std::once_flag opened;
  // Runs once even when several threads log first at the same time.
  std::call_once(opened, [] { openlog("corvane", LOG_PID, LOG_USER); });
  const QByteArray line = QStringLiteral("[Corvane] %1").arg(text).toUtf8();
  std::fprintf(stderr, "%s\n", line.constData());
  // The fixed format keeps percent signs in the text from being read as conversions.
  syslog(LOG_NOTICE, "%s", line.constData());
}

}  // namespace corvane::platform
