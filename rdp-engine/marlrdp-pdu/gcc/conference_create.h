// T.124 Conference Create Request (client blocks) and Response (server blocks) in their fixed
// PER framing. Values are made only through make() (or by decoding), which keeps the blocks
// small enough for the framing.
#pragma once

#include <cstdint>
#include <string_view>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/gcc/gcc.h"

namespace marlrdp_pdu::gcc::conference_create {

inline constexpr std::size_t CONFERENCE_REQUEST_CONNECT_PDU_SIZE = 12;
inline constexpr std::size_t CONFERENCE_RESPONSE_CONNECT_PDU_SIZE = 13;

class ConferenceCreateRequest {
public:
    // InvalidField "gcc_blocks" when the blocks are too large for the framing.
    static marlrdp_core::DecodeResult<ConferenceCreateRequest> make(ClientGccBlocks gcc_blocks);

    const ClientGccBlocks& gcc_blocks() const { return gcc_blocks_; }
    ClientGccBlocks into_gcc_blocks() && { return std::move(gcc_blocks_); }

    std::string_view name() const { return "ConferenceCreateRequest"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ConferenceCreateRequest> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ConferenceCreateRequest&) const = default;

private:
    explicit ConferenceCreateRequest(ClientGccBlocks blocks) : gcc_blocks_(std::move(blocks)) {}
    ClientGccBlocks gcc_blocks_;
};

class ConferenceCreateResponse {
public:
    static marlrdp_core::DecodeResult<ConferenceCreateResponse> make(std::uint16_t user_id, ServerGccBlocks gcc_blocks);

    std::uint16_t user_id() const { return user_id_; }
    const ServerGccBlocks& gcc_blocks() const { return gcc_blocks_; }
    ServerGccBlocks into_gcc_blocks() && { return std::move(gcc_blocks_); }

    std::string_view name() const { return "ConferenceCreateResponse"; }
    std::size_t size() const;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    static marlrdp_core::DecodeResult<ConferenceCreateResponse> decode(marlrdp_core::ReadCursor& src);
    bool operator==(const ConferenceCreateResponse&) const = default;

private:
    ConferenceCreateResponse(std::uint16_t user_id, ServerGccBlocks blocks)
        : user_id_(user_id), gcc_blocks_(std::move(blocks)) {}
    std::uint16_t user_id_ = 0;
    ServerGccBlocks gcc_blocks_;
};

}  // namespace marlrdp_pdu::gcc::conference_create
