// The slow-path processor: frames of the active session that arrive as TPKT/X.224/MCS, routed by
// MCS channel to the I/O channel, the message channel or a static virtual channel. It answers what
// it can by itself and hands the rest to the active stage as ProcessorOutput values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-pdu/rdp/finalization_messages.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/multitransport.h"
#include "marlrdp-pdu/rdp/server_error_info.h"
#include "marlrdp-session/session_error.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_session::x224 {

using Bytes = std::vector<std::uint8_t>;
using marlrdp_pdu::mcs::DisconnectReason;
using marlrdp_pdu::rdp::autodetect::AutoDetectRequest;
using marlrdp_pdu::rdp::finalization_messages::Monitor;
using marlrdp_pdu::rdp::multitransport::MultitransportRequestPdu;
using marlrdp_pdu::rdp::server_error_info::ErrorInfo;

// Why a session ended. McsReason comes from the server's disconnect ultimatum, or from a denied
// shutdown with the reason UserRequested. Error carries a nonzero code from a Set Error Info PDU.
// A default-made cause holds McsReason, the first alternative, with DomainDisconnected.
struct DisconnectCause {
    struct McsReason {
        DisconnectReason reason = DisconnectReason::DomainDisconnected;
        bool operator==(const McsReason&) const = default;
    };
    struct Error {
        ErrorInfo info;
        bool operator==(const Error&) const = default;
    };
    std::variant<McsReason, Error> value;
    bool operator==(const DisconnectCause&) const = default;
};

// One result of processing a frame. A frame can give none, one or several, and their order in the
// list has meaning, so a caller should handle them front to back. The structs compare by value,
// which makes whole lists comparable.
struct ProcessorOutput {
    // Bytes that are fully encoded and ready to be written to the connection. For static channel
    // replies they can hold several frames one after another, one per chunk.
    struct OutgoingFrame {
        Bytes bytes;
        bool operator==(const OutgoingFrame&) const = default;
    };
    // The session is over. After a denied shutdown it follows an OutgoingFrame that has yet to be
    // sent.
    struct SessionEnd {
        DisconnectCause cause;
        bool operator==(const SessionEnd&) const = default;
    };
    // The server sent Deactivate All, in the full form or as the short header alone. In RDP the
    // capability exchange and finalization then run again on the same connection.
    struct Reactivation {
        bool operator==(const Reactivation&) const = default;
    };
    struct SessionInfoNotice {
        // This is the negation of the decoder's is_logon_extended, so an AutoReconnectCookie can
        // follow only a notice with false.
        bool not_logon_extended = true;  // false for LogonExtended
        bool operator==(const SessionInfoNotice&) const = default;
    };
    // Given only for a request that arrives on the message channel; one on the I/O channel is
    // logged and yields no output.
    struct MultitransportRequest {
        MultitransportRequestPdu pdu;
        bool operator==(const MultitransportRequest&) const = default;
    };
    // The logon id and the server's random bits, copied from the extended logon info. RDP clients
    // use them to prove who they are when they reconnect after a lost connection.
    struct AutoReconnectCookie {
        std::uint32_t logon_id = 0;
        std::array<std::uint8_t, 16> random{};
        bool operator==(const AutoReconnectCookie&) const = default;
    };
    // Carries no data, because the only accepted status is four zero bytes.
    struct AutoReconnectStatus {
        bool operator==(const AutoReconnectStatus&) const = default;
    };
    // Holds network characteristics results only. Round-trip requests are answered by the
    // processor and appear as an OutgoingFrame instead.
    struct AutoDetect {
        AutoDetectRequest request;
        bool operator==(const AutoDetect&) const = default;
    };
    // A graphics update body without its share headers, already decompressed, in a buffer of its
    // own.
    struct SlowPathGraphics {
        Bytes bytes;
        bool operator==(const SlowPathGraphics&) const = default;
    };
    // The same as SlowPathGraphics for a pointer update; the body is likewise left undecoded.
    struct SlowPathPointer {
        Bytes bytes;
        bool operator==(const SlowPathPointer&) const = default;
    };
    struct ServerMonitorLayout {
        std::vector<Monitor> monitors;
        bool operator==(const ServerMonitorLayout&) const = default;
    };
    using Variant = std::variant<OutgoingFrame, SessionEnd, Reactivation, SessionInfoNotice, MultitransportRequest,
                                 AutoReconnectCookie, AutoReconnectStatus, AutoDetect, SlowPathGraphics,
                                 SlowPathPointer, ServerMonitorLayout>;
    // A new alternative has to be added to this list as well as declared above. A default-made
    // output holds an OutgoingFrame with no bytes, as that is the first alternative.
    Variant value;

