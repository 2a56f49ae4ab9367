// Exchange bundles come from files the user picks: decoding must reject anything malformed, and a
// bundle that decodes must survive its own encoding unchanged.
#include "Features/Sites/SiteExchange.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<corvane::SiteExchange::Bundle> bundle = corvane::SiteExchange::decode(bytes);
  if (bundle) {
    const std::optional<corvane::SiteExchange::Bundle> again =
        corvane::SiteExchange::decode(corvane::SiteExchange::encode(*bundle));
    if (!again || !(*again == *bundle)) {
      std::abort();
    }
  }
  return 0;
}
