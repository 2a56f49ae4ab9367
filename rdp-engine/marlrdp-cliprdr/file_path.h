// Turning a file name received from the server into a safe local file name and relative path.
//
//   auto p = sanitize_file_path("dir\\sub\\a.txt");   // {"a.txt", "dir\\sub"}
//   auto q = sanitize_file_path("..\\..\\");           // rejected: nothing
//
// A result is always a plain relative name: no root, drive or "\\?\" prefix, no "." or ".."
// component, no separator inside a component, no control or reserved character (< > : " | ? *,
// each replaced by "_"), and no Windows device name (CON, NUL, COM1, ... get a "_" in front).
// The relative path joins its components with "\".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marlrdp_cliprdr {

struct SanitizedFilePath {
    std::string file_name;
    std::optional<std::string> relative_path;
    bool operator==(const SanitizedFilePath&) const = default;
};

// The fallback name of a file whose name was rejected.
inline constexpr std::string_view kUnnamedFile = "unnamed_file";

std::optional<SanitizedFilePath> sanitize_file_path(std::string_view name);

// "/x", "\\?\x", "\\.\x", "\\server", "//server" or "C:..." (an ASCII letter and a colon).
bool is_absolute_path(std::string_view path);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (ASCII case ignored), with or without an extension.
bool is_windows_device_name(std::string_view name);

}  // namespace marlrdp_cliprdr
