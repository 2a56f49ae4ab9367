// Client Info PDU (MS-RDPBCGR 2.2.1.11): the Info Packet with its extended part, the time zone
// and the client auto-reconnect packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/session_info.h"

namespace marlrdp_pdu::rdp::client_info {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// Bits of the Info Packet flags. The encoder and decoder act on only two of these: UNICODE, which
// picks the form of the five strings, and COMPRESSION_TYPE_MASK. The others pass through as given.
struct ClientInfoFlags {
    static constexpr std::uint32_t MOUSE = 0x00000001;
    static constexpr std::uint32_t DISABLE_CTRL_ALT_DEL = 0x00000002;
    static constexpr std::uint32_t AUTOLOGON = 0x00000008;
    // Decides whether the domain, user name, password, shell and working directory are UTF-16LE
    // with a 2-byte terminator or single bytes with a 1-byte one. The extended info is UTF-16LE
    // either way.
    static constexpr std::uint32_t UNICODE = 0x00000010;
    static constexpr std::uint32_t MAXIMIZE_SHELL = 0x00000020;
    static constexpr std::uint32_t LOGON_NOTIFY = 0x00000040;
    // Independent of ClientInfo::compression_type: encoding writes the type whether or not this
    // bit is set, and does not set the bit itself.
    static constexpr std::uint32_t COMPRESSION = 0x00000080;
    static constexpr std::uint32_t ENABLE_WINDOWS_KEY = 0x00000100;
    static constexpr std::uint32_t REMOTE_CONSOLE_AUDIO = 0x00002000;
    static constexpr std::uint32_t FORCE_ENCRYPTED_CS_PDU = 0x00004000;
    static constexpr std::uint32_t RAIL = 0x00008000;
    static constexpr std::uint32_t LOGON_ERRORS = 0x00010000;
    static constexpr std::uint32_t MOUSE_HAS_WHEEL = 0x00020000;
    static constexpr std::uint32_t PASSWORD_IS_SC_PIN = 0x00040000;
    static constexpr std::uint32_t NO_AUDIO_PLAYBACK = 0x00080000;
    static constexpr std::uint32_t USING_SAVED_CREDS = 0x00100000;
    static constexpr std::uint32_t AUDIO_CAPTURE = 0x00200000;
    static constexpr std::uint32_t VIDEO_DISABLE = 0x00400000;
    // Bits 9-12 hold the compression type.
    static constexpr std::uint32_t COMPRESSION_TYPE_MASK = 0x00001E00;
};

// The bulk compression type announced in the Info Packet flags.
enum class CompressionType : std::uint8_t { K8 = 0, K64 = 1, Rdp6 = 2, Rdp61 = 3 };

// Bits to be combined with OR into performance_flags; DISABLE_WALLPAPER with DISABLE_THEMING gives
// 0x9. DISABLE bits switch a feature off while ENABLE bits switch one on, so zero does not mean
// that every feature is wanted.
struct PerformanceFlags {
    static constexpr std::uint32_t DISABLE_WALLPAPER = 0x00000001;
    static constexpr std::uint32_t DISABLE_FULLWINDOWDRAG = 0x00000002;
    static constexpr std::uint32_t DISABLE_MENUANIMATIONS = 0x00000004;
    static constexpr std::uint32_t DISABLE_THEMING = 0x00000008;
    static constexpr std::uint32_t RESERVED1 = 0x00000010;
    static constexpr std::uint32_t DISABLE_CURSOR_SHADOW = 0x00000020;
    static constexpr std::uint32_t DISABLE_CURSORSETTINGS = 0x00000040;
    static constexpr std::uint32_t ENABLE_FONT_SMOOTHING = 0x00000080;
    static constexpr std::uint32_t ENABLE_DESKTOP_COMPOSITION = 0x00000100;
    static constexpr std::uint32_t RESERVED2 = 0x80000000;
};

// Wire values, which follow Windows numbering. Do not replace them with the platform's AF_INET6,
// which differs between systems (10 on Linux, 23 here). Decoding keeps other values as they are.
enum class AddressFamily : std::uint16_t { Inet = 0x0002, Inet6 = 0x0017 };

// The password is wiped from memory when the value goes away.
struct Credentials {
    std::string username;
    std::string password;
    // Absent and empty encode alike, and decoding a zero length gives nullopt, so an empty domain
    // does not survive a round trip as such.
    std::optional<std::string> domain;

    Credentials() = default;
    Credentials(std::string user, std::string pass, std::optional<std::string> dom)
        : username(std::move(user)), password(std::move(pass)), domain(std::move(dom)) {}
    // Can stay defaulted, since a new object has no earlier password to overwrite; the assignments
    // do have one, so they are written out.
    Credentials(const Credentials&) = default;
    Credentials& operator=(const Credentials&);
    // The declared destructor would suppress the implicit moves, and values would then be copied,
    // password included. Being noexcept also lets std::vector move its elements when it grows.
    Credentials(Credentials&&) noexcept;
    Credentials& operator=(Credentials&&) noexcept;
    ~Credentials();
    bool operator==(const Credentials&) const = default;
};

// TS_SYSTEMTIME.
struct SystemTime {
    // The fields are listed in wire order and are not range checked. The zero defaults matter: a
    // value equal to SystemTime{} is read as an absent date.
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day_of_week = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

// TS_TIME_ZONE_INFORMATION (172 bytes). Absent dates are written as all zeros.
struct TimezoneInfo {
    // Bias 4, name 64, date 16, bias 4, name 64, date 16, bias 4. It is the same whatever the
    // names hold.
    static constexpr std::size_t SIZE = 172;
    // Signed minutes to add to local time to get UTC, so a zone one hour ahead of UTC has -60.
    std::int32_t bias = 0;
    // Encoded into 64 bytes, which leaves room for 31 UTF-16 units; a longer name is cut and does
    // not compare equal after a round trip.
    std::string standard_name;
    std::optional<SystemTime> standard_date;
    std::int32_t standard_bias = 0;
    std::string daylight_name;
    std::optional<SystemTime> daylight_date;
    std::int32_t daylight_bias = 0;

