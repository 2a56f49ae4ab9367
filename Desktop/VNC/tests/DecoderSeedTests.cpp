// The fuzz targets' seed rectangles are well formed: each decodes completely.

#include "Desktop/VNC/fuzz/FuzzHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::vnc {
namespace {

TEST(DecoderSeeds, EverySeedDecodesCleanly) {
  const std::pair<const char*, int32_t> targets[] = {
      {"raw", encoding::raw},         {"copyrect", encoding::copyRect}, {"rre", encoding::rre},
      {"hextile", encoding::hextile}, {"zrle", encoding::zrle},         {"tight", encoding::tight},
      {"cursor", encoding::cursor}};
  // The directory name also labels the failures, so a bad seed can be traced to its encoding.
  for (const auto& [name, enc] : targets) {
    const auto dir = std::filesystem::path(CORVANE_TEST_DATA_DIR) / "fuzz" / "corpus" / name;
    // Iterating over a missing directory would throw, so this reports the path first.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto outcome = fuzzing::run(bytes.data(), bytes.size(), enc);
      // The streamed text is evaluated only on failure, so the error is dereferenced only when
      // there is one.
      EXPECT_FALSE(outcome.error.has_value())
          << entry.path() << ": " << outcome.error->localizedDescription().toStdString();
      // An input of just the mode byte ends without an error, so success alone proves nothing.
      EXPECT_GT(outcome.rectangles, 0) << entry.path();
      ++seeds;
    }
    // An empty directory would skip the loop and pass unchecked.
    EXPECT_GT(seeds, 0) << name;
  }
}

}  // namespace
}  // namespace corvane::vnc
