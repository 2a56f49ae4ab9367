#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace corvane::platform {

// True when this copy was installed from a store: a receipt location is configured and a file
// exists there. Only the file's presence is looked at; nothing is read from it.
bool isStoreInstall();

// Asks the store to show its rating request. Whether anything is shown is the store's decision;
// here the request is written to the log unless a handler was installed.
void requestStoreReview();

// Replaces the configured receipt location (absent: back to the build setting). For tests.
void setStoreReceiptPathOverride(std::optional<QString> path);
// Replaces what requestStoreReview() does (empty: back to logging). For tests.
void setStoreReviewHandler(std::function<void()> handler);

}  // namespace corvane::platform
