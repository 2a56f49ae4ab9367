// Hand-built slow-path server frames: Share Data PDUs inside MCS Send Data Indications.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "marlrdp-connector/connector.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/x224.h"

namespace marlrdp_session::test::slow_path {

using Bytes = std::vector<std::uint8_t>;

// These ids are used both in the frames built below and in connection_result, so that the frames
// address the session under test. Changing one here keeps the two sides in step.
constexpr std::uint16_t IO_CHANNEL = 1003;
constexpr std::uint16_t USER_CHANNEL = 1007;
constexpr std::uint16_t MESSAGE_CHANNEL = 1008;
constexpr std::uint16_t SERVER_ID = 1002;
constexpr std::uint32_t SHARE_ID = 0x103EA;

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Share Control header (Data PDU) + Share Data header + body.
inline Bytes share_data(std::uint8_t pdu_type2, const Bytes& body, std::uint8_t compressed_type = 0,
                        std::optional<std::uint16_t> total_length = std::nullopt) {
    Bytes b;
    // The 18 is 6 bytes of Share Control header plus 12 of Share Data header, so a 4-byte body
    // gives 22. Passing total_length replaces this figure alone, letting a test declare a length
    // that differs from the bytes present.
    put16(b, total_length.value_or(static_cast<std::uint16_t>(18 + body.size())));
    // The low four bits, 7, are the Data PDU type, and the 1 above them is the protocol version.
    // deactivate_all uses type 6 in the same way.
    put16(b, 0x17);
    put16(b, SERVER_ID);
    put32(b, SHARE_ID);
    b.push_back(0);
    b.push_back(1);
    put16(b, static_cast<unsigned>(body.size()));
    b.push_back(pdu_type2);
    b.push_back(compressed_type);
    // A nonzero compressed_type only labels the body, which must already be in that form. The
    // compressed length is zero for plain bodies, while the uncompressed length above is the body
    // size in both cases.
    put16(b, compressed_type ? static_cast<unsigned>(body.size()) : 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes deactivate_all() {
    Bytes b;
    // The length counts all that follows and itself: 2 length, 2 type, 2 source, 4 share id, 2
    // descriptor length and 1 descriptor byte make 13.
    put16(b, 13);
    put16(b, 0x16);
    put16(b, SERVER_ID);
    put32(b, SHARE_ID);
    put16(b, 1);
    b.push_back(0);
    return b;
}

// One X.224 frame: a Send Data Indication of the user data on the channel.
inline Bytes indication(const Bytes& user_data, std::uint16_t channel = IO_CHANNEL) {
    // The server id is the initiator, and the user data is wrapped without changes. A Share Data
    // PDU therefore goes through share_data first, then through here.
    const marlrdp_pdu::x224::X224<marlrdp_pdu::mcs::SendDataIndication> frame{
        {SERVER_ID, channel, marlrdp_core::CowBytes::owned(user_data)}};
    return marlrdp_core::encode_vec(frame).value();
}

// Gets the same X.224 wrapping as indication but names no channel, since it concerns the whole
// connection.
inline Bytes ultimatum(marlrdp_pdu::mcs::DisconnectReason reason) {
    const marlrdp_pdu::x224::X224<marlrdp_pdu::mcs::DisconnectProviderUltimatum> frame{{reason}};
    return marlrdp_core::encode_vec(frame).value();
}

inline Bytes monitor_layout_body() {
    Bytes b;
    // A monitor count of one, then left, top, right, bottom and flags. The edges are inclusive, so
    // 1023 and 767 describe a 1024 x 768 monitor, and the final 1 marks it as primary.
    put32(b, 1);
    put32(b, 0);
    put32(b, 0);
    put32(b, 1023);
    put32(b, 767);
    put32(b, 1);
    return b;
}

// Gives the body alone, which still needs share_data and indication around it to become a frame.
inline Bytes error_info_body(std::uint32_t code) {
    Bytes b;
    put32(b, code);
    return b;
}

// A connection result as the connector gives it after a TLS connection to xrdp.
inline marlrdp_connector::ConnectionResult connection_result(std::uint16_t w = 64, std::uint16_t h = 64,
                                                             bool server_pointer = true, bool software = true) {
    // No static channels are added, so a test that needs one has to insert it and attach its id.
    // Fields not set here keep their defaults.
    marlrdp_connector::ConnectionResult r;
    r.io_channel_id = IO_CHANNEL;
    r.user_channel_id = USER_CHANNEL;
    r.share_id = SHARE_ID;
    r.desktop_size = {w, h};
    r.message_channel_id = MESSAGE_CHANNEL;
    r.enable_server_pointer = server_pointer;
    r.pointer_software_rendering = software;
    return r;
}

}  // namespace marlrdp_session::test::slow_path
