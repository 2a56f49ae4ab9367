#include "Features/Sites/SiteExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

QDateTime moment() { return QDateTime(QDate(2030, 5, 1), QTime(18, 30, 0, 750), QTimeZone(9 * 3600)); }

}  // namespace

TEST(SiteExchange, EmptyCatalogue) {
  const SiteExchange::Bundle bundle = SiteExchange::makeBundle({}, {}, moment());
  EXPECT_EQ(bundle.formatVersion, 1);
  EXPECT_EQ(bundle.exportedAt, QStringLiteral("2030-05-01T09:30:00Z"));
  EXPECT_EQ(SiteExchange::encode(bundle),
            QByteArray("{\n  \"exportedAt\": \"2030-05-01T09:30:00Z\",\n  \"folders\": [],\n"
                       "  \"formatVersion\": 1,\n  \"sites\": []\n}"));
  EXPECT_STREQ(SiteExchange::defaultExportFileName, "cor-vane-sites.json");
}

TEST(SiteExchange, PasswordFlagsStayBehindAndEverythingElseTravels) {
  SiteFolder folder;
  folder.name = QStringLiteral("ops/seoul");
  folder.settings.storesPassword = true;
  folder.isExpanded = false;
  folder.order = 4;
  Site site;
  site.parentID = folder.id;
  site.name = QStringLiteral("a/b");
  site.host = QStringLiteral("10.0.0.1/24");
  site.tags = {QStringLiteral("x")};
  site.kind = SiteKind::vnc;
  site.settings.storesPassword = true;
  site.settings.color = SiteColor::purple;
  site.settings.port = 5901;
  const SiteExchange::Bundle bundle = SiteExchange::makeBundle({folder}, {site}, moment());
  const QByteArray bytes = SiteExchange::encode(bundle);
  EXPECT_FALSE(bytes.contains("storesPassword"));
  EXPECT_FALSE(bytes.contains("\\/"));
  EXPECT_TRUE(bytes.contains("\"host\": \"10.0.0.1/24\""));
  EXPECT_TRUE(bytes.contains("\"settings\": {}"));  // the folder's only setting was the flag

  const std::optional<SiteExchange::Bundle> decoded = SiteExchange::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bundle);
  Site expectedSite = site;
  expectedSite.settings.storesPassword.reset();
  SiteFolder expectedFolder = folder;
  expectedFolder.settings.storesPassword.reset();
  EXPECT_EQ(decoded->sites, QList<Site>{expectedSite});
  EXPECT_EQ(decoded->folders, QList<SiteFolder>{expectedFolder});
}

TEST(SiteExchange, VersionAndDateAreNotExaminedButMustBeThere) {
  struct Case {
    const char* document;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"formatVersion": 2, "exportedAt": "whenever", "folders": [], "sites": []})", true},
      {R"({"formatVersion": 0, "exportedAt": "", "folders": [], "sites": []})", true},
      {R"({"formatVersion": "1", "exportedAt": "x", "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": 5, "folders": [], "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "sites": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "folders": []})", false},
      {R"({"formatVersion": 1, "exportedAt": "x", "folders": [], "sites": [{"id": "bad"}]})", false},
      {R"([1])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SiteExchange::decode(QByteArray(c.document)).has_value(), c.accepted) << c.document;
  }
}

TEST(SiteExchange, ImportedSettingsAreTakenAsTheyAre) {
  const QByteArray bytes(R"({"formatVersion": 1, "exportedAt": "x", "folders": [], "sites": [{
      "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "n", "host": "h", "tags": [], "order": 0,
      "settings": {"storesPassword": true, "port": 0}}]})");
  const auto bundle = SiteExchange::decode(bytes);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->sites[0].settings.storesPassword, true);
  EXPECT_EQ(bundle->sites[0].settings.port, 0);
}
