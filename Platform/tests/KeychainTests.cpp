#include "Platform/Keychain.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace corvane::platform;

namespace {
QString service() { return QStringLiteral("corvane.tests.keychain"); }
QString freshAccount() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }
}  // namespace

TEST(Keychain, UpdateOfMissingItemIsNotFoundUntilAdded) {
  const QString account = freshAccount();
  QByteArray out;
  EXPECT_EQ(keychain::copy(service(), account, out), keychain::itemNotFound);
  EXPECT_EQ(keychain::update(service(), account, "one", "label"), keychain::itemNotFound);
  EXPECT_EQ(keychain::add(service(), account, "one", "label"), keychain::success);
  ASSERT_EQ(keychain::copy(service(), account, out), keychain::success);
  EXPECT_EQ(out, QByteArray("one"));
  EXPECT_EQ(keychain::update(service(), account, "two", "label 2"), keychain::success);
  ASSERT_EQ(keychain::copy(service(), account, out), keychain::success);
  EXPECT_EQ(out, QByteArray("two"));
  EXPECT_EQ(keychain::remove(service(), account), keychain::success);
  EXPECT_EQ(keychain::remove(service(), account), keychain::itemNotFound);
  EXPECT_EQ(keychain::copy(service(), account, out), keychain::itemNotFound);
}

TEST(Keychain, BinaryValuesAndServicesAreKeptApart) {
  const QString account = freshAccount();
  const QByteArray raw("\x00\xff\x10\x80", 4);
  ASSERT_EQ(keychain::add(service(), account, raw, "binary"), keychain::success);
  ASSERT_EQ(keychain::add(service() + ".other", account, "other", "other"), keychain::success);
  QByteArray out;
  ASSERT_EQ(keychain::copy(service(), account, out), keychain::success);
  EXPECT_EQ(out, raw);
  ASSERT_EQ(keychain::copy(service() + ".other", account, out), keychain::success);
  EXPECT_EQ(out, QByteArray("other"));
  keychain::remove(service(), account);
  keychain::remove(service() + ".other", account);
}
