#pragma once

#include <QByteArray>
#include <QString>

namespace corvane::testing {

// Collects what is written to standard error (where log lines go) while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written so far.
  QString text();

 private:
  int saved_ = -1;
  int file_ = -1;
};

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

}  // namespace corvane::testing
