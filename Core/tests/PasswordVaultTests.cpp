/*
 * Runs the password vault against the real Secret Service, so one must be reachable for the tests
 * to pass. Values are written through the vault and then checked from outside it, through the
 * keychain layer for the raw bytes and through libsecret for the labels. Each test that stores
 * something uses a fresh random id and removes its item at the end, so runs do not disturb each
 * other.
 */
#include "Core/PasswordVault.h"
#include "Core/Site.h"
#include "Core/tests/support/CatalogueTestSupport.h"
#include "Platform/AppInfo.h"
#include "Platform/Keychain.h"
#include "Platform/Localization.h"

#include <QHash>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace corvane;

// libsecret keeps the item proxies its search creates for the life of the process; the stacks end
// in glib (built without frame pointers), so that is what the suppression names.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its name, hence the C linkage, and reads one suppression per
  // line.
  return "leak:secret_item_new_for_dbus_path\nleak:libglib-2.0.so\n";
}

namespace {

// The labels of every item with the vault's service and the node's account, read straight from
// the Secret Service.
QStringList itemLabels(const QUuid& id) {
  SecretSchema schema{};
  schema.name = "corvane.tests.any";
  // Matches on the attributes alone, so the schema name given here need not equal the one the
  // items were stored with.
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The null name ends the attribute list.
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  const QByteArray service = PasswordVault::service().toUtf8();
  const QByteArray account = uuidText(id).toUtf8();
  GError* error = nullptr;
  // Asks for all matches, so a duplicate item would show up as a second label. The attribute pairs
  // are read up to the closing nullptr.
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.constData(), "account", account.constData(), nullptr);
  QStringList labels;
  if (error != nullptr) {
    g_error_free(error);
    // A failed search yields a label that matches no expectation, so it cannot pass for an empty
    // result.
    return {QStringLiteral("<search failed>")};
  }
  for (GList* it = items; it != nullptr; it = it->next) {
    // The caller owns the returned label and frees it; the list and its references are released
    // together below.
    gchar* label = secret_retrievable_get_label(static_cast<SecretRetrievable*>(it->data));
    labels.append(QString::fromUtf8(label));
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  return labels;
}

}  // namespace

TEST(PasswordVault, ItemsLiveUnderTheApplicationServiceAndNodeAccount) {
  EXPECT_EQ(PasswordVault::service(), platform::appIdentifier() + QStringLiteral(".password"));
  const QUuid id = QUuid::createUuid();
  // Capturing starts before the first save so that the checks at the end cover the output of all
  // vault calls in between.
  corvane::testing::StderrCapture log;
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("pässwörd 1"), id, QStringLiteral("first")));
  QByteArray raw;
  ASSERT_EQ(platform::keychain::copy(PasswordVault::service(), uuidText(id), raw), platform::keychain::success);
  EXPECT_EQ(raw, QStringLiteral("pässwörd 1").toUtf8());
  EXPECT_EQ(platform::keychain::copy(PasswordVault::service(), id.toString(QUuid::WithoutBraces), raw),
            platform::keychain::itemNotFound);  // the account is the upper-case text
  EXPECT_EQ(itemLabels(id), QStringList{QStringLiteral("first")});

  // Saving under the same id replaces both the secret and the label; a single label afterwards
  // shows that no second item was made.
  ASSERT_TRUE(PasswordVault::save(QStringLiteral("second"), id, QStringLiteral("renamed")));
  EXPECT_EQ(PasswordVault::password(id), QStringLiteral("second"));
  EXPECT_EQ(itemLabels(id), QStringList{QStringLiteral("renamed")});  // replaced in place

  PasswordVault::remove(id);
  EXPECT_FALSE(PasswordVault::password(id));
  PasswordVault::remove(id);  // harmless
  EXPECT_TRUE(itemLabels(id).isEmpty());
  EXPECT_FALSE(log.text().contains(QStringLiteral("pässwörd"))) << "a password reached the log";
  EXPECT_FALSE(log.text().contains(QStringLiteral("second")));
}

TEST(PasswordVault, MissingAndUndecodableValuesReadAsAbsent) {
  const QUuid id = QUuid::createUuid();
  EXPECT_FALSE(PasswordVault::password(id));
  // Written through the keychain layer because the vault takes text, and these three bytes are not
  // valid UTF-8.
  ASSERT_EQ(platform::keychain::add(PasswordVault::service(), uuidText(id), QByteArray("\xff\xfe\x80", 3),
                                    QStringLiteral("bad")),
            platform::keychain::success);
  EXPECT_FALSE(PasswordVault::password(id));
  PasswordVault::remove(id);

  ASSERT_TRUE(PasswordVault::save(QString(), id, QStringLiteral("empty")));
  // A stored empty password reads back as an empty string, which is distinct from absent.
  EXPECT_EQ(PasswordVault::password(id), QString());
  PasswordVault::remove(id);
}

TEST(PasswordVault, LabelsNameTheNodeAndMarkFolders) {
  EXPECT_EQ(PasswordVault::label(QStringLiteral("웹 서버"), false), QStringLiteral("Corvane — 웹 서버"));
  EXPECT_EQ(PasswordVault::label(QStringLiteral("운영"), true), QStringLiteral("Corvane — 운영 (폴더)"));
  // A placeholder inside a node's name must survive as plain text and not be filled in.
  EXPECT_EQ(PasswordVault::label(QStringLiteral("100%1"), false), QStringLiteral("Corvane — 100%1"));
  // Translations are process-wide and keyed by the source text, so they are cleared again below to
  // keep other tests on the Korean labels.
  platform::setTranslations({{QStringLiteral("Corvane — %1 (폴더)"), QStringLiteral("Corvane — %1 (folder)")}});
  EXPECT_EQ(PasswordVault::label(QStringLiteral("ops"), true), QStringLiteral("Corvane — ops (folder)"));
  platform::setTranslations({});
}
