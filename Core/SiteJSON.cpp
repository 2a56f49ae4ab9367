/*
 * Converts catalogue nodes to JSON objects and back, and prints JSON values as text. Encoding
 * builds objects member by member, and write then lays them out recursively with sorted keys.
 * Decoding is strict and all or nothing: small readers return an absent value for anything they
 * refuse, and that refusal travels up through settings, node and list. Value ranges are not
 * checked here, so a port of 70000 decodes and is left to InheritableSettings::normalized.
 */
#include "Core/SiteJSON.h"

#include <QCborValue>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::json {
namespace {

// The 8-4-4-4-12 hexadecimal form (either letter case); other spellings QUuid accepts (braces, no hyphens) are refused.
std::optional<QUuid> uuid(const QJsonValue& value) {
  if (!value.isString()) {
    return std::nullopt;
  }
  const QString text = value.toString();
  if (text.size() != 36) {
    return std::nullopt;
  }
  // QUuid::fromString reports malformed text only as a null UUID, so the shape is checked
  // character by character beforehand: hyphens at 8, 13, 18 and 23, hexadecimal digits elsewhere.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (hyphenPlace ? c != u'-' : !hex) {
      return std::nullopt;
    }
  }
  return QUuid::fromString(text);
}

// A member that may be missing or null (absent) or must hold a value read by `read`. False when
// the member is present with a value `read` refuses.
template <typename T, typename Read>
bool optionalMember(const QJsonObject& object, const QString& key, Read read, std::optional<T>& out) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) {
    out.reset();
    return true;
  }
  // A refused value leaves the target empty just as a missing member does; only the returned false
  // tells the two apart.
  out = read(value);
  return out.has_value();
}

// Passing through wellFormed here means names, hosts and user names hold no unpaired surrogate
// once decoded.
std::optional<QString> text(const QJsonValue& value) {
  if (!value.isString()) {
    return std::nullopt;
  }
  return wellFormed(value.toString());
}

// Only JSON true and false count; 0, 1 and "true" are refused.
std::optional<bool> boolean(const QJsonValue& value) {
  if (!value.isBool()) {
    return std::nullopt;
  }
  return value.toBool();
}

// The raw-value lookup is a template argument, so each instance is a plain function that
// optionalMember can take as its reader.
template <typename E, std::optional<E> (*fromRaw)(QStringView)>
std::optional<E> enumeration(const QJsonValue& value) {
  if (!value.isString()) {
    return std::nullopt;
  }
  return fromRaw(value.toString());
}

// Unlike the other enumerations, the colour depth is read from a number, so it goes through
// integer first.
std::optional<ColorDepth> colorDepth(const QJsonValue& value) {
  const std::optional<int64_t> raw = integer(value);
  if (!raw) {
    return std::nullopt;
  }
  return colorDepthFromRawValue(*raw);
}

// Works on UTF-8 bytes. Every byte of a multi-byte character is 0x80 or above, so none can be
// mistaken for a quote, a backslash or a control character, and such text is copied through
// unescaped.
void appendEscaped(QByteArray& out, const QString& value, Slash slash) {
  out += '"';
  const QByteArray utf8 = value.toUtf8();
  for (const char ch : utf8) {
    // Where char is signed, bytes from 0x80 up would be negative and would pass the test for
    // control characters below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += slash == Slash::escaped ? "\\/" : "/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0')).toLatin1();
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Integers are printed from their 64-bit form, because a double cannot hold every whole number
// beyond 2^53: 9007199254740993 would come out as 9007199254740992.
void appendNumber(QByteArray& out, const QJsonValue& value) {
  const QCborValue cbor = QCborValue::fromJsonValue(value);
  if (cbor.isInteger()) {
    out += QByteArray::number(cbor.toInteger());
    return;
  }
  const double d = value.toDouble();
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Seventeen significant digits are enough for any double to read back as the same value, at the
  // price of forms such as 0.10000000000000001 for 0.1.
  out += QByteArray::number(d, 'g', std::numeric_limits<double>::max_digits10);
}

// The caller has already written the indentation or key before the value, so only inner lines and
// the closing bracket are indented here. At depth 0 members get two spaces and the bracket none;
// at depth 1 they get four and two.
void appendValue(QByteArray& out, const QJsonValue& value, Slash slash, int depth) {
  const QByteArray indent(2 * (depth + 1), ' ');
  const QByteArray closing(2 * depth, ' ');
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: appendNumber(out, value); break;
    case QJsonValue::String: appendEscaped(out, value.toString(), slash); break;
    case QJsonValue::Array: {
      const QJsonArray array = value.toArray();
      if (array.isEmpty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      for (qsizetype i = 0; i < array.size(); ++i) {
        out += indent;
        appendValue(out, array.at(i), slash, depth + 1);
        out += i + 1 < array.size() ? ",\n" : "\n";
      }
      out += closing;
      out += ']';
      break;
    }
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      if (object.isEmpty()) {
        out += "{}";
        break;
      }
      QStringList keys = object.keys();
      // Sorting makes the text independent of insertion order, so equal objects give equal bytes.
      std::sort(keys.begin(), keys.end());
      out += "{\n";
      for (qsizetype i = 0; i < keys.size(); ++i) {
        out += indent;
        appendEscaped(out, keys.at(i), slash);
        out += ": ";
        appendValue(out, object.value(keys.at(i)), slash, depth + 1);
        out += i + 1 < keys.size() ? ",\n" : "\n";
      }
      out += closing;
      out += '}';
      break;
    }
  }
}

// The members a site and a folder share (id, parentID, name, settings, order), in a node of that
// type. Absent when the value is not an object or one of them is missing or malformed.
template <typename Node>
std::optional<Node> decodeNode(const QJsonValue& value) {
  // Missing members read as undefined, which the readers refuse, so the single test below covers
  // both absence and a wrong type. parentID alone may be missing or null, hence its separate flag.
  if (!value.isObject()) {
    return std::nullopt;
  }
  const QJsonObject o = value.toObject();
  const auto id = uuid(o.value(QStringLiteral("id")));
  std::optional<QUuid> parent;
  const bool parentOK = optionalMember(o, QStringLiteral("parentID"), uuid, parent);
  const auto name = text(o.value(QStringLiteral("name")));
  const auto settings = decodeSettings(o.value(QStringLiteral("settings")));
  const auto order = integer(o.value(QStringLiteral("order")));
  if (!id || !parentOK || !name || !settings || !order) {
    return std::nullopt;
  }
  Node node;
  node.id = *id;
  node.parentID = parent;
  node.name = *name;
  node.settings = *settings;
  node.order = *order;
  return node;
}

}  // namespace

