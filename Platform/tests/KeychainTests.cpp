/*
 * Exercises the keychain calls through a full item life cycle and checks what secureWipe does to
 * arrays, spans and shared strings. The keychain tests share one service name and take a new
 * random account each, so their items do not collide with each other or with leftovers of an
 * earlier run. Each of them removes its items at the end.
 */
#include "Platform/Keychain.h"
#include "Platform/SecureWipe.h"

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
  // An update must not create the item: it reports itemNotFound here, and the add that follows
  // still has to succeed.
  EXPECT_EQ(keychain::update(service(), account, "one", "label"), keychain::itemNotFound);
  EXPECT_EQ(keychain::add(service(), account, "one", "label"), keychain::success);
  // An assertion rather than an expectation, so out is compared only after a copy that succeeded.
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
  // The length is given because the first byte is zero; built from the literal alone, the array
  // would end there and be empty.
  const QByteArray raw("\x00\xff\x10\x80", 4);
  ASSERT_EQ(keychain::add(service(), account, raw, "binary"), keychain::success);
  // Same account as above, so only the service name tells the two items apart.
  ASSERT_EQ(keychain::add(service() + ".other", account, "other", "other"), keychain::success);
  QByteArray out;
  ASSERT_EQ(keychain::copy(service(), account, out), keychain::success);
  EXPECT_EQ(out, raw);
  ASSERT_EQ(keychain::copy(service() + ".other", account, out), keychain::success);
  EXPECT_EQ(out, QByteArray("other"));
  keychain::remove(service(), account);
  keychain::remove(service() + ".other", account);
}

// A wipe zeroes the bytes of an array it owns alone, but never the bytes another copy still uses.
TEST(SecureWipe, ZeroesOwnBytesAndLeavesSharedOnes) {
  QByteArray secret("hunter2");
  secureWipe(secret);
  EXPECT_TRUE(secret.isEmpty());

  std::vector<uint8_t> bytes{1, 2, 3};
  // A span cannot change the vector's length, so the wiped bytes stay readable as zeros, whereas
  // the wiped QByteArray and QString end up empty.
  uint8_t* data = bytes.data();
  secureWipe(std::span<uint8_t>(data, bytes.size()));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0}));

  QString original = QStringLiteral("pass word");
  QString copy = original;  // shares the data
  secureWipe(copy);
  EXPECT_TRUE(copy.isEmpty());
  EXPECT_EQ(original, QStringLiteral("pass word"));
}
