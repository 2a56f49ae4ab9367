/*
 * Stores, reads and deletes binary secrets through libsecret's synchronous calls, turning their
 * outcomes into the header's status numbers. The calls share one schema, whose two text
 * attributes, service and account, identify an item. Each request passes UTF-8 copies of both
 * texts, held in locals until the call returns, and hands any error to one function that
 * translates and frees it.
 */
#include "Platform/Keychain.h"

#include "Platform/AppInfo.h"
#include "Platform/SecureWipe.h"

#include <libsecret/secret.h>

namespace corvane::platform::keychain {
namespace {

const SecretSchema* schema() {
  // Static because the schema keeps only a raw pointer into these bytes; they must be built before
  // the schema and live as long as it does.
  static const QByteArray name = (appIdentifier() + QStringLiteral(".GenericPassword")).toUtf8();
  static const SecretSchema s = [] {
    SecretSchema sc{};
    sc.name = name.constData();
    sc.flags = SECRET_SCHEMA_NONE;
    sc.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    sc.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    sc.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return sc;
  }();
  return &s;
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards. The lock
// test has to read domain and code before that.
int statusOf(GError* error) {
  if (error == nullptr) {
    return success;
  }
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  g_error_free(error);
  return locked ? interactionNotAllowed : notAvailable;
}

}  // namespace

int copy(const QString& service, const QString& account, QByteArray& out) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
  if (error != nullptr) {
    return statusOf(error);
  }
  // Null without an error means that the search worked but matched nothing, which is why the error
  // is tested first.
  if (value == nullptr) {
    return itemNotFound;
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Wipes what the caller's array held before it is replaced. On the failure paths above, out
  // keeps its old contents.
  secureWipe(out);
  // Copies the bytes, since data belongs to the secret value released on the next line.
  out = QByteArray(data, static_cast<qsizetype>(length));
  secret_value_unref(value);
  return success;
}

int add(const QString& service, const QString& account, const QByteArray& value, const QString& label) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  const QByteArray l = label.toUtf8();
  SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.constData(), secret,
                                                        nullptr, &error, "service", s.constData(), "account",
                                                        a.constData(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr) {
    return statusOf(error);
  }
  return ok ? success : notAvailable;
}

int update(const QString& service, const QString& account, const QByteArray& value, const QString& label) {
  QByteArray existing;
  // Storing alone would create a missing item, so a read comes first to report itemNotFound or a
  // failure. The value read is not needed and is wiped at once.
  const int status = copy(service, account, existing);
  secureWipe(existing);
  if (status != success) {
    return status;
  }
  return add(service, account, value, label);
}

int remove(const QString& service, const QString& account) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(),
                                                      "account", a.constData(), nullptr);
  if (error != nullptr) {
    return statusOf(error);
  }
  return removed ? success : itemNotFound;
}

}  // namespace corvane::platform::keychain
