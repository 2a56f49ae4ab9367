// DRDYNVC PDUs (MS-RDPEDYC 2.2): the multiplexer messages carried by the static channel "drdynvc".
//
// Every reassembled static-channel message on "drdynvc" is exactly one of these PDUs:
//
//   marlrdp_core::ReadCursor src(payload);
//   auto pdu = DrdynvcServerPdu::decode(src);          // what a client receives
//   auto bytes = marlrdp_core::encode_vec(DrdynvcClientPdu{ClosePdu::build(3)});
//
// Records keep the header they arrived with and write it back unchanged, so a decoded PDU
// re-encodes with the field widths it came in; the `build` constructors pick the narrowest width.
// Decoded data PDUs view the input bytes (see `DataPdu::data`); `into_owned` copies them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"

namespace marlrdp_dvc::pdu {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

enum class Cmd : std::uint8_t {
    Create = 0x01,
    DataFirst = 0x02,
    Data = 0x03,
    Close = 0x04,
    Capability = 0x05,
    DataFirstCompressed = 0x06,
    DataCompressed = 0x07,
    SoftSyncRequest = 0x08,
    SoftSyncResponse = 0x09,
};
std::string_view to_string(Cmd cmd);
// 1 to 9, else InvalidField "Cmd" "invalid cmd".
DecodeResult<Cmd> cmd_try_from(std::uint8_t value);

// The 2-bit width code of a variable-width field: 0 one byte, 1 two bytes, 2 four bytes. Value 3
// can be held but not read or written.
struct FieldType {
    std::uint8_t value = 0;

    static constexpr FieldType u8() { return {0}; }
    static constexpr FieldType u16() { return {1}; }
    static constexpr FieldType u32() { return {2}; }
    // The narrowest width that holds the value.
    static constexpr FieldType for_value(std::uint32_t v) { return v < 0x100 ? u8() : v < 0x10000 ? u16() : u32(); }

    // 1, 2 or 4; 0 for the invalid code 3.
    std::size_t size_of_val() const;
    DecodeResult<std::uint32_t> decode_val(ReadCursor& src) const;
    EncodeResult<void> encode_val(std::uint32_t value, WriteCursor& dst) const;
    std::string debug_string() const;  // "FieldType(0)"
    bool operator==(const FieldType&) const = default;
};

// The first byte of every PDU: cbId bits 0-1, Sp bits 2-3, Cmd bits 4-7.
struct Header {
    FieldType cb_id;
    FieldType sp;
    Cmd cmd = Cmd::Create;

    static constexpr std::size_t SIZE = 1;
    static Header build(Cmd cmd, FieldType cb_id = {}, FieldType sp = {}) { return {cb_id, sp, cmd}; }
    std::uint8_t to_byte() const {
        return static_cast<std::uint8_t>((cb_id.value & 3) | (sp.value & 3) << 2 | static_cast<std::uint8_t>(cmd) << 4);
    }
    static DecodeResult<Header> decode(ReadCursor& src);
    std::string debug_string() const;
    bool operator==(const Header&) const = default;
};

enum class CapsVersion : std::uint16_t { V1 = 1, V2 = 2, V3 = 3 };

// HRESULT of a Create Response.
struct CreationStatus {
    std::uint32_t value = 0;
    static constexpr std::uint32_t OK = 0;
    static constexpr std::uint32_t NO_LISTENER = 0xC0000001;
    std::string debug_string() const;
    bool operator==(const CreationStatus&) const = default;
};

struct SoftSyncTunnelType {
    std::uint32_t value = 0;
    static constexpr std::uint32_t UDPFECR = 1;  // reliable UDP tunnel
    std::string debug_string() const;            // "SoftSyncTunnelType(1)"
    auto operator<=>(const SoftSyncTunnelType&) const = default;
    bool operator==(const SoftSyncTunnelType&) const = default;
};

// DYNVC_CAPS_VERSION1/2/3 (server to client). `charges` is meaningful for V2 and V3 only.
struct CapabilitiesRequestPdu {
    static constexpr std::string_view CTX = "marlrdp_dvc::pdu::CapabilitiesRequestPdu";
    CapsVersion version = CapsVersion::V1;
    Header header = Header::build(Cmd::Capability);
    std::array<std::uint16_t, 4> charges{};

