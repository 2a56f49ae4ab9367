/*
 * Reduces a received file name to components that can be used below a local folder.
 * sanitize_file_path strips trailing NULs, splits on both kinds of slash, drops root, drive and
 * dot components, then passes what is left through safe_component. The last component becomes the
 * file name and those before it the relative path. The result is joined once more and checked with
 * is_absolute_path before it is returned; a name with nothing usable left gives nullopt.
 */
#include "marlrdp-cliprdr/file_path.h"

#include <array>
#include <vector>

namespace marlrdp_cliprdr {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive(std::string_view component) {
    return component.size() == 2 && is_ascii_letter(component[0]) && component[1] == ':';
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// One component made safe for any local file system: reserved and control characters become "_",
// a device name gets "_" in front.
std::string safe_component(std::string_view component) {
    std::string out(component);
    for (auto& c : out) {
        if (is_reserved(static_cast<unsigned char>(c))) c = '_';
    }
    // Only the front changes, so "con.txt" becomes "_con.txt" and keeps its extension.
    if (is_windows_device_name(out)) out.insert(out.begin(), '_');
    return out;
}

}  // namespace

bool is_absolute_path(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/') return true;
    if (path.size() >= 4 && (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\\\.\\")) return true;
    if (path.size() >= 2 && (path.substr(0, 2) == "\\\\" || path.substr(0, 2) == "//")) return true;
    // No separator is needed after the colon, so the drive-relative "C:x" counts as absolute too.
    return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_windows_device_name(std::string_view name) {
    static constexpr std::array<std::string_view, 22> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    };
    // The stem ends at the first dot, not the last: "nul.tar.gz" is compared as "nul". Without a
    // dot, find gives npos and substr keeps the whole name.
    const std::string_view stem = name.substr(0, name.find('.'));
    for (auto device : kDevices) {
        if (device.size() != stem.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < stem.size() && same; ++i) same = ascii_upper(stem[i]) == device[i];
        if (same) return true;
    }
    return false;
}

std::optional<SanitizedFilePath> sanitize_file_path(std::string_view name) {
    while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    // Trailing NULs were padding and are gone by now; one left inside the name rejects it rather
    // than cutting it short.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> parts;
    if (name.find_first_of("/\\") == std::string_view::npos) {
        if (name == "." || name == "..") return std::nullopt;
        parts.push_back(name);
    } else {
        std::size_t start = 0;
        // The bound is inclusive because a trailing slash leaves start equal to name.size(); that
        // pass sees an empty part, skips it and ends the loop.
        while (start <= name.size()) {
            const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
            const auto part = name.substr(start, end - start);
            // ".." is dropped, not resolved, so "a\..\b" gives "a\b" and not "b".
            if (!part.empty() && part != "." && part != "..") parts.push_back(part);
            start = end + 1;
        }
        if (parts.empty()) return std::nullopt;
        // The root marker of a "\\?\" name, then a drive.
        std::size_t first = 0;
        // "\\?\C:\x" splits into "?", "C:" and "x", so first becomes 2 and only "x" remains.
        if (parts[0] == "?") {
            if (parts.size() == 1) return std::nullopt;
            first = 1;
            if (is_drive(parts[1])) first = 2;
        } else if (is_drive(parts[0])) {
            first = 1;
        }
        // A bare root such as "C:\" has no component after the drive and is rejected.
        if (first >= parts.size()) return std::nullopt;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(first));
    }

    SanitizedFilePath out;
    out.file_name = safe_component(parts.back());
    if (parts.size() > 1) {
        std::string rel;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (i) rel += '\\';
            rel += safe_component(parts[i]);
        }
        out.relative_path = std::move(rel);
    }
    // Nothing above can leave a root in front; refuse rather than trust that.
    const std::string joined = out.relative_path ? *out.relative_path + "\\" + out.file_name : out.file_name;
    if (is_absolute_path(joined)) return std::nullopt;
    return out;
}

}  // namespace marlrdp_cliprdr
