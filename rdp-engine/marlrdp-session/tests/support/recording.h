// A recorded xrdp session: what the active stage needs to be rebuilt, and every server frame after
// the connection sequence with its arrival time.
//
// Little-endian: "CVRS", u16 width, u16 height, u16 I/O channel, u16 user channel, u32 share id,
// u16 cliprdr channel, u16 drdynvc channel, u8 server pointer, u8 software pointer, u64 hash of the
// framebuffer after the last frame; then per frame u32 milliseconds since the first, u8 action,
// u32 length, the bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-connector/connector.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/find_size.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_session::test {

// The clipboard channel as a bare processor: it announces "cliprdr" and ignores what arrives.
class IgnoredClipboard final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_session::test::IgnoredClipboard";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::CLIPRDR;
    std::string debug_text() const override { return "IgnoredClipboard"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("cliprdr"); }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t>) override {
        return std::vector<marlrdp_svc::SvcMessage>{};
    }
};

struct RecordedFrame {
    std::uint32_t at_ms = 0;
    marlrdp_pdu::PduFrameAction action = marlrdp_pdu::PduFrameAction::FastPath;
    std::vector<std::uint8_t> bytes;
};

struct Recording {
    std::uint16_t width = 0, height = 0, io_channel = 0, user_channel = 0;
    std::uint32_t share_id = 0;
    std::uint16_t cliprdr_channel = 0, drdynvc_channel = 0;
    bool server_pointer = true, software_pointer = false;
    std::uint64_t final_hash = 0;
    std::vector<RecordedFrame> frames;

    // The connection result the recorded session had (the clipboard ignored, an empty dynamic-channel client).
    marlrdp_connector::ConnectionResult connection_result() const {
        marlrdp_connector::ConnectionResult r;
        r.io_channel_id = io_channel;
        r.user_channel_id = user_channel;
        r.share_id = share_id;
        r.desktop_size = {width, height};
        r.enable_server_pointer = server_pointer;
        r.pointer_software_rendering = software_pointer;
        r.static_channels.insert(std::make_unique<IgnoredClipboard>());
        r.static_channels.insert(std::make_unique<marlrdp_dvc::client::DrdynvcClient>());
        r.static_channels.attach_channel_id<IgnoredClipboard>(cliprdr_channel);
        r.static_channels.attach_channel_id<marlrdp_dvc::client::DrdynvcClient>(drdynvc_channel);
        return r;
    }
};

// FNV-1a over the bytes.
inline std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

namespace recording_detail {
inline void put(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint64_t get(const std::vector<std::uint8_t>& in, std::size_t& at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{in.at(at + static_cast<std::size_t>(i))} << (8 * i);
    at += static_cast<std::size_t>(n);
    return v;
}
}  // namespace recording_detail

inline void save_recording(const Recording& r, const std::string& path) {
    using recording_detail::put;
    std::vector<std::uint8_t> out = {'C', 'V', 'R', 'S'};
    put(out, r.width, 2);
    put(out, r.height, 2);
    put(out, r.io_channel, 2);
    put(out, r.user_channel, 2);
    put(out, r.share_id, 4);
    put(out, r.cliprdr_channel, 2);
    put(out, r.drdynvc_channel, 2);
    put(out, r.server_pointer, 1);
    put(out, r.software_pointer, 1);
    put(out, r.final_hash, 8);
    for (const auto& f : r.frames) {
        put(out, f.at_ms, 4);
        put(out, static_cast<std::uint8_t>(f.action), 1);
        put(out, f.bytes.size(), 4);
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

inline std::optional<Recording> load_recording(const std::string& path) {
    using recording_detail::get;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 30 || in[0] != 'C' || in[1] != 'V' || in[2] != 'R' || in[3] != 'S') return std::nullopt;
    Recording r;
    std::size_t at = 4;
    r.width = static_cast<std::uint16_t>(get(in, at, 2));
    r.height = static_cast<std::uint16_t>(get(in, at, 2));
    r.io_channel = static_cast<std::uint16_t>(get(in, at, 2));
    r.user_channel = static_cast<std::uint16_t>(get(in, at, 2));
    r.share_id = static_cast<std::uint32_t>(get(in, at, 4));
    r.cliprdr_channel = static_cast<std::uint16_t>(get(in, at, 2));
    r.drdynvc_channel = static_cast<std::uint16_t>(get(in, at, 2));
    r.server_pointer = get(in, at, 1) != 0;
    r.software_pointer = get(in, at, 1) != 0;
    r.final_hash = get(in, at, 8);
    while (at + 9 <= in.size()) {
        RecordedFrame f;
        f.at_ms = static_cast<std::uint32_t>(get(in, at, 4));
        f.action = static_cast<marlrdp_pdu::PduFrameAction>(get(in, at, 1));
        const std::size_t n = get(in, at, 4);
        if (at + n > in.size()) return std::nullopt;
        f.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        r.frames.push_back(std::move(f));
    }
    return r;
}

}  // namespace marlrdp_session::test
