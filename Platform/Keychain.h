#pragma once

#include <QByteArray>
#include <QString>

namespace corvane::platform {

// Generic-password items in the user's keychain (the Secret Service on this system).
// An item is identified by its service and account texts alone; its value is raw bytes.
// Every call is one synchronous request, callable from any thread.
//
// The status numbers follow the classic keychain convention so that callers can log and compare
// them: 0 is success, keychainItemNotFound means no item matched, other values are failures.
namespace keychain {

constexpr int success = 0;
constexpr int itemNotFound = -25300;
constexpr int notAvailable = -25291;  // no keychain service could be reached or it refused the request
constexpr int interactionNotAllowed = -25308;  // the keychain is locked

// Replaces value and label of the existing item; itemNotFound when there is none.
int update(const QString& service, const QString& account, const QByteArray& value, const QString& label);
// Creates the item (an existing one with the same service and account is replaced).
int add(const QString& service, const QString& account, const QByteArray& value, const QString& label);
// Reads the item's value into out.
int copy(const QString& service, const QString& account, QByteArray& out);
// Deletes the item; itemNotFound when there was none.
int remove(const QString& service, const QString& account);

}  // namespace keychain
}  // namespace corvane::platform
