#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

// The passwords of sites and folders, one keychain item per node: service appIdentifier() +
// ".password", account the node's UUID as upper-case text. Stateless; every call is one
// synchronous keychain request. save and remove are used on the main thread, password(for:) also
// from the engines' connect work.
namespace PasswordVault {

// Creates or replaces the node's item. False when the keychain refused; a previous item stays.
[[nodiscard]] bool save(const QString& password, const QUuid& id, const QString& label);
// The node's password, or absent when there is none or it cannot be read as UTF-8 text.
[[nodiscard]] std::optional<QString> password(const QUuid& id);
// Deletes the node's item if there is one.
void remove(const QUuid& id);
// The item label shown by keychain viewers: "Corvane — <name>", with " (폴더)" for a folder.
QString label(const QString& name, bool isFolder);

// The keychain service of the password items.
QString service();

}  // namespace PasswordVault
}  // namespace corvane
