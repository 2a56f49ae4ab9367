/*
 * Builds the one-line trace text of GCC values by mutual recursion between two overload sets. A
 * debug_string overload for a struct passes its members to Fields, which calls render on each
 * value; render formats scalars, flags and enums itself, unwraps vectors and optionals, and hands
 * a struct back to its own debug_string. Nested blocks therefore expand inside their parent until
 * plain values are reached. Overload resolution picks the formatter, so a member of a new type
 * needs either a render overload or a debug_string declared ahead of the templates here.
 */
#include "marlrdp-pdu/tests/support/gcc_debug.h"

#include <cstdio>

namespace marlrdp_pdu::gcc {

namespace {

// The widest 64-bit value takes 16 hex digits, so with the prefix, the bracket and the terminating
// zero it needs 21 of the 32 bytes. Bits 0x5 under the name EncryptionMethod give
// "EncryptionMethod(0x5)", and an empty set prints as 0x0.
std::string hex_bits(std::string_view name, unsigned long long bits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(0x%llx)", bits);
    return std::string(name) + buf;
}

// Declared up front because the vector and optional templates below call render on their element
// type. For integers and standard types, argument-dependent lookup would not search this
// namespace, so an overload first declared after those templates would not be found from inside
// them.
std::string render(std::uint16_t v);
std::string render(std::uint32_t v);
std::string render(std::int32_t v);
std::string render(const std::string& v);
std::string render(const std::vector<std::uint8_t>& v);
std::string render(const nego::SecurityProtocol& v);
std::string render(const core_data::client::ClientEarlyCapabilityFlags& v);
std::string render(const core_data::client::SupportedColorDepths& v);
std::string render(const core_data::server::ServerEarlyCapabilityFlags& v);
std::string render(const security_data::EncryptionMethod& v);
std::string render(const ChannelOptions& v);
std::string render(const cluster_data::RedirectionFlags& v);
std::string render(const multi_transport_channel_data::MultiTransportFlags& v);
std::string render(const monitor_data::MonitorFlags& v);
std::string render(const std::array<std::uint8_t, 32>&);
std::string render(core_data::client::ColorDepth v);
std::string render(core_data::client::HighColorDepth v);
std::string render(core_data::client::SecureAccessSequence);
std::string render(core_data::client::ConnectionType v);
std::string render(security_data::EncryptionLevel v);
std::string render(cluster_data::RedirectionVersion v);
std::string render(monitor_extended_data::MonitorOrientation v);

std::string render(std::uint16_t v) { return std::to_string(v); }
std::string render(std::uint32_t v) { return std::to_string(v); }
std::string render(std::int32_t v) { return std::to_string(v); }
std::string render(const std::string& v) { return marlrdp_error::detail::debug_quoted(v); }
// Prints the count alone, so the contents stay out of the trace. Being a non-template exact match
// it wins over the vector template below, which would otherwise list the bytes one by one; three
// bytes give "[3 bytes]".
std::string render(const std::vector<std::uint8_t>& v) { return "[" + std::to_string(v.size()) + " bytes]"; }
// Bridges back to the structs: it takes part in overload resolution only for types that
// debug_string accepts. Without the constraint it would also be a candidate for types that have no
// such overload and fail inside its body.
template <typename T>
requires requires(const T& t) { debug_string(t); }
std::string render(const T& v) { return debug_string(v); }
// Declared before the vector template so that a vector of optionals can find it; the optional
// template is defined after the vector one and so already sees it for the opposite nesting.
template <typename T>
std::string render(const std::optional<T>& v);

template <typename T>
std::string render(const std::vector<T>& v) {
    // The separator goes in front of each element but the first, so two numbers give "[1004,
    // 1005]" and an empty vector gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += render(v[i]);
    }
    return out + "]";
}
template <typename T>
std::string render(const std::optional<T>& v) {
    // Both branches must be std::string, hence the explicit construction of the None text. The
    // value is dereferenced only when present, and a present 5 gives "Some(5)".
    return v ? "Some(" + render(*v) + ")" : std::string("None");
}
std::string render(const nego::SecurityProtocol& v) { return "SecurityProtocol(" + nego::to_string(v) + ")"; }
std::string render(const core_data::client::ClientEarlyCapabilityFlags& v) {
    return hex_bits("ClientEarlyCapabilityFlags", v.bits());
}
std::string render(const core_data::client::SupportedColorDepths& v) {
    return hex_bits("SupportedColorDepths", v.bits());
}
std::string render(const core_data::server::ServerEarlyCapabilityFlags& v) {
    return hex_bits("ServerEarlyCapabilityFlags", v.bits());
}
std::string render(const security_data::EncryptionMethod& v) { return hex_bits("EncryptionMethod", v.bits()); }
std::string render(const ChannelOptions& v) { return hex_bits("ChannelOptions", v.bits()); }
std::string render(const cluster_data::RedirectionFlags& v) { return hex_bits("RedirectionFlags", v.bits()); }
std::string render(const multi_transport_channel_data::MultiTransportFlags& v) {
    return hex_bits("MultiTransportFlags", v.bits());
}
std::string render(const monitor_data::MonitorFlags& v) { return hex_bits("MonitorFlags", v.bits()); }
// The size is part of the type, so the text is constant and the parameter is left unnamed; as with
// byte vectors, the contents are not printed.
std::string render(const std::array<std::uint8_t, 32>&) { return "[32 bytes]"; }

// The switch has no default, which lets a compiler warn when an enumerator is added without a name
// here. A value outside the named ones falls through to the return below and prints as a decimal
// number instead of failing.
std::string render(core_data::client::ColorDepth v) {
    using C = core_data::client::ColorDepth;
    switch (v) {
        case C::Bpp4:
            return "Bpp4";
        case C::Bpp8:
            return "Bpp8";
        case C::Rgb555Bpp16:
            return "Rgb555Bpp16";
        case C::Rgb565Bpp16:
            return "Rgb565Bpp16";
        case C::Bpp24:
            return "Bpp24";
    }
    return std::to_string(static_cast<unsigned>(v));
}
std::string render(core_data::client::HighColorDepth v) {
    using C = core_data::client::HighColorDepth;
    switch (v) {
        case C::Bpp4:
            return "Bpp4";
        case C::Bpp8:
            return "Bpp8";
        case C::Rgb555Bpp16:
            return "Rgb555Bpp16";
        case C::Rgb565Bpp16:
            return "Rgb565Bpp16";
        case C::Bpp24:
            return "Bpp24";
    }
    return std::to_string(static_cast<unsigned>(v));
}
// The value is not looked at; the same text is returned whatever is passed.
std::string render(core_data::client::SecureAccessSequence) { return "Del"; }
// The table is indexed by the numeric value of the enum, so its order has to follow those values
// and the bound of 8 has to follow its length. Value 6 gives "Lan", while 8 is past the end and
// prints as "8".
std::string render(core_data::client::ConnectionType v) {
    static constexpr const char* kNames[] = {"NotUsed",       "Modem", "BroadbandLow", "Satellite",
                                             "BroadbandHigh", "Wan",   "Lan",          "Autodetect"};
    const auto i = static_cast<unsigned>(v);
    return i < 8 ? kNames[i] : std::to_string(i);
}
// Same scheme as the connection type with five names: value 2 gives "ClientCompatible" and value 5
// prints as "5". The unsigned conversion comes before the comparison, so one upper bound is enough
// to guard the index.
std::string render(security_data::EncryptionLevel v) {
    static constexpr const char* kNames[] = {"None", "Low", "ClientCompatible", "High", "Fips"};
    const auto i = static_cast<unsigned>(v);
    return i < 5 ? kNames[i] : std::to_string(i);
}
// The stored number is one less than the version it names, so 0 prints as "V1" and 3 as "V4".
// There is no table and hence no range to check.
std::string render(cluster_data::RedirectionVersion v) { return "V" + std::to_string(static_cast<unsigned>(v) + 1); }
std::string render(monitor_extended_data::MonitorOrientation v) {
    using O = monitor_extended_data::MonitorOrientation;
    switch (v) {
        case O::Landscape:
            return "Landscape";
        case O::Portrait:
            return "Portrait";
        case O::LandscapeFlipped:
            return "LandscapeFlipped";
        case O::PortraitFlipped:
            return "PortraitFlipped";
    }
    return std::to_string(static_cast<unsigned>(v));
}

// Accumulates the text of one struct. The constructor opens the brace at once, add appends a
// member and returns the same object so that calls can be chained on a temporary, and done returns
// the finished string by value, which stays valid after that temporary is gone. Members appear in
// the order of the add calls.
class Fields {
public:
    explicit Fields(std::string_view name) : out_(name) { out_ += " { "; }
    template <typename V>
    Fields& add(std::string_view name, const V& value) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        // Recursion happens here: a struct member comes back through debug_string, which builds
        // its own Fields, so the nested text is complete before it is appended.
        out_ += render(value);
        return *this;
    }
    std::string done() {
        // With no member added, the three characters of the opening " { " are cut off again,
        // leaving the bare type name. This relies on the constructor's suffix staying three
        // characters long.
        if (first_) return out_.substr(0, out_.size() - 3);
        return out_ + " }";
    }

private:
    std::string out_;
    bool first_ = true;
};

}  // namespace