    std::string_view name() const { return "TimezoneInfo"; }
    std::size_t size() const { return SIZE; }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<TimezoneInfo> decode(ReadCursor& src);
    bool operator==(const TimezoneInfo&) const = default;
};

// ARC_CS_PRIVATE_PACKET: the logon id and the HMAC-MD5 security verifier.
struct ClientAutoReconnect {
    // Also goes on the wire twice: inside the packet as its own length, and in front of it in the
    // optional tail.
    static constexpr std::size_t SIZE = 28;
    std::uint32_t logon_id = 0;
    std::array<std::uint8_t, 16> security_verifier{};

    // Verifier = HMAC-MD5 keyed with the server's random bits over the 32-byte client random,
    // which is all zeros under Enhanced RDP Security (no client random is exchanged).
    static ClientAutoReconnect from_server_cookie(const session_info::ServerAutoReconnect& cookie);
    // For sessions in which a client random was exchanged. The other overload calls this one.
    static ClientAutoReconnect from_server_cookie(const session_info::ServerAutoReconnect& cookie,
                                                  const std::array<std::uint8_t, 32>& client_random);
    std::array<std::uint8_t, SIZE> to_bytes() const;
    static std::optional<ClientAutoReconnect> from_bytes(std::span<const std::uint8_t> bytes);
    bool operator==(const ClientAutoReconnect&) const = default;
};

// The optional tail of the extended info; fields are written in order up to the first absent one.
struct ExtendedClientOptionalInfo {
    // Heads the chain: without a time zone none of the fields below reach the wire, even if they
    // are set.
    std::optional<TimezoneInfo> timezone;
    std::optional<std::uint32_t> session_id;
    std::optional<std::uint32_t> performance_flags;  // PerformanceFlags
    // The exception to the stop at an absent field: if a key name is set, a zero length is written
    // in place of this packet and the chain goes on.
    std::optional<ClientAutoReconnect> auto_reconnect;
    std::optional<std::string> dynamic_dst_time_zone_key_name;
    // Written as a u16 of 0 or 1, and only if the key name is present; when read, any nonzero
    // value counts as true.
    std::optional<bool> dynamic_daylight_time_disabled;

    std::size_t size() const;
    bool operator==(const ExtendedClientOptionalInfo&) const = default;
};

// Each setter stores its field and returns the builder for chaining. Gaps are not reported:
// performance flags set without a time zone and a session id are kept in the value but left out
// when it is encoded. build() returns a copy, so the builder can be used further.
class ExtendedClientOptionalInfoBuilder {
public:
    ExtendedClientOptionalInfoBuilder& timezone(TimezoneInfo tz);
    ExtendedClientOptionalInfoBuilder& session_id(std::uint32_t id);
    ExtendedClientOptionalInfoBuilder& performance_flags(std::uint32_t flags);
    ExtendedClientOptionalInfoBuilder& auto_reconnect(ClientAutoReconnect arc);
    // The 28 wire bytes of a client auto-reconnect packet; ignored when they do not parse.
    ExtendedClientOptionalInfoBuilder& auto_reconnect_cookie(std::span<const std::uint8_t> bytes);
    ExtendedClientOptionalInfo build() const { return info_; }

private:
    ExtendedClientOptionalInfo info_;
};

// Both strings are written with a terminator that their length fields count, so an empty one has
// length 2.
struct ExtendedClientInfo {
    AddressFamily address_family = AddressFamily::Inet;
    std::string address;
    std::string dir;
    std::optional<ExtendedClientOptionalInfo> optional_data;
    bool operator==(const ExtendedClientInfo&) const = default;
};

struct ClientInfo {
    Credentials credentials;
    // Carried as a number only; no text is converted with it.
    std::uint32_t code_page = 0;
    // Type bits placed here are dropped by encode, and decode clears them, so a value that has
    // them does not compare equal after a round trip.
    std::uint32_t flags = 0;  // ClientInfoFlags, without the compression type bits
    CompressionType compression_type = CompressionType::K8;
    std::string alternate_shell;
    std::string work_dir;
    ExtendedClientInfo extra_info;

    std::string_view name() const { return "ClientInfo"; }
    // Must equal the number of bytes encode writes, since encode relies on it for its check of the
    // room left.
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientInfo> decode(ReadCursor& src);
    bool operator==(const ClientInfo&) const = default;
};

struct ClientInfoPdu {
    // The default already carries InfoPkt. Encoding writes the header as it stands, so a caller
    // that replaces the flags must keep that bit, or decode will refuse the packet.
    headers::BasicSecurityHeader security_header{headers::SecurityFlags(headers::SecurityFlag::InfoPkt)};
    ClientInfo client_info;

    std::string_view name() const { return "ClientInfoPdu"; }
    std::size_t size() const { return headers::BasicSecurityHeader::SIZE + client_info.size(); }
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientInfoPdu> decode(ReadCursor& src);
    bool operator==(const ClientInfoPdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::client_info