    // Gives null when another alternative is held. The pointer refers into this object, so it must
    // not be kept after the output is destroyed or its value replaced.
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const ProcessorOutput&) const = default;
};

// Frames (one MCS Send Data Request per chunk) carrying static-channel messages.
[[nodiscard]] SessionResult<Bytes> process_svc_messages(const std::vector<marlrdp_svc::SvcMessage>& messages,
                                                        std::uint16_t channel_id, std::uint16_t initiator_id,
                                                        std::size_t max_chunk_len);

// Keeps what lasts between frames of an active session: the static channels with their
// half-received messages, and the ids that decide where a frame goes and how a reply is addressed.
// The decompressor is not part of it; the caller passes it to process.
class Processor {
public:
    // The set is taken over by move, with the MCS ids already attached to its channels if they are
    // to receive data. An empty message_channel_id means that no message channel was joined, and
    // its data is then treated like that of other channels.
    Processor(marlrdp_svc::StaticChannelSet static_channels, std::uint32_t share_id, std::uint16_t user_channel_id,
              std::uint16_t io_channel_id, std::optional<std::uint16_t> message_channel_id)
        : static_channels_(std::move(static_channels)),
          share_id_(share_id),
          user_channel_id_(user_channel_id),
          io_channel_id_(io_channel_id),
          message_channel_id_(message_channel_id) {}

    // Takes one whole frame. An empty list is a success with nothing to do. bulk may be null as
    // long as the server sends no compressed share data; otherwise that data is an error. Its
    // history is built up from one call to the next, so pass the same object each time and the
    // frames in the order they arrived.
    [[nodiscard]] SessionResult<std::vector<ProcessorOutput>> process(std::span<const std::uint8_t> frame,
                                                                      marlrdp_bulk::BulkCompressor* bulk);

    // The frames carrying a static-channel processor's messages on the channel that holds it.
    [[nodiscard]] SessionResult<Bytes> process_svc_processor_messages(
        const marlrdp_svc::SvcProcessorMessages& messages) const {
        return process_svc_processor_messages(messages.processor, messages.messages);
    }
    [[nodiscard]] SessionResult<Bytes> process_svc_processor_messages(
        const marlrdp_svc::StaticChannelKey& processor, const std::vector<marlrdp_svc::SvcMessage>& messages) const;
    // Finds the channel by the processor's type, so the caller needs neither key nor id. It packs
    // both into SvcProcessorMessages and ends in the overload that takes a key, with the same
    // "channel not found" error.
    template <marlrdp_svc::SvcProcessorType T>
    [[nodiscard]] SessionResult<Bytes> process_svc_processor_messages(
        std::vector<marlrdp_svc::SvcMessage> messages) const {
        return process_svc_processor_messages(marlrdp_svc::SvcProcessorMessages::of<T>(std::move(messages)));
    }

    // Gives null when no channel holds a processor of type T. The object belongs to the channel
    // set, so the pointer must not outlive this Processor.
    template <marlrdp_svc::SvcProcessorType T>
    const T* get_svc_processor() const {
        const auto* channel = static_channels_.get_by_type_id<T>();
        return channel ? channel->template channel_processor_downcast_ref<T>() : nullptr;
    }
    template <marlrdp_svc::SvcProcessorType T>
    T* get_svc_processor_mut() {
        auto* channel = static_channels_.get_by_type_id_mut<T>();
        return channel ? channel->template channel_processor_downcast_mut<T>() : nullptr;
    }