// The raw number is printed in decimal, unlike the flag sets, which are shown in hex.
std::string debug_string(const core_data::RdpVersion& v) { return "RdpVersion(" + std::to_string(v.value) + ")"; }
std::string debug_string(const core_data::client::KeyboardType& v) {
    return "KeyboardType(" + std::to_string(v.value) + ")";
}

// Members held in a std::optional keep their place and print as None when empty, so an absent
// field can be told from one that is present with value 0.
std::string debug_string(const core_data::client::ClientCoreOptionalData& v) {
    return Fields("ClientCoreOptionalData")
        .add("post_beta2_color_depth", v.post_beta2_color_depth)
        .add("client_product_id", v.client_product_id)
        .add("serial_number", v.serial_number)
        .add("high_color_depth", v.high_color_depth)
        .add("supported_color_depths", v.supported_color_depths)
        .add("early_capability_flags", v.early_capability_flags)
        .add("dig_product_id", v.dig_product_id)
        .add("connection_type", v.connection_type)
        .add("server_selected_protocol", v.server_selected_protocol)
        .add("desktop_physical_width", v.desktop_physical_width)
        .add("desktop_physical_height", v.desktop_physical_height)
        .add("desktop_orientation", v.desktop_orientation)
        .add("desktop_scale_factor", v.desktop_scale_factor)
        .add("device_scale_factor", v.device_scale_factor)
        .done();
}