    static CapabilitiesRequestPdu new_v1() { return {CapsVersion::V1, Header::build(Cmd::Capability), {}}; }
    static CapabilitiesRequestPdu new_v2(std::array<std::uint16_t, 4> c) {
        return {CapsVersion::V2, Header::build(Cmd::Capability), c};
    }
    static CapabilitiesRequestPdu new_v3(std::array<std::uint16_t, 4> c) {
        return {CapsVersion::V3, Header::build(Cmd::Capability), c};
    }

    // After the header byte.
    static DecodeResult<CapabilitiesRequestPdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const;
    std::size_t size() const { return version == CapsVersion::V1 ? 4 : 12; }
    std::string debug_string() const;
    bool operator==(const CapabilitiesRequestPdu&) const = default;
};

// DYNVC_CAPS_RSP (client to server).
struct CapabilitiesResponsePdu {
    Header header = Header::build(Cmd::Capability);
    CapsVersion version = CapsVersion::V2;

    static CapabilitiesResponsePdu build(CapsVersion v) { return {Header::build(Cmd::Capability), v}; }
    static DecodeResult<CapabilitiesResponsePdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_CAPS_RSP"; }
    std::size_t size() const { return 4; }
    std::string debug_string() const;
    bool operator==(const CapabilitiesResponsePdu&) const = default;
};

// DYNVC_CREATE_REQ (server to client).
struct CreateRequestPdu {
    Header header = Header::build(Cmd::Create);
    std::uint32_t channel_id = 0;
    std::string channel_name;

    static CreateRequestPdu build(std::uint32_t id, std::string name) {
        return {Header::build(Cmd::Create, FieldType::for_value(id)), id, std::move(name)};
    }
    static DecodeResult<CreateRequestPdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_CREATE_REQ"; }
    std::size_t size() const { return 1 + header.cb_id.size_of_val() + channel_name.size() + 1; }
    std::string debug_string() const;
    bool operator==(const CreateRequestPdu&) const = default;
};

// DYNVC_CREATE_RSP (client to server).
struct CreateResponsePdu {
    Header header = Header::build(Cmd::Create);
    std::uint32_t channel_id = 0;
    CreationStatus creation_status;

    static CreateResponsePdu build(std::uint32_t id, CreationStatus status) {
        return {Header::build(Cmd::Create, FieldType::for_value(id)), id, status};
    }
    static DecodeResult<CreateResponsePdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_CREATE_RSP"; }
    std::size_t size() const { return 1 + header.cb_id.size_of_val() + 4; }
    std::string debug_string() const;
    bool operator==(const CreateResponsePdu&) const = default;
};

// DYNVC_CLOSE (both directions).
struct ClosePdu {
    Header header = Header::build(Cmd::Close);
    std::uint32_t channel_id = 0;

    static ClosePdu build(std::uint32_t id) { return {Header::build(Cmd::Close, FieldType::for_value(id)), id}; }
    static DecodeResult<ClosePdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_CLOSE"; }
    std::size_t size() const { return 1 + header.cb_id.size_of_val(); }
    std::string debug_string() const;
    bool operator==(const ClosePdu&) const = default;
};

// DYNVC_DATA_FIRST: `length` is the total size of the message this PDU begins.
struct DataFirstPdu {
    Header header = Header::build(Cmd::DataFirst);
    std::uint32_t channel_id = 0;
    std::uint32_t length = 0;
    marlrdp_core::CowBytes data;

