/*
 * Redirects standard error at descriptor level into a temporary file for StderrCapture, and gives
 * tests whole-file reads and writes that report no errors.
 */
#include "Core/tests/support/CatalogueTestSupport.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace corvane::testing {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/corvane-stderr-XXXXXX";
  file_ = mkstemp(name);
  // The open descriptor keeps the file usable without a name, so nothing stays behind in /tmp.
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  // Pushes buffered text into the capture before the real stream returns.
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(file_);
}

QString StderrCapture::text() {
  std::fflush(stderr);
  QByteArray bytes;
  char buffer[4096];
  const off_t end = lseek(file_, 0, SEEK_END);
  for (off_t at = 0; at < end;) {
    // pread leaves the shared offset at the end, where lseek put it, so later log lines are
    // appended.
    const ssize_t n = pread(file_, buffer, sizeof buffer, at);
    if (n <= 0) {
      break;
    }
    bytes.append(buffer, n);
    at += n;
  }
  return QString::fromUtf8(bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(bytes);
  }
}

}  // namespace corvane::testing
