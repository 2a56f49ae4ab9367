// The active stage: everything of an RDP connection after the connection sequence. The session
// thread hands it every received frame with the client framebuffer; it draws graphics, pointer and
// palette updates into the framebuffer, lets the slow-path processor answer or route what arrives on
// MCS channels, and returns ActiveStageOutput values in the order the caller must act on them:
// frames to write first, then notices. It also encodes input as fast-path input PDUs and installs
// new parameters after a server-driven reactivation. It never touches the socket.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "marlrdp-bulk/bulk.h"
#include "marlrdp-connector/connector.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-pdu/find_size.h"
#include "marlrdp-pdu/input/fast_path.h"
#include "marlrdp-rdpei/pdu.h"
#include "marlrdp-session/fast_path.h"
#include "marlrdp-session/image.h"
#include "marlrdp-session/session_error.h"
#include "marlrdp-session/x224.h"

namespace marlrdp_session::active_stage {

using Bytes = std::vector<std::uint8_t>;
using marlrdp_pdu::input::fast_path::FastPathInputEvent;

class GracefulDisconnectReason {
public:
    enum class Kind { UserInitiated, ServerInitiated, Other };
    static GracefulDisconnectReason user_initiated() { return {Kind::UserInitiated, {}}; }
    static GracefulDisconnectReason server_initiated() { return {Kind::ServerInitiated, {}}; }
    static GracefulDisconnectReason other(std::string text) { return {Kind::Other, std::move(text)}; }
    Kind kind() const { return kind_; }
    // "user initiated disconnect", "server initiated disconnect" or the Other text.
    std::string description() const;
    std::string to_string() const { return description(); }
    bool operator==(const GracefulDisconnectReason&) const = default;

private:
    GracefulDisconnectReason(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

struct ActiveStageOutput {
    struct OutgoingFrame {  // write as is (an empty one writes nothing)
        Bytes bytes;
        bool operator==(const OutgoingFrame&) const = default;
    };
    struct DirtyRegion {  // this rectangle of the framebuffer changed
        image::InclusiveRectangle rect;
        bool operator==(const DirtyRegion&) const = default;
    };
    struct CursorDefault {
        bool operator==(const CursorDefault&) const = default;
    };
    struct CursorHidden {
        bool operator==(const CursorHidden&) const = default;
    };
    struct CursorPosition {
        std::uint16_t x = 0, y = 0;
        bool operator==(const CursorPosition&) const = default;
    };
    struct CursorImage {
        image::SharedPointer pointer;
        bool operator==(const CursorImage&) const = default;
    };
    struct ServerMonitorLayout {
        std::vector<x224::Monitor> monitors;
        bool operator==(const ServerMonitorLayout&) const = default;
    };
    struct WindowOrders {
        Bytes bytes;
        bool operator==(const WindowOrders&) const = default;
    };
    struct SessionEnd {
        GracefulDisconnectReason reason;
        bool operator==(const SessionEnd&) const = default;
    };
    struct SessionInfoNotice {
        bool not_logon_extended = true;
        bool operator==(const SessionInfoNotice&) const = default;
    };
    struct Reactivation {  // run the capabilities exchange and finalization again, then reactivate()
        bool operator==(const Reactivation&) const = default;
    };
    struct MultitransportRequest {
        x224::MultitransportRequestPdu pdu;
        bool operator==(const MultitransportRequest&) const = default;
    };
    struct AutoDetect {
        x224::AutoDetectRequest request;
        bool operator==(const AutoDetect&) const = default;
    };
    struct AutoReconnectCookie {
        std::uint32_t logon_id = 0;
        std::array<std::uint8_t, 16> random{};
        bool operator==(const AutoReconnectCookie&) const = default;
    };
    struct AutoReconnectStatus {
        bool operator==(const AutoReconnectStatus&) const = default;
    };
    using Variant = std::variant<OutgoingFrame, DirtyRegion, CursorDefault, CursorHidden, CursorPosition, CursorImage,
                                 ServerMonitorLayout, WindowOrders, SessionEnd, SessionInfoNotice, Reactivation,
                                 MultitransportRequest, AutoDetect, AutoReconnectCookie, AutoReconnectStatus>;
    Variant value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const ActiveStageOutput&) const = default;
};

// The fallible conversion of a slow-path processor output (graphics and pointer bytes are handled
// by the stage before it and refused here).
[[nodiscard]] SessionResult<ActiveStageOutput> to_active_stage_output(x224::ProcessorOutput output);

class ActiveStage;

class ActiveStageBuilder {
public:
    explicit ActiveStageBuilder(marlrdp_connector::ConnectionResult result) : result_(std::move(result)) {}
    // Fails for a desktop size beyond what the framebuffer accepts.
    [[nodiscard]] SessionResult<ActiveStage> build() &&;

private:
    marlrdp_connector::ConnectionResult result_;
};

class ActiveStage {
public:
    // One received frame of the given kind (as find_size classified it).
    [[nodiscard]] SessionResult<std::vector<ActiveStageOutput>> process(image::DecodedImage& image,
                                                                        marlrdp_pdu::PduFrameAction action,
                                                                        std::span<const std::uint8_t> frame);
    // Fast-path input PDUs of at most 255 events each, then the drawn pointer moved to the last
    // mouse position of the batch.
    [[nodiscard]] SessionResult<std::vector<ActiveStageOutput>> process_fastpath_input(
        image::DecodedImage& image, std::span<const FastPathInputEvent> events);
    // A display-control layout of one primary monitor; nothing when no resize can be sent yet.
    [[nodiscard]] std::optional<SessionResult<Bytes>> encode_resize(
        std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> scale_factor,
        std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size);
    // The static-channel frames carrying one dynamic channel's messages on "drdynvc".
    [[nodiscard]] SessionResult<Bytes> encode_dvc_batch_over_tcp(const marlrdp_dvc::DvcMessageBatch& batch);
    // After a Reactivation output and a completed activation sequence: the new parameters. A chunk
    // size the static channels refuse leaves everything as it was and is an error.
    [[nodiscard]] SessionResult<void> reactivate(
        std::uint16_t io_channel_id, std::uint16_t user_channel_id, std::uint32_t share_id, bool enable_server_pointer,
        bool pointer_software_rendering, std::size_t max_chunk_size,
        std::size_t multifragment_max_request_size = fast_path::DEFAULT_MAX_FRAGMENTED_UPDATE_SIZE);

