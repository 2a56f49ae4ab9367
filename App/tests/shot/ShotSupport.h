#pragma once

// Runs of the real program in screenshot mode for the end-to-end tests: "--shot", a seeded
// catalogue and private data, config and temporary folders. Every run of the program is bounded; a
// program that does not end in time is killed.

#include "Core/SiteStore.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace corvane::shot {

inline constexpr int programTimeoutMs = 90'000;
// The main window's menu bar lies above its content: the content starts this many points down.
inline constexpr int menuBarHeight = 19;

// A QCoreApplication for the life of the test binary.
class CoreApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "corvane_shot_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

inline QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

struct RunResult {
  bool finished = false;
  int exitCode = -1;
  QString output;  // standard output and error together
};

// One run of the program in its own folders: data (the catalogue), config, temporary files, the
// per-user runtime folder (these two keep its single-launch socket apart from every other copy) and
// the output folder "out".
class ShotRun {
 public:
  ShotRun() {
    EXPECT_TRUE(dir_.isValid());
    for (const char* sub : {"data/Corvane", "config", "tmp", "runtime"}) {
      QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    }
    QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
  QString out(const QString& file) const { return path(QStringLiteral("out/") + file); }
  QString catalogue() const { return path(QStringLiteral("data/Corvane/sites.json")); }

  // Writes the catalogue the program starts with.
  void seed(const QList<Site>& sites) {
    SiteStore store(catalogue());
    for (const Site& site : sites) {
      store.add(site);
    }
  }

  // A variable the program is started with, over the inherited one.
  void setEnvironment(const QString& name, const QString& value) { overrides_.insert(name, value); }

  RunResult run(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(overrides_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(CORVANE_BINARY), arguments);
    RunResult result;
    if (!process.waitForStarted(10'000)) {
      result.output = process.errorString();
      return result;
    }
    result.finished = process.waitForFinished(programTimeoutMs);
    if (!result.finished) {
      process.kill();
      process.waitForFinished(5'000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
  }

  // The run with "--shot out" in front of the other arguments.
  RunResult shot(const QStringList& more = {}) {
    return run(QStringList{QStringLiteral("--shot"), QStringLiteral("out")} + more);
  }

  QJsonArray storedSites() const {
    return QJsonDocument::fromJson(readText(catalogue()).toUtf8()).object().value(QStringLiteral("sites")).toArray();
  }

 private:
  QTemporaryDir dir_;
  QProcessEnvironment overrides_;
};

inline void expectEnded(const RunResult& result) {
  ASSERT_TRUE(result.finished) << "the program did not end in time:\n" << result.output.toStdString();
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// The window's lines, without the final line feed.
inline QStringList windowLines(const ShotRun& run) {
  QString text = readText(run.out(QStringLiteral("window.txt")));
  EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
  text.chop(1);
  return text.split(QLatin1Char('\n'));
}

inline int countPixels(const QImage& image, QRgb colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    }
  }
  return count;
}

}  // namespace corvane::shot