    static DataFirstPdu build(std::uint32_t id, std::uint32_t total, marlrdp_core::CowBytes data) {
        return {Header::build(Cmd::DataFirst, FieldType::for_value(id), FieldType::for_value(total)), id, total,
                std::move(data)};
    }
    static DecodeResult<DataFirstPdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_DATA_FIRST"; }
    std::size_t size() const { return 1 + header.cb_id.size_of_val() + header.sp.size_of_val() + data.size(); }
    std::string debug_string() const;
    bool operator==(const DataFirstPdu&) const = default;
};

// DYNVC_DATA.
struct DataPdu {
    Header header = Header::build(Cmd::Data);
    std::uint32_t channel_id = 0;
    marlrdp_core::CowBytes data;

    static DataPdu build(std::uint32_t id, marlrdp_core::CowBytes data) {
        return {Header::build(Cmd::Data, FieldType::for_value(id)), id, std::move(data)};
    }
    static DecodeResult<DataPdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_DATA"; }
    std::size_t size() const { return 1 + header.cb_id.size_of_val() + data.size(); }
    std::string debug_string() const;
    bool operator==(const DataPdu&) const = default;
};

struct SoftSyncChannelList {
    SoftSyncTunnelType tunnel_type;
    std::vector<std::uint32_t> channel_ids;

    std::size_t size() const { return 6 + 4 * channel_ids.size(); }
    std::string debug_string() const;
    bool operator==(const SoftSyncChannelList&) const = default;
};

// DYNVC_SOFT_SYNC_REQUEST (server to client).
struct SoftSyncRequestPdu {
    std::vector<SoftSyncChannelList> channel_lists;

    static constexpr std::uint16_t SOFT_SYNC_TCP_FLUSHED = 0x01;
    static constexpr std::uint16_t SOFT_SYNC_CHANNEL_LIST_PRESENT = 0x02;

    static DecodeResult<SoftSyncRequestPdu> decode_body(Header header, ReadCursor& src);
    // The checks made before anything is written.
    EncodeResult<void> validate() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_SOFT_SYNC_REQUEST"; }
    std::size_t size() const;
    std::string debug_string() const;
    bool operator==(const SoftSyncRequestPdu&) const = default;
};

// DYNVC_SOFT_SYNC_RESPONSE (client to server).
struct SoftSyncResponsePdu {
    std::vector<SoftSyncTunnelType> tunnels_to_switch;

    static DecodeResult<SoftSyncResponsePdu> decode_body(Header header, ReadCursor& src);
    EncodeResult<void> validate() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "DYNVC_SOFT_SYNC_RESPONSE"; }
    std::size_t size() const { return 6 + 4 * tunnels_to_switch.size(); }
    std::string debug_string() const;
    bool operator==(const SoftSyncResponsePdu&) const = default;
};

// A data PDU of either direction: what fragmentation builds and reassembly consumes.
struct DrdynvcDataPdu {
    std::variant<DataFirstPdu, DataPdu> value;

    std::uint32_t channel_id() const;
    // The Data field.
    const marlrdp_core::CowBytes& data() const;
    // Copies borrowed data so that the PDU outlives its input.
    DrdynvcDataPdu into_owned() &&;
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const;
    std::size_t size() const;
    std::string debug_string() const;
    bool operator==(const DrdynvcDataPdu&) const = default;
};

// Server to client.
struct DrdynvcServerPdu {
    std::variant<CapabilitiesRequestPdu, CreateRequestPdu, ClosePdu, DrdynvcDataPdu, SoftSyncRequestPdu> value;

    static DecodeResult<DrdynvcServerPdu> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const;
    std::size_t size() const;
    std::string debug_string() const;
    bool operator==(const DrdynvcServerPdu&) const = default;
};

// Client to server.
struct DrdynvcClientPdu {
    std::variant<CapabilitiesResponsePdu, CreateResponsePdu, ClosePdu, DrdynvcDataPdu, SoftSyncResponsePdu> value;

    static DecodeResult<DrdynvcClientPdu> decode(ReadCursor& src);
    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const;
    std::size_t size() const;
    std::string debug_string() const;
    bool operator==(const DrdynvcClientPdu&) const = default;
};

// "[1, 2, 3]"
std::string debug_bytes(std::span<const std::uint8_t> bytes);

}  // namespace marlrdp_dvc::pdu
