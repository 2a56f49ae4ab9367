/*
 * Answers whether a store receipt file is present and passes on rating requests, both through one
 * mutex-guarded state whose override and handler can be swapped at run time.
 */
#include "Platform/StoreReview.h"

#include "Platform/AppInfo.h"
#include "Platform/Log.h"

#include <QFileInfo>

#include <mutex>

namespace corvane::platform {
namespace {

struct StoreReviewState {
  std::mutex mutex;
  std::optional<QString> receiptOverride;
  std::function<void()> handler;
};

StoreReviewState& state() {
  static StoreReviewState s;
  return s;
}

}  // namespace

bool isStoreInstall() {
  QString path;
  {
    std::lock_guard lock(state().mutex);
    // An override that is present but empty still wins over the configured path, and the answer is
    // then false.
    path = state().receiptOverride.value_or(storeReceiptPath());
  }
  return !path.isEmpty() && QFileInfo(path).isFile();
}

void requestStoreReview() {
  std::function<void()> handler;
  {
    std::lock_guard lock(state().mutex);
    // Copied so that the call below runs with the mutex released; a handler that itself calls
    // setStoreReviewHandler would otherwise lock the same non-recursive mutex twice.
    handler = state().handler;
  }
  if (handler) {
    handler();
    return;
  }
  log(QStringLiteral("Store review requested for version %1").arg(appVersion()));
}

void setStoreReceiptPathOverride(std::optional<QString> path) {
  std::lock_guard lock(state().mutex);
  state().receiptOverride = std::move(path);
}

void setStoreReviewHandler(std::function<void()> handler) {
  std::lock_guard lock(state().mutex);
  state().handler = std::move(handler);
}

}  // namespace corvane::platform
