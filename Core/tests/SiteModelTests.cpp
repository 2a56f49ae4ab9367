/*
 * Checks the values that describe a site and how they survive being written as JSON and read back.
 * Settings start out as optional fields, normalized() drops the unusable ones, and resolving fills
 * the gaps with defaults. Decoding is strict: a missing required member or a value of the wrong
 * type yields no site at all, while absent optional members and unknown ones are accepted.
 */
#include "Core/Site.h"
#include "Core/SiteJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Text that does not parse gives an empty object, not an error.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// In upper case, the form the encoder writes; an ID read in lower case comes out like this too.
const char* const siteID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

}  // namespace

TEST(SiteModel, RawValuesRoundTripAndRejectOthers) {
  // Each list is walked from value to raw value and back, so two values sharing a raw value would
  // fail here.
  for (const SiteKind v : allSiteKinds) EXPECT_EQ(siteKindFromRawValue(rawValue(v)), v);
  for (const DesktopSizing v : allDesktopSizings) EXPECT_EQ(desktopSizingFromRawValue(rawValue(v)), v);
  for (const ColorDepth v : allColorDepths) EXPECT_EQ(colorDepthFromRawValue(rawValue(v)), v);
  for (const RiskLevel v : allRiskLevels) EXPECT_EQ(riskLevelFromRawValue(rawValue(v)), v);
  for (const SiteColor v : allSiteColors) EXPECT_EQ(siteColorFromRawValue(rawValue(v)), v);
  for (const SiteIcon v : allSiteIcons) EXPECT_EQ(siteIconFromRawValue(rawValue(v)), v);

  // The raw value goes into the JSON and can differ from the enumerator's name, as here; changing
  // it would make existing data unreadable.
  EXPECT_EQ(rawValue(SiteIcon::virtualMachine), QStringLiteral("virtual"));
  EXPECT_EQ(rawValue(DesktopSizing::fitWindow), QStringLiteral("fitWindow"));
  EXPECT_EQ(rawValue(ColorDepth::bpp24), 24);
  // Matching is exact, including case, and a depth outside the list gives nothing instead of the
  // nearest one.
  EXPECT_FALSE(siteKindFromRawValue(u"RDP"));
  EXPECT_FALSE(colorDepthFromRawValue(8));
  EXPECT_FALSE(siteColorFromRawValue(u"grey"));
  EXPECT_FALSE(desktopSizingFromRawValue(u"fitwindow"));
}

TEST(SiteModel, TitlesAndAppearance) {
  EXPECT_EQ(title(SiteKind::vnc), QStringLiteral("VNC"));
  EXPECT_EQ(title(DesktopSizing::fixed), QStringLiteral("고정 해상도"));
  EXPECT_EQ(title(ColorDepth::bpp16), QStringLiteral("16비트 (빠름)"));
  EXPECT_EQ(title(ColorDepth::bpp32), QStringLiteral("32비트 (최고 화질)"));
  EXPECT_EQ(title(RiskLevel::production), QStringLiteral("운영"));
  EXPECT_EQ(title(SiteColor::amber), QStringLiteral("노랑"));
  EXPECT_EQ(title(SiteIcon::network), QStringLiteral("네트워크 장비"));
  // The symbol name is a mapping of its own and cannot be derived from the enumerator.
  EXPECT_EQ(symbolName(SiteIcon::tower), QStringLiteral("macpro.gen3"));
  EXPECT_EQ(color(SiteColor::teal), (RGBColor{0.06, 0.38, 0.44, 1}));
  EXPECT_EQ(color(SiteColor::gray), (RGBColor{0.47, 0.53, 0.56, 1}));
}