// A high surrogate followed by a low one is stepped over as a pair; any other surrogate is
// replaced in place, so the length never changes. D800 followed by "A" becomes U+FFFD and "A", and
// a low-high sequence becomes two U+FFFD.
QString wellFormed(QString value) {
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      value[i] = QChar::ReplacementCharacter;
    }
  }
  return value;
}

// Accepts 300 and 3e2 alike and refuses 1.5, text and booleans.
std::optional<int64_t> integer(const QJsonValue& value) {
  if (!value.isDouble()) {
    return std::nullopt;
  }
  const QCborValue cbor = QCborValue::fromJsonValue(value);
  if (cbor.isInteger()) {
    return cbor.toInteger();
  }
  // A number written with a fraction or exponent still counts when it is a whole value in range.
  const double d = value.toDouble();
  // The upper bound is exclusive: the largest int64_t has no exact double, and 2^63 itself does
  // not fit. Without the range test the cast below would be undefined for larger values.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(d);
}

// Leaving absent fields out preserves the difference between inheriting a value and setting it to
// the same value.
QJsonObject encode(const InheritableSettings& s) {
  QJsonObject o;
  if (s.color) o.insert(QStringLiteral("color"), rawValue(*s.color));
  if (s.icon) o.insert(QStringLiteral("icon"), rawValue(*s.icon));
  if (s.risk) o.insert(QStringLiteral("risk"), rawValue(*s.risk));
  if (s.username) o.insert(QStringLiteral("username"), *s.username);
  if (s.domain) o.insert(QStringLiteral("domain"), *s.domain);
  // int64_t and qint64 can be different types of the same width, and the cast picks the integer
  // constructor of QJsonValue without ambiguity.
  if (s.port) o.insert(QStringLiteral("port"), static_cast<qint64>(*s.port));
  if (s.storesPassword) o.insert(QStringLiteral("storesPassword"), *s.storesPassword);
  if (s.sizing) o.insert(QStringLiteral("sizing"), rawValue(*s.sizing));
  if (s.fixedWidth) o.insert(QStringLiteral("fixedWidth"), static_cast<qint64>(*s.fixedWidth));
  if (s.fixedHeight) o.insert(QStringLiteral("fixedHeight"), static_cast<qint64>(*s.fixedHeight));
  if (s.colorDepth) o.insert(QStringLiteral("colorDepth"), rawValue(*s.colorDepth));
  if (s.sharesClipboard) o.insert(QStringLiteral("sharesClipboard"), *s.sharesClipboard);
  if (s.viewOnly) o.insert(QStringLiteral("viewOnly"), *s.viewOnly);
  if (s.scalesCursor) o.insert(QStringLiteral("scalesCursor"), *s.scalesCursor);
  return o;
}

QJsonObject encode(const Site& site) {
  QJsonObject o;
  o.insert(QStringLiteral("id"), uuidText(site.id));
  if (site.parentID) o.insert(QStringLiteral("parentID"), uuidText(*site.parentID));
  o.insert(QStringLiteral("name"), site.name);
  o.insert(QStringLiteral("host"), site.host);
  o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(site.tags));
  o.insert(QStringLiteral("settings"), encode(site.settings));
  o.insert(QStringLiteral("order"), static_cast<qint64>(site.order));
  // Written only when set, so that an absent kind stays absent after a round trip instead of
  // turning into an explicit rdp.
  if (site.kind) o.insert(QStringLiteral("kind"), rawValue(*site.kind));
  return o;
}

