// File names from the server: an accepted name is a plain relative name that stays inside its
// folder (no root, drive, "." or "..", separator, NUL, control or reserved character, device name).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "marlrdp-cliprdr/file_path.h"

namespace {

void check_component(std::string_view c) {
    if (c.empty() || c == "." || c == "..") std::abort();
    for (unsigned char ch : c) {
        if (ch < 0x20 || ch == 0x7F) std::abort();
        if (std::string_view("<>:\"|?*/\\").find(static_cast<char>(ch)) != std::string_view::npos) std::abort();
    }
    if (marlrdp_cliprdr::is_windows_device_name(c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto safe = marlrdp_cliprdr::sanitize_file_path(name);
    if (!safe) return 0;
    check_component(safe->file_name);
    std::string joined = safe->file_name;
    if (safe->relative_path) {
        std::string_view rel = *safe->relative_path;
        if (rel.empty()) std::abort();
        for (;;) {
            const auto bar = rel.find('\\');
            check_component(rel.substr(0, bar));
            if (bar == std::string_view::npos) break;
            rel.remove_prefix(bar + 1);
        }
        joined = *safe->relative_path + "\\" + joined;
    }
    if (marlrdp_cliprdr::is_absolute_path(joined)) std::abort();
    return 0;
}
