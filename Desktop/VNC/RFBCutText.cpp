// The legacy cut-text encodings: strict UTF-8, code page 949 and Latin-1, converted with iconv.

#include "Desktop/VNC/RFBClient.h"

#include <QStringDecoder>

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace corvane::vnc {

namespace {

// Converts with iconv. Strict: any unconvertible or incomplete input fails. Lossy: each
// unconvertible input character (UTF-8 input) becomes one "?".
std::optional<std::vector<uint8_t>> convert(const char* to, const char* from, std::span<const uint8_t> input,
                                            bool lossy) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A first guess at the size: 10 input bytes get 36. The loop doubles it if iconv runs out of
  // room.
  std::vector<uint8_t> out(input.size() * 2 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  size_t inLeft = input.size();
  size_t produced = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = out.size() - produced;
    const size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // iconv advances its pointers even when it stops early, so the output so far is counted before
    // errno is examined.
    produced = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (!lossy) {
      ok = false;
      break;
    }
    // Skip one UTF-8 character and stand "?" in for it.
    const auto lead = static_cast<uint8_t>(*in);
    // The lead byte gives the character's length: 0xC3 means 2, 0xED 3 and 0xF0 4, so a four-byte
    // emoji becomes one "?". A stray continuation byte counts as 1.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Keeps a character cut off at the end from taking inLeft below zero, where it would wrap.
    length = std::min(length, inLeft);
    in += length;
    inLeft -= length;
    if (produced == out.size()) out.resize(out.size() * 2);
    out[produced++] = '?';
  }
  if (ok) {
    // Flush any shift state.
    char* outPtr = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = out.size() - produced;
    if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1) && !lossy) ok = false;
    produced = out.size() - outLeft;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

// Strict decoders go first because Latin-1 accepts any byte and would hide a better match. The
// bytes B0 A1 are invalid UTF-8 but decode as U+AC00 in code page 949.
QString RFBClient::decodeLegacyCutText(std::span<const uint8_t> bytes) {
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<qsizetype>(bytes.size());
  // Stateless makes a sequence cut off at the end an error instead of holding it for a further
  // call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(data, size));
  if (!utf8.hasError()) return text;
  if (auto korean = convert("UTF-8", "CP949", bytes, false)) {
    return QString::fromUtf8(reinterpret_cast<const char*>(korean->data()), static_cast<qsizetype>(korean->size()));
  }
  return QString::fromLatin1(data, size);
}

std::vector<uint8_t> RFBClient::encodeLegacyCutText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(utf8.constData()),
                                       static_cast<size_t>(utf8.size()));
  // An empty result is accepted only for empty text; otherwise the Latin-1 form below is used.
  if (auto korean = convert("CP949", "UTF-8", bytes, true); korean && (!korean->empty() || utf8.isEmpty())) {
    return *korean;
  }
  std::vector<uint8_t> latin;
  // Going through UCS-4 gives one "?" for a character outside the basic plane, not one for each
  // surrogate. U+00E9 becomes 0xE9.
  for (const char32_t c : text.toUcs4()) latin.push_back(c < 256 ? static_cast<uint8_t>(c) : uint8_t{'?'});
  return latin;
}

}  // namespace corvane::vnc