QJsonObject encode(const SiteFolder& folder) {
  QJsonObject o;
  o.insert(QStringLiteral("id"), uuidText(folder.id));
  if (folder.parentID) o.insert(QStringLiteral("parentID"), uuidText(*folder.parentID));
  o.insert(QStringLiteral("name"), folder.name);
  o.insert(QStringLiteral("settings"), encode(folder.settings));
  o.insert(QStringLiteral("order"), static_cast<qint64>(folder.order));
  // Written even when it holds the default, because decodeFolder requires the member.
  o.insert(QStringLiteral("isExpanded"), folder.isExpanded);
  return o;
}

std::optional<InheritableSettings> decodeSettings(const QJsonValue& value) {
  if (!value.isObject()) {
    return std::nullopt;
  }
  const QJsonObject o = value.toObject();
  InheritableSettings s;
  bool ok = true;
  // Once one field is refused, ok stays false and the later members are no longer read; the partly
  // filled settings are then discarded. An empty object passes, with every field absent.
  const auto take = [&](auto& field, const char* key, auto read) {
    ok = ok && optionalMember(o, QString::fromLatin1(key), read, field);
  };
  take(s.color, "color", enumeration<SiteColor, siteColorFromRawValue>);
  take(s.icon, "icon", enumeration<SiteIcon, siteIconFromRawValue>);
  take(s.risk, "risk", enumeration<RiskLevel, riskLevelFromRawValue>);
  take(s.username, "username", text);
  take(s.domain, "domain", text);
  take(s.port, "port", integer);
  take(s.storesPassword, "storesPassword", boolean);
  take(s.sizing, "sizing", enumeration<DesktopSizing, desktopSizingFromRawValue>);
  take(s.fixedWidth, "fixedWidth", integer);
  take(s.fixedHeight, "fixedHeight", integer);
  take(s.colorDepth, "colorDepth", colorDepth);
  take(s.sharesClipboard, "sharesClipboard", boolean);
  take(s.viewOnly, "viewOnly", boolean);
  take(s.scalesCursor, "scalesCursor", boolean);
  if (!ok) {
    return std::nullopt;
  }
  return s;
}

std::optional<Site> decodeSite(const QJsonValue& value) {
  std::optional<Site> site = decodeNode<Site>(value);
  if (!site) {
    return std::nullopt;
  }
  // decodeNode succeeded, so the value is known to be an object.
  const QJsonObject o = value.toObject();
  const auto host = text(o.value(QStringLiteral("host")));
  std::optional<SiteKind> kind;
  const bool kindOK = optionalMember(o, QStringLiteral("kind"), enumeration<SiteKind, siteKindFromRawValue>, kind);
  const QJsonValue tagsValue = o.value(QStringLiteral("tags"));
  // tags must be present as an array, though it may be empty; kind may be missing.
  if (!host || !kindOK || !tagsValue.isArray()) {
    return std::nullopt;
  }
  QStringList tags;
  for (const QJsonValue tag : tagsValue.toArray()) {
    if (!tag.isString()) {
      return std::nullopt;
    }
    tags.append(wellFormed(tag.toString()));
  }
  site->host = *host;
  site->tags = std::move(tags);
  site->kind = kind;
  return site;
}

std::optional<SiteFolder> decodeFolder(const QJsonValue& value) {
  std::optional<SiteFolder> folder = decodeNode<SiteFolder>(value);
  // This runs before the node is checked: toObject gives an empty object for any other value, so
  // the reader just refuses the undefined member.
  const auto expanded = boolean(value.toObject().value(QStringLiteral("isExpanded")));
  if (!folder || !expanded) {
    return std::nullopt;
  }
  folder->isExpanded = *expanded;
  return folder;
}

// One refused element refuses the whole list. Skipping it instead would let a later save write the
// catalogue back without that node.
template <typename T, std::optional<T> (*decodeOne)(const QJsonValue&)>
std::optional<QList<T>> decodeList(const QJsonValue& value) {
  if (!value.isArray()) {
    return std::nullopt;
  }
  const QJsonArray array = value.toArray();
  QList<T> list;
  list.reserve(array.size());
  for (const QJsonValue element : array) {
    std::optional<T> node = decodeOne(element);
    if (!node) {
      return std::nullopt;
    }
    list.append(std::move(*node));
  }
  return list;
}

std::optional<QList<Site>> decodeSites(const QJsonValue& value) { return decodeList<Site, decodeSite>(value); }

std::optional<QList<SiteFolder>> decodeFolders(const QJsonValue& value) {
  return decodeList<SiteFolder, decodeFolder>(value);
}

// Starts at depth 0 and ends with the last bracket or value, with no trailing newline.
QByteArray write(const QJsonValue& value, Slash slash) {
  QByteArray out;
  appendValue(out, value, slash, 0);
  return out;
}

}  // namespace corvane::json