    // Operations this system does not call (active_stage_extensions.cpp).
    // A Shutdown Request; the server answers with Shutdown Denied or ends the connection.
    [[nodiscard]] SessionResult<std::vector<ActiveStageOutput>> graceful_shutdown();
    // Frames asking the server to redraw the whole desktop: with suppress_output two Suppress Output
    // PDUs (updates off, then on for the desktop), else with refresh_rect one Refresh Rect, else none.
    [[nodiscard]] SessionResult<std::vector<Bytes>> request_full_redraw(std::uint16_t width, std::uint16_t height,
                                                                        bool refresh_rect, bool suppress_output);
    [[nodiscard]] SessionResult<std::size_t> encode_static(marlrdp_core::WriteBuf& output,
                                                           marlrdp_pdu::rdp::headers::ShareDataPdu pdu) const {
        return x224_.encode_static(output, std::move(pdu));
    }
    [[nodiscard]] SessionResult<Bytes> process_svc_messages_by_name(
        const marlrdp_svc::ChannelName& name, const std::vector<marlrdp_svc::SvcMessage>& messages) const {
        return x224_.process_svc_messages_by_name(name, messages);
    }
    bool set_static_channel_chunk_size(std::size_t size) { return x224_.set_static_channel_chunk_size(size); }
    void set_fastpath_processor(fast_path::Processor processor) { fast_path_ = std::move(processor); }
    [[nodiscard]] SessionResult<Bytes> encode_multitransport_response(
        const marlrdp_pdu::rdp::multitransport::MultitransportResponsePdu& pdu) const {
        return x224_.encode_multitransport_response(pdu);
    }
    // The dynamic-channel client's static-channel messages as frames on "drdynvc".
    [[nodiscard]] SessionResult<Bytes> encode_dvc_messages(const std::vector<marlrdp_svc::SvcMessage>& messages) const;
    // Open: its ready flag; not open: false while a listener waits for the server, else none.
    std::optional<bool> display_control_ready() const;
    std::optional<bool> rdpei_ready() const;
    // The pen and touch channel is open, ready and not suspended.
    bool rdpei_can_send_touch() const;
    // Pen and touch input on the pen and touch channel; none when the input cannot go now.
    [[nodiscard]] std::optional<SessionResult<Bytes>> encode_rdpei_pen(
        std::vector<marlrdp_rdpei::pdu::PenFrame> frames);
    [[nodiscard]] std::optional<SessionResult<Bytes>> encode_rdpei_touch(
        std::vector<marlrdp_rdpei::pdu::TouchFrame> frames);
    [[nodiscard]] std::optional<SessionResult<Bytes>> encode_rdpei_dismiss_hovering(std::uint8_t contact_id);
    // Dynamic channels over the reliable UDP multitransport tunnel.
    [[nodiscard]] SessionResult<marlrdp_dvc::client::DrdynvcClient::TunnelOutput> process_dvc_tunnel(
        std::uint32_t tunnel_type, std::span<const std::uint8_t> bytes);
    std::optional<marlrdp_dvc::pdu::SoftSyncTunnelType> dvc_tunnel_for_channel(std::uint32_t channel_id) const;
    [[nodiscard]] SessionResult<void> enable_reliable_udp_dvc_tunnel();
    [[nodiscard]] SessionResult<void> disable_reliable_udp_dvc_tunnel();
    bool reliable_udp_dvc_tunnel_in_use() const;

    x224::Processor& x224_processor() { return x224_; }
    const x224::Processor& x224_processor() const { return x224_; }
    fast_path::Processor& fast_path_processor() { return fast_path_; }
    bool has_bulk_decompressor() const { return bulk_ != nullptr; }

private:
    friend class ActiveStageBuilder;
    ActiveStage(fast_path::Processor fp, x224::Processor x, std::unique_ptr<marlrdp_bulk::BulkCompressor> bulk,
                bool server_pointer, std::optional<std::uint8_t> remotefx_codec_id)
        : fast_path_(std::move(fp)),
          x224_(std::move(x)),
          bulk_(std::move(bulk)),
          enable_server_pointer_(server_pointer),
          remotefx_codec_id_(remotefx_codec_id) {}

    SessionResult<std::vector<ActiveStageOutput>> process_x224(image::DecodedImage& image,
                                                               std::span<const std::uint8_t> frame);

    fast_path::Processor fast_path_;
    x224::Processor x224_;
    std::unique_ptr<marlrdp_bulk::BulkCompressor> bulk_;
    // The Window List support level; no operation of this system sets it, so window orders are
    // never decoded.
    std::optional<std::uint32_t> window_support_level_;
    bool enable_server_pointer_ = false;
    std::optional<std::uint8_t> remotefx_codec_id_;
    marlrdp_core::WriteBuf output_;
};

}  // namespace marlrdp_session::active_stage