std::string debug_string(const core_data::client::ClientCoreData& v) {
    return Fields("ClientCoreData")
        .add("version", v.version)
        .add("desktop_width", v.desktop_width)
        .add("desktop_height", v.desktop_height)
        .add("color_depth", v.color_depth)
        .add("sec_access_sequence", v.sec_access_sequence)
        .add("keyboard_layout", v.keyboard_layout)
        .add("client_build", v.client_build)
        .add("client_name", v.client_name)
        .add("keyboard_type", v.keyboard_type)
        .add("keyboard_subtype", v.keyboard_subtype)
        .add("keyboard_functional_keys_count", v.keyboard_functional_keys_count)
        .add("ime_file_name", v.ime_file_name)
        .add("optional_data", v.optional_data)
        .done();
}

std::string debug_string(const core_data::server::ServerCoreOptionalData& v) {
    return Fields("ServerCoreOptionalData")
        .add("client_requested_protocols", v.client_requested_protocols)
        .add("early_capability_flags", v.early_capability_flags)
        .done();
}

std::string debug_string(const core_data::server::ServerCoreData& v) {
    return Fields("ServerCoreData").add("version", v.version).add("optional_data", v.optional_data).done();
}

std::string debug_string(const ClientSecurityData& v) {
    return Fields("ClientSecurityData")
        .add("encryption_methods", v.encryption_methods)
        .add("ext_encryption_methods", v.ext_encryption_methods)
        .done();
}

std::string debug_string(const ServerSecurityData& v) {
    return Fields("ServerSecurityData")
        .add("encryption_method", v.encryption_method)
        .add("encryption_level", v.encryption_level)
        .add("server_random", v.server_random)
        .add("server_cert", v.server_cert)
        .done();
}