TEST(SiteModel, NormalizedCleansEachField) {
  InheritableSettings s;
  // Spaces and tabs are removed at both ends.
  s.username = QStringLiteral(" \tadmin  ");
  s.domain = QStringLiteral("corp\n");
  // Port 0 lies below the valid range and 319 is one short of the smallest width, while 240 is
  // exactly the smallest height and stays.
  s.port = 0;
  s.fixedWidth = 319;
  s.fixedHeight = 240;
  s.storesPassword = false;
  s.color = SiteColor::blue;
  s.viewOnly = false;
  const InheritableSettings n = s.normalized();
  EXPECT_EQ(n.username, QStringLiteral("admin"));
  EXPECT_EQ(n.domain, QStringLiteral("corp\n"));  // line breaks are not trimmed
  EXPECT_FALSE(n.port);
  EXPECT_FALSE(n.fixedWidth);
  EXPECT_EQ(n.fixedHeight, 240);
  // Asks whether the optional holds a value, not what the value is: a false has become unset. The
  // check on viewOnly compares with false instead, which requires a value to be present.
  EXPECT_FALSE(n.storesPassword);
  EXPECT_EQ(n.color, SiteColor::blue);
  EXPECT_EQ(n.viewOnly, false);  // only storesPassword drops false

  struct Case {
    std::optional<int64_t> port, width, height;
    bool portKept, widthKept, heightKept;
  };
  // Ports are kept from 1 to 65535, widths from 320 and heights from 240. The rows sit on these
  // limits and just outside them; 100000 shows that a size far above the minimum is not cut off.
  // Each field is judged alone, so one bad value does not drop its neighbours.
  const Case cases[] = {
      {1, 320, 239, true, true, false},
      {65535, -1, -240, true, false, false},
      {65536, 100000, 100000, false, true, true},
      {-22, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    InheritableSettings t;
    t.port = c.port;
    t.fixedWidth = c.width;
    t.fixedHeight = c.height;
    const InheritableSettings m = t.normalized();
    EXPECT_EQ(m.port.has_value(), c.portKept) << *c.port;
    EXPECT_EQ(m.fixedWidth.has_value(), c.widthKept) << *c.width;
    EXPECT_EQ(m.fixedHeight.has_value(), c.heightKept) << *c.height;
  }

  InheritableSettings blank;
  blank.username = QStringLiteral("  \t ");
  blank.storesPassword = true;
  // Nothing is left after trimming, so the name becomes unset instead of an empty string that
  // would count as a value.
  EXPECT_FALSE(blank.normalized().username);
  EXPECT_EQ(blank.normalized().storesPassword, true);
}

TEST(SiteModel, ResolvedDefaultsAndProductionColour) {
  const ResolvedSettings none(InheritableSettings{}, SiteKind::rdp);
  // A default-constructed value is the same as an RDP site with nothing set.
  EXPECT_EQ(none, ResolvedSettings());
  EXPECT_EQ(none.risk, RiskLevel::development);
  EXPECT_EQ(none.color, SiteColor::gray);
  EXPECT_EQ(none.rawColor, SiteColor::gray);
  EXPECT_EQ(none.icon, SiteIcon::monitor);
  EXPECT_EQ(none.port, 3389);
  EXPECT_EQ(none.sizing, DesktopSizing::fitWindow);
  EXPECT_EQ(none.fixedWidth, 1280);
  EXPECT_EQ(none.fixedHeight, 800);
  EXPECT_EQ(none.colorDepth, ColorDepth::bpp32);
  EXPECT_TRUE(none.sharesClipboard);
  EXPECT_FALSE(none.viewOnly);
  EXPECT_TRUE(none.scalesCursor);
  EXPECT_FALSE(none.passwordSourceID);
  EXPECT_FALSE(none.username);

  // The default port depends on the kind; a port that is set wins for both kinds.
  EXPECT_EQ(ResolvedSettings(InheritableSettings{}, SiteKind::vnc).port, 5900);
  InheritableSettings withPort;
  withPort.port = 5901;
  EXPECT_EQ(ResolvedSettings(withPort, SiteKind::rdp).port, 5901);
  EXPECT_EQ(ResolvedSettings(withPort, SiteKind::vnc).port, 5901);

  InheritableSettings production;
  production.risk = RiskLevel::production;
  production.color = SiteColor::blue;
  production.storesPassword = true;
  const ResolvedSettings r(production, SiteKind::rdp);
  // Production shows red whatever colour was chosen, and the choice survives in rawColor. With
  // staging, the same blue is shown again.
  EXPECT_EQ(r.color, SiteColor::red);
  EXPECT_EQ(r.rawColor, SiteColor::blue);
  EXPECT_FALSE(r.passwordSourceID);  // storesPassword is not carried
  production.risk = RiskLevel::staging;
  EXPECT_EQ(ResolvedSettings(production, SiteKind::rdp).color, SiteColor::blue);
}

TEST(SiteModel, JsonRoundTripLeavesAbsentFieldsOut) {
  Site site;
  site.id = QUuid::fromString(QString::fromLatin1(siteID));
  site.parentID = QUuid::createUuid();
  site.name = QStringLiteral("웹 서버");
  site.host = QStringLiteral("10.0.0.1");
  // Deliberately not in alphabetical order: sorting on the way would break the comparison below.
  site.tags = {QStringLiteral("b"), QStringLiteral("a")};
  // A double holds every integer only up to 9007199254740992, so passing through one would change
  // the last digit.
  site.order = -9007199254740993;  // beyond double precision
  site.kind = SiteKind::vnc;
  site.settings.colorDepth = ColorDepth::bpp16;
  site.settings.sizing = DesktopSizing::fixed;
  site.settings.username = QStringLiteral("u");
  const QJsonObject o = json::encode(site);
  EXPECT_EQ(o.value(QStringLiteral("id")).toString(), QString::fromLatin1(siteID));
  EXPECT_EQ(o.value(QStringLiteral("settings")).toObject().value(QStringLiteral("colorDepth")).toInt(), 16);
  // Just the three settings assigned above; unset ones are not written as null.
  EXPECT_EQ(o.value(QStringLiteral("settings")).toObject().size(), 3);
  EXPECT_EQ(json::decodeSite(o), site);
  // Through text too: 64-bit integers keep every digit.
  const QByteArray text = json::write(o, json::Slash::escaped);
  EXPECT_TRUE(text.contains("\"order\": -9007199254740993"));
  EXPECT_EQ(json::decodeSite(QJsonDocument::fromJson(text).object()), site);

  Site bare;
  const QJsonObject b = json::encode(bare);
  EXPECT_FALSE(b.contains(QStringLiteral("kind")));
  EXPECT_FALSE(b.contains(QStringLiteral("parentID")));
  // The settings object is written even when empty, because the decoder refuses a site without
  // one.
  EXPECT_TRUE(b.value(QStringLiteral("settings")).toObject().isEmpty());
  EXPECT_EQ(json::decodeSite(b), bare);

  SiteFolder folder;
  folder.isExpanded = false;
  folder.settings.risk = RiskLevel::production;
  EXPECT_EQ(json::decodeFolder(json::encode(folder)), folder);
}

TEST(SiteModel, JsonReadsOptionalMembersAsAbsentWhenMissingOrNull) {
  // Also covers an ID in lower case and a member the decoder does not know; neither is a reason to
  // refuse the site.
  const auto site = json::decodeSite(parse(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","parentID":null,
      "name":"a","host":"h","tags":[],"settings":{"port":null},"order":0,"extra":1,"kind":null})"));
  ASSERT_TRUE(site);
  EXPECT_FALSE(site->parentID);
  EXPECT_FALSE(site->kind);
  // A null inside the settings means unset, whereas null in place of the whole settings object is
  // refused.
  EXPECT_EQ(site->settings, InheritableSettings{});
  EXPECT_EQ(uuidText(site->id), QString::fromLatin1(siteID));

  const auto missing = json::decodeSite(parse(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",
      "name":"a","host":"h","tags":["x"],"settings":{},"order":3})"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->parentID);
  EXPECT_EQ(missing->order, 3);
}

// A lone surrogate escape cannot be written back as UTF-8: it is read as the replacement character,
// so that what was read survives being written and read again.
TEST(SiteModel, JsonReadsALoneSurrogateAsTheReplacementCharacter) {
  const auto site = json::decodeSite(parse(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",
      "name":"\ube48 \udf34\ub354","host":"h\ud800","tags":["\udc00x"],"settings":{"username":"\ud83d\ude00"},"order":0})"));
  ASSERT_TRUE(site);
  EXPECT_EQ(site->name, QStringLiteral("빈 \uFFFD더"));
  EXPECT_EQ(site->host, QStringLiteral("h\uFFFD"));
  EXPECT_EQ(site->tags, QStringList{QStringLiteral("\uFFFDx")});
  EXPECT_EQ(site->settings.username, QStringLiteral("😀"));  // a proper pair stays as it is
  const QByteArray text = json::write(json::encode(*site), json::Slash::escaped);
  EXPECT_EQ(json::decodeSite(QJsonDocument::fromJson(text).object()), site);
}

TEST(SiteModel, JsonRejectsInvalidNodes) {
  // Every case below changes one piece of this accepted node, so a refusal can only come from that
  // change.
  const QString good = QStringLiteral(
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","host":"h","tags":[],"settings":{},"order":0})");
  ASSERT_TRUE(json::decodeSite(QJsonDocument::fromJson(good.toUtf8()).object()));
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  };
  // Types are not converted: "32" is no depth, 1 is no boolean and 22.5 is no port. Where a member
  // is removed, its comma goes with it, so that the text stays valid JSON.
  const Case cases[] = {
      {"colour depth 8", R"("settings":{})", R"("settings":{"colorDepth":8})"},
      {"colour depth as text", R"("settings":{})", R"("settings":{"colorDepth":"32"})"},
      {"unknown colour", R"("settings":{})", R"("settings":{"color":"pink"})"},
      {"unknown icon", R"("settings":{})", R"("settings":{"icon":"server"})"},
      {"unknown risk", R"("settings":{})", R"("settings":{"risk":"prod"})"},
      {"unknown sizing", R"("settings":{})", R"("settings":{"sizing":"fill"})"},
      {"unknown kind", R"("order":0)", R"("order":0,"kind":"ssh")"},
      {"port as text", R"("settings":{})", R"("settings":{"port":"22"})"},
      {"fractional port", R"("settings":{})", R"("settings":{"port":22.5})"},
      {"boolean as number", R"("settings":{})", R"("settings":{"viewOnly":1})"},
      {"settings missing", R"("settings":{},)", ""},
      {"settings null", R"("settings":{})", R"("settings":null)"},
      {"order missing", R"(,"order":0)", ""},
      {"host missing", R"("host":"h",)", ""},
      {"tag not text", R"("tags":[])", R"("tags":[1])"},
      {"malformed id", R"(6F9619FF-8B86-D011-B42D-00C04FC964FF)", R"(6F9619FF-8B86-D011-B42D-00C04FC964F)"},
      {"id in braces", R"("6F9619FF-8B86-D011-B42D-00C04FC964FF")", R"("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")"},
      {"malformed parent", R"("order":0)", R"("order":0,"parentID":"nope")"},
  };
  for (const Case& c : cases) {
    QString text = good;
    text.replace(QString::fromLatin1(c.from), QString::fromLatin1(c.to));
    // Catches a search text that does not occur in the node, which would leave it unchanged.
    ASSERT_NE(text, good) << c.what;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // The text must still parse, so that the refusal comes from the decoder and not from broken
    // JSON.
    ASSERT_TRUE(document.isObject()) << c.what;
    EXPECT_FALSE(json::decodeSite(document.object())) << c.what;
  }
  // A folder has to say whether it is expanded; the member has no default when missing.
  EXPECT_FALSE(json::decodeFolder(parse(
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","settings":{},"order":0})")));  // no isExpanded
}

TEST(SiteModel, WriterEscapesAndIndents) {
  QJsonObject o;
  o.insert(QStringLiteral("b"), QStringLiteral("a/b \"q\" \\ \n\t\x01 한"));
  // Inserted after b but written first, because QJsonObject keeps its keys sorted. Empty objects
  // and arrays stay on one line.
  o.insert(QStringLiteral("a"), QJsonArray{1, true, QJsonObject{}, QJsonArray{}});
  o.insert(QStringLiteral("c"), static_cast<qint64>(9007199254740993));
  EXPECT_EQ(json::write(o, json::Slash::escaped),
            QByteArray("{\n  \"a\": [\n    1,\n    true,\n    {},\n    []\n  ],\n"
                       "  \"b\": \"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 한\",\n  \"c\": 9007199254740993\n}"));
  // Both styles are valid JSON and read back the same; only the slash is written differently.
  EXPECT_TRUE(json::write(o, json::Slash::plain).contains("\"a/b "));
}
