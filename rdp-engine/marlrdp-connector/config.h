// The client-side settings of one RDP connection.
//
// A plain value read by every phase of the connection sequence. Copies are independent except
// for the licence cache, which every copy shares. Every copy that holds a password or PIN wipes
// it from memory when it is destroyed or overwritten.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "marlrdp-connector/license_cache.h"
#include "marlrdp-pdu/gcc/core_data.h"
#include "marlrdp-pdu/gcc/monitor_data.h"
#include "marlrdp-pdu/gcc/multi_transport_channel_data.h"
#include "marlrdp-pdu/nego.h"
#include "marlrdp-pdu/rdp/capability_sets.h"
#include "marlrdp-pdu/rdp/client_info.h"

namespace marlrdp_connector {

// A text that is overwritten with zeros before its memory is given back.
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
    SecretString(const char* text) : text_(text) {}             // NOLINT
    SecretString(const SecretString& other) : text_(other.text_) {}
    SecretString(SecretString&& other) noexcept : text_(other.text_) { other.wipe(); }
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { wipe(); }

    const std::string& expose() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(const SecretString& o) const { return text_ == o.text_; }

private:
    void wipe() noexcept;
    std::string text_;
};

struct SmartCardConfig {
    std::vector<std::uint8_t> certificate;  // DER X.509
    std::string reader_name;
    std::string container_name;
    std::string csp_name;
    std::vector<std::uint8_t> private_key;  // DER PKCS#1
};

struct Credentials {
    struct UsernamePassword {
        std::string username;
        SecretString password;
    };
    struct SmartCard {
        SecretString pin;
        std::optional<SmartCardConfig> config;
    };
    std::variant<UsernamePassword, SmartCard> value;

    static Credentials username_password(std::string username, std::string password) {
        return {UsernamePassword{std::move(username), SecretString(std::move(password))}};
    }
    const UsernamePassword* as_username_password() const { return std::get_if<UsernamePassword>(&value); }
    const SmartCard* as_smart_card() const { return std::get_if<SmartCard>(&value); }
    // The user name sent in the Client Info and licensing (empty for a smart card).
    std::string username() const;
    // The secret sent as the Client Info password (the PIN for a smart card).
    const SecretString& secret() const;
};

struct BitmapConfig {
    std::vector<marlrdp_pdu::rdp::capability_sets::Codec> codecs;
    std::uint32_t color_depth = 32;
    bool lossy_compression = false;
};

// The colour and new pointer cache sizes the client announces in its Pointer capability set.
inline constexpr std::uint16_t POINTER_CACHE_SIZE = 32;

// The MultiFragmentUpdate size the client confirms when the server sends none, and the least it
// accepts (MS-RDPBCGR 2.2.7.2.6).
inline constexpr std::uint32_t DEFAULT_MULTIFRAGMENT_SIZE = 8388608;
// The largest reassembled fast-path update the client takes for a desktop of this size and depth:
// one whole frame of raw pixels and a quarter more for the update and rectangle headers, never
// less than DEFAULT_MULTIFRAGMENT_SIZE. A server announcing more is answered with this.
std::uint32_t multifragment_bound(std::uint16_t width, std::uint16_t height, std::uint32_t bits_per_pixel);

struct Config {
    using KeyboardType = marlrdp_pdu::gcc::core_data::client::KeyboardType;
    using ConnectionType = marlrdp_pdu::gcc::core_data::client::ConnectionType;
    using MajorPlatformType = marlrdp_pdu::rdp::capability_sets::MajorPlatformType;
    using CompressionType = marlrdp_pdu::rdp::client_info::CompressionType;
    using TimezoneInfo = marlrdp_pdu::rdp::client_info::TimezoneInfo;
    using Monitor = marlrdp_pdu::gcc::monitor_data::Monitor;
    using MultiTransportFlags = marlrdp_pdu::gcc::multi_transport_channel_data::MultiTransportFlags;

    Credentials credentials;
    std::optional<std::string> domain;
    bool enable_tls = false;
    bool enable_credssp = true;
    // Standard RDP security carries the Client Info (and its password) without TLS: only on request.
    bool allow_standard_security = false;
    std::optional<marlrdp_pdu::nego::NegoRequestData> nego_request_data;
    std::string client_name;
    std::uint32_t client_build = 0;
    std::string client_dir;
    std::string ime_file_name;
    std::string dig_product_id;
    std::string alternate_shell;
    std::string work_dir;
    TimezoneInfo timezone;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    std::uint32_t desktop_scale_factor = 0;
    std::uint32_t keyboard_layout = 0;
    KeyboardType keyboard_type{4};
    std::uint32_t keyboard_subtype = 0;
    std::uint32_t keyboard_function_keys = 12;
    std::uint32_t performance_flags = 0;
    MajorPlatformType platform = MajorPlatformType::Unspecified;
    std::optional<BitmapConfig> bitmap;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<MultiTransportFlags> multitransport_flags;
    std::shared_ptr<LicenseCache> license_cache;
    std::optional<std::array<std::uint32_t, 4>> hardware_id;
    bool enable_remote_app = false;
    std::uint32_t remote_app_support_level = 0;
    bool autologon = false;
    bool enable_audio_playback = false;
    bool enable_audio_capture = false;
    bool enable_server_pointer = true;
    bool pointer_software_rendering = true;
    bool enable_graphics_pipeline = false;
    std::optional<CompressionType> compression_type;
    ConnectionType connection_type = ConnectionType::Lan;

    // 32 without bitmap settings, else their colour depth.
    std::uint32_t color_depth() const { return bitmap ? bitmap->color_depth : 32; }
};

}  // namespace marlrdp_connector
