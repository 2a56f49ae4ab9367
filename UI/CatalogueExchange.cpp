// The root state's catalogue export and import: the file panels, the atomic write and the merge.

#include "Features/Sites/SiteExchange.h"
#include "Platform/Localization.h"
#include "UI/AppState.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace corvane {

namespace {

// Runs the standard file dialog modally and returns the chosen path, or nothing when it is
// cancelled. Saving accepts a name that does not exist yet, while opening requires an existing
// file.
std::optional<QString> runPanel(QFileDialog::AcceptMode mode) {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setAcceptMode(mode);
  dialog.setDirectory(AppState::exchangeFolder());
  dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
  // Added when the typed name has no suffix: "sites" becomes "sites.json".
  dialog.setDefaultSuffix(QStringLiteral("json"));
  if (mode == QFileDialog::AcceptSave) {
    dialog.setWindowTitle(platform::tr("주소·사용자·색·등급은 담고, 패스워드는 뺍니다."));
    dialog.selectFile(QString::fromLatin1(SiteExchange::defaultExportFileName));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog.selectedFiles().front();
}

}  // namespace

QString AppState::exchangeFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt may report a documents location that does not exist on disk, so the folder itself is
  // checked.
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
    return documents;
  }
  return QDir::homePath();
}

void AppState::exportSites() {
  const std::optional<QString> path = chooseExportFile ? chooseExportFile() : runPanel(QFileDialog::AcceptSave);
  if (!path || path->isEmpty()) {
    return;
  }
  const SiteExchange::Bundle bundle =
      SiteExchange::makeBundle(store().folders(), store().sites(), QDateTime::currentDateTimeUtc());
  const QByteArray data = SiteExchange::encode(bundle);
  // Written beside the target and then put in its place: a failed write leaves an existing file whole.
  QSaveFile file(*path);
  // The steps stop at the first failure. A short write counts as one, and commit can still fail
  // because the target is replaced only there.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    // Taken before cancelWriting, so the banner reports the failure itself and not a state left by
    // the cleanup.
    const QString error = file.errorString();
    file.cancelWriting();
    showBanner(error);
    return;
  }
  showBanner(platform::tr("서버 %1개를 내보냈습니다", QString::number(bundle.sites.size())));
}

void AppState::importBundle() {
  const std::optional<QString> path = chooseImportFile ? chooseImportFile() : runPanel(QFileDialog::AcceptOpen);
  if (!path || path->isEmpty()) {
    return;
  }
  QFile file(*path);
  std::optional<SiteExchange::Bundle> bundle;
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    // readAll cannot signal an error by its result, so a read that broke off is caught here. A
    // failed open, a failed read and undecodable content all leave bundle empty and share one
    // message.
    if (file.error() == QFileDevice::NoError) {
      bundle = SiteExchange::decode(bytes);
    }
  }
  if (!bundle) {
    showBanner(platform::tr("읽을 수 없는 파일입니다"));
    return;
  }
  // Folders count as well as sites: a merge that brings in two folders and no site raises the
  // total by 2 and still has its save checked.
  const qsizetype nodesBefore = store().folders().size() + store().sites().size();
  const int added = SiteExchange::merge(store(), *bundle);
  // Every change rewrites the whole catalogue, so the last write tells whether the merge is on disk.
  const bool changed = store().folders().size() + store().sites().size() != nodesBefore;
  // lastSave is consulted only after a change; otherwise it would describe an earlier write that
  // has nothing to do with this import.
  if (changed && !store().lastSave()) {
    showBanner(store().lastSave().error());
    return;
  }
  showBanner(platform::tr("서버 %1개를 들여왔습니다", QString::number(added)));
}

}  // namespace corvane
