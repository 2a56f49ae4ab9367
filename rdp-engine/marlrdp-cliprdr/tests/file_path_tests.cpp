// Remote file names made safe: traversal, roots, devices and reserved characters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "marlrdp-cliprdr/file_path.h"

namespace marlrdp_cliprdr {
namespace {

struct Case {
    std::string remote;
    std::optional<SanitizedFilePath> expected;  // nothing: rejected
};

// Leaving out rel means the result has no directory part at all, which is not the same as an empty
// string.
SanitizedFilePath p(std::string name, std::optional<std::string> rel = std::nullopt) {
    return {std::move(name), std::move(rel)};
}

TEST(SanitizeFilePath, Table) {
    using namespace std::string_literals;
    // The s suffix keeps embedded zero characters, which a plain literal would cut off. Trailing
    // zeros are stripped, while one inside the name rejects the path. "C:\\x" loses its drive, but
    // a bare "C:" is kept as a name and becomes "C_".
    const std::vector<Case> cases = {
        {"dir/sub/a.txt", p("a.txt", "dir\\sub")},
        {"C:\\Users\\demo\\a.txt", p("a.txt", "Users\\demo")},
        {"..\\..\\a.txt", p("a.txt")},
        {"a/../b", p("b", "a")},
        {"\\\\?\\C:\\dir\\f.txt", p("f.txt", "dir")},
        {"\\\\server\\share\\f", p("f", "server\\share")},
        {"\\\\.\\C:\\x", p("x")},
        {"a.txt\0\0"s, p("a.txt")},
        {"plain.txt", p("plain.txt")},
        {"/", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"\0"s, std::nullopt},
        {"C:\\", std::nullopt},
        {"\\\\?\\C:", std::nullopt},
        {"\\\\?\\", std::nullopt},
        {"a\0b"s, std::nullopt},
        // Beyond traversal: reserved and control characters, device names.
        {"C:", p("C_")},
        {"C:evil.txt", p("C_evil.txt")},
        {"what?.txt", p("what_.txt")},
        {"a\tb\x7f<>|\"*.txt", p("a_b______.txt")},
        {"CON", p("_CON")},
        {"dir/nul.txt", p("_nul.txt", "dir")},
        {"LPT1/x", p("x", "_LPT1")},
        {"x/C:/y", p("y", "x\\C_")},
        {"CONSOLE.txt", p("CONSOLE.txt")},
        {"COM10", p("COM10")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(sanitize_file_path(c.remote), c.expected);
    }
}

TEST(SanitizeFilePath, Helpers) {
    for (const char* abs : {"/etc", "\\\\?\\C:", "\\\\.\\pipe", "\\\\server", "//server", "C:", "c:x"}) {
        EXPECT_TRUE(is_absolute_path(abs)) << abs;
    }
    // Two backslashes alone are the one absolute entry here, hence the comparison. A single
    // backslash is not absolute, and a drive needs a letter, so "1:" is not one.
    for (const char* rel : {"", "a", "\\", "a/b", "1:", "\\\\"}) {
        EXPECT_EQ(is_absolute_path(rel), std::string(rel) == "\\\\") << rel;
    }
    // Case is ignored and only the part before the first dot counts, so "Lpt1.tar.gz" is a device.
    for (const char* dev : {"CON", "con.txt", "Lpt1.tar.gz", "com9", "NUL"})
        EXPECT_TRUE(is_windows_device_name(dev)) << dev;
    // COM needs exactly one digit from 1 to 9, and ".con" has nothing before its dot.
    for (const char* name : {"CONSOLE", "COM10", "COM0", "LPT", "", ".con"})
        EXPECT_FALSE(is_windows_device_name(name)) << name;
}

}  // namespace
}  // namespace marlrdp_cliprdr