    // A dynamic channel's processor of type T with its channel id, once the server has opened it.
    template <marlrdp_dvc::DvcClientProcessorType T>
    std::optional<std::pair<const T*, std::uint32_t>> get_dvc() const {
        // Dynamic channels all run inside one static channel, whose processor is the
        // DrdynvcClient. The lookup therefore has two steps, and without that static channel the
        // result is empty whatever T is.
        const auto* dvc = get_svc_processor<marlrdp_dvc::client::DrdynvcClient>();
        if (!dvc) return std::nullopt;
        return dvc->template get_dvc<T>();
    }
    template <marlrdp_dvc::DvcClientProcessorType T>
    std::optional<std::pair<T*, std::uint32_t>> get_dvc_mut() {
        auto* dvc = get_svc_processor_mut<marlrdp_dvc::client::DrdynvcClient>();
        if (!dvc) return std::nullopt;
        return dvc->template get_dvc_mut<T>();
    }

    // Operations this system does not call (x224_extensions.cpp).
    // A share-data PDU on the I/O channel, appended to `output`: the number of bytes written.
    [[nodiscard]] SessionResult<std::size_t> encode_static(marlrdp_core::WriteBuf& output,
                                                           marlrdp_pdu::rdp::headers::ShareDataPdu pdu) const;
    // Messages for the static channel of that name: "channel not found" for an unknown name.
    [[nodiscard]] SessionResult<Bytes> process_svc_messages_by_name(
        const marlrdp_svc::ChannelName& name, const std::vector<marlrdp_svc::SvcMessage>& messages) const;
    // Accepted (true) only within 1600 to 16256.
    bool set_static_channel_chunk_size(std::size_t size) { return static_channels_.set_maximum_chunk_size(size); }
    // The answer to an Initiate Multitransport Request, on the message channel.
    [[nodiscard]] SessionResult<Bytes> encode_multitransport_response(
        const marlrdp_pdu::rdp::multitransport::MultitransportResponsePdu& pdu) const;

    const marlrdp_svc::StaticChannelSet& static_channels() const { return static_channels_; }
    // Changes made through this reference act on the live set: channel ids and the chunk size are
    // read from it again for each frame.
    marlrdp_svc::StaticChannelSet& static_channels_mut() { return static_channels_; }
    std::uint32_t share_id() const { return share_id_; }
    // Frames are routed by channel id alone, so process gives the same result before and after
    // this call.
    void set_share_id(std::uint32_t id) { share_id_ = id; }
    std::uint16_t user_channel_id() const { return user_channel_id_; }
    std::uint16_t io_channel_id() const { return io_channel_id_; }
    std::optional<std::uint16_t> message_channel_id() const { return message_channel_id_; }

private:
    // Takes all the data of one indication and splits it into PDUs, then calls process_io_channel
    // for each and joins their outputs.
    SessionResult<std::vector<ProcessorOutput>> process_io_channel_data(std::span<const std::uint8_t> data,
                                                                        marlrdp_bulk::BulkCompressor* bulk);
    // Expects exactly one PDU, already cut to its length; it does not look for another one behind
    // it.
    SessionResult<std::vector<ProcessorOutput>> process_io_channel(std::span<const std::uint8_t> pdu,
                                                                   marlrdp_bulk::BulkCompressor* bulk);
    // Requires message_channel_id_ to be set, because replies are addressed with it.
    SessionResult<std::vector<ProcessorOutput>> process_message_channel(std::span<const std::uint8_t> data);

    // Its maximum chunk size works in both directions: it splits what is sent and bounds what is
    // accepted, so changing it affects both.
    marlrdp_svc::StaticChannelSet static_channels_;
    std::uint32_t share_id_ = 0;
    // The initiator of the MCS requests encoded here, for static channel messages as well as
    // auto-detect replies.
    std::uint16_t user_channel_id_ = 0;
    // Compared first when a frame is routed, ahead of the message channel and the static channels.
    std::uint16_t io_channel_id_ = 0;
    std::optional<std::uint16_t> message_channel_id_;
};

}  // namespace marlrdp_session::x224
