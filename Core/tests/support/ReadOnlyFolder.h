#pragma once

// Makes a folder read-only for the calling thread while it lives, also when the tests run as root:
// root's file-system user id is then switched to an ordinary one for this thread only (setfsuid),
// which drops its right to write anywhere it has no permission.

#include <QFile>
#include <QString>

#include <sys/fsuid.h>
#include <unistd.h>

namespace corvane::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(QString path) : path_(std::move(path)) {
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (geteuid() == 0) {
      setfsuid(nobody);
      switched_ = true;
    }
  }
  ~ReadOnlyFolder() {
    if (switched_) setfsuid(0);
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  static constexpr uid_t nobody = 65534;
  QString path_;
  bool switched_ = false;
};

}  // namespace corvane::testing
