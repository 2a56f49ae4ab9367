// Debugging text forms of the GCC values for trace output: the type name and its fields by
// name in declared order, e.g. "ServerNetworkData { channel_ids: [1004, 1005], io_channel: 1003 }".
#pragma once

#include <string>

#include "marlrdp-pdu/gcc/conference_create.h"

namespace marlrdp_pdu::gcc {

// These declarations do more than serve callers: the generic render in the source file accepts a
// struct only if a debug_string for it is already visible. Types from nested namespaces such as
// core_data::client are not matched by argument-dependent lookup, since the functions live in the
// enclosing gcc namespace, so a new overload must be declared here to work as a member of another
// struct.
std::string debug_string(const core_data::RdpVersion& v);
std::string debug_string(const core_data::client::KeyboardType& v);
std::string debug_string(const core_data::client::ClientCoreOptionalData& v);
std::string debug_string(const core_data::client::ClientCoreData& v);
std::string debug_string(const core_data::server::ServerCoreOptionalData& v);
std::string debug_string(const core_data::server::ServerCoreData& v);
std::string debug_string(const ClientSecurityData& v);
std::string debug_string(const ServerSecurityData& v);
std::string debug_string(const ChannelName& v);
std::string debug_string(const ChannelDef& v);
std::string debug_string(const ClientNetworkData& v);
std::string debug_string(const ServerNetworkData& v);
std::string debug_string(const ClientClusterData& v);
// Has no fields, so the result is the bare type name without braces.
std::string debug_string(const ClientMessageChannelData& v);
std::string debug_string(const ServerMessageChannelData& v);
std::string debug_string(const MultiTransportChannelData& v);
std::string debug_string(const Monitor& v);
std::string debug_string(const ClientMonitorData& v);
std::string debug_string(const monitor_extended_data::ExtendedMonitorInfo& v);
std::string debug_string(const ClientMonitorExtendedData& v);
std::string debug_string(const ClientGccBlocks& v);
std::string debug_string(const ServerGccBlocks& v);
// Expands the whole tree of client blocks into one line, so the text can be long.
std::string debug_string(const conference_create::ConferenceCreateRequest& v);
std::string debug_string(const conference_create::ConferenceCreateResponse& v);

}  // namespace marlrdp_pdu::gcc