// A name whose as_str yields nothing prints as <invalid> without going through the quoting helper,
// instead of dereferencing an empty result. The brackets around the conditional are needed because
// + binds tighter than ?:.
std::string debug_string(const ChannelName& v) {
    const auto text = v.as_str();
    return "ChannelName(" + (text ? marlrdp_error::detail::debug_quoted(*text) : std::string("<invalid>")) + ")";
}

std::string debug_string(const ChannelDef& v) {
    return Fields("ChannelDef").add("name", v.name).add("options", v.options).done();
}

std::string debug_string(const ClientNetworkData& v) {
    return Fields("ClientNetworkData").add("channels", v.channels).done();
}

std::string debug_string(const ServerNetworkData& v) {
    return Fields("ServerNetworkData").add("channel_ids", v.channel_ids).add("io_channel", v.io_channel).done();
}

std::string debug_string(const ClientClusterData& v) {
    return Fields("ClientClusterData")
        .add("flags", v.flags)
        .add("redirection_version", v.redirection_version)
        .add("redirected_session_id", v.redirected_session_id)
        .done();
}

// There are no members to show, so the parameter is unnamed and the text equals what Fields would
// return with nothing added.
std::string debug_string(const ClientMessageChannelData&) { return "ClientMessageChannelData"; }

std::string debug_string(const ServerMessageChannelData& v) {
    return Fields("ServerMessageChannelData").add("mcs_message_channel_id", v.mcs_message_channel_id).done();
}

std::string debug_string(const MultiTransportChannelData& v) {
    return Fields("MultiTransportChannelData").add("flags", v.flags).done();
}

std::string debug_string(const Monitor& v) {
    return Fields("Monitor")
        .add("left", v.left)
        .add("top", v.top)
        .add("right", v.right)
        .add("bottom", v.bottom)
        .add("flags", v.flags)
        .done();
}

std::string debug_string(const ClientMonitorData& v) {
    return Fields("ClientMonitorData").add("monitors", v.monitors).done();
}

std::string debug_string(const monitor_extended_data::ExtendedMonitorInfo& v) {
    return Fields("ExtendedMonitorInfo")
        .add("physical_width", v.physical_width)
        .add("physical_height", v.physical_height)
        .add("orientation", v.orientation)
        .add("desktop_scale_factor", v.desktop_scale_factor)
        .add("device_scale_factor", v.device_scale_factor)
        .done();
}

std::string debug_string(const ClientMonitorExtendedData& v) {
    return Fields("ClientMonitorExtendedData").add("extended_monitors_info", v.extended_monitors_info).done();
}

// The top of the client side: each block is expanded in full by its own debug_string, and a block
// held in an empty std::optional appears as None rather than being left out.
std::string debug_string(const ClientGccBlocks& v) {
    return Fields("ClientGccBlocks")
        .add("core", v.core)
        .add("security", v.security)
        .add("network", v.network)
        .add("cluster", v.cluster)
        .add("monitor", v.monitor)
        .add("message_channel", v.message_channel)
        .add("multi_transport_channel", v.multi_transport_channel)
        .add("monitor_extended", v.monitor_extended)
        .done();
}

std::string debug_string(const ServerGccBlocks& v) {
    return Fields("ServerGccBlocks")
        .add("core", v.core)
        .add("security", v.security)
        .add("network", v.network)
        .add("message_channel", v.message_channel)
        .add("multi_transport_channel", v.multi_transport_channel)
        .done();
}

// The blocks are reached through an accessor here, not a public member, and the whole block set is
// nested under a single gcc_blocks entry.
std::string debug_string(const conference_create::ConferenceCreateRequest& v) {
    return Fields("ConferenceCreateRequest").add("gcc_blocks", v.gcc_blocks()).done();
}

std::string debug_string(const conference_create::ConferenceCreateResponse& v) {
    return Fields("ConferenceCreateResponse").add("user_id", v.user_id()).add("gcc_blocks", v.gcc_blocks()).done();
}

}  // namespace marlrdp_pdu::gcc
