/*
 * Runs the session after the connection is made: it turns server frames into outputs for the
 * application and the application's input into frames for the server. An incoming frame goes to
 * the fast-path processor or to the X.224 processor, and slow-path graphics found by the latter
 * are handed to the same fast-path processor, so both paths draw into one image and share palette
 * and pointer state. ActiveStageBuilder makes the first pair of processors from the connection
 * result. A reactivation replaces the fast-path processor and updates the X.224 one in place, so
 * static channels and the compressor live on.
 */
#include "marlrdp-session/active_stage.h"

#include <algorithm>

#include "marlrdp-core/encode.h"
#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/fast_path.h"
#include "marlrdp-pdu/rdp/capability_sets.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::active_stage {

namespace fp = marlrdp_pdu::fast_path;
using fast_path::UpdateKind;
using Out = ActiveStageOutput;
using x224::ProcessorOutput;

namespace {

// Keeps the order of the updates, as a later region or pointer change may depend on an earlier
// one. Kinds without a branch here are dropped on purpose.
void append_updates(std::vector<Out>& out, std::vector<UpdateKind>&& kinds) {
    for (auto& k : kinds) {
        if (const auto* a = k.get_if<UpdateKind::UpdatedArea>()) {
            out.push_back({Out::DirtyRegion{a->rect}});
        } else if (k.is<UpdateKind::DefaultPointer>()) {
            out.push_back({Out::CursorDefault{}});
        } else if (k.is<UpdateKind::HiddenPointer>()) {
            out.push_back({Out::CursorHidden{}});
        } else if (const auto* m = k.get_if<UpdateKind::PointerMoved>()) {
            out.push_back({Out::CursorPosition{m->x, m->y}});
        } else if (const auto* s = k.get_if<UpdateKind::PointerShape>()) {
            out.push_back({Out::CursorImage{s->pointer}});
        }
        // NoChange adds nothing; OrderBytes are window orders, ignored without a support level.
    }
}

// The usual single update of a frame takes the list over instead of copying it.
void append_kinds(std::vector<UpdateKind>& pending, std::vector<UpdateKind>&& kinds) {
    // Moving the whole list is only right while nothing is pending. Otherwise it would replace
    // updates already collected from the same frame.
    if (pending.empty()) {
        pending = std::move(kinds);
        return;
    }
    for (auto& k : kinds) pending.push_back(std::move(k));
}

// An explicit error from the server carries its own description and comes first. Any other cause
// is read as an MCS reason, and std::get throws if the cause holds neither of the two.
GracefulDisconnectReason reason_of(const x224::DisconnectCause& cause) {
    if (const auto* e = std::get_if<x224::DisconnectCause::Error>(&cause.value)) {
        return GracefulDisconnectReason::other(e->info.description());
    }
    using R = x224::DisconnectReason;
    switch (std::get<x224::DisconnectCause::McsReason>(cause.value).reason) {
        case R::ProviderInitiated:
            return GracefulDisconnectReason::server_initiated();
        case R::UserRequested:
            return GracefulDisconnectReason::user_initiated();
        case R::TokenPurged:
            return GracefulDisconnectReason::other("token purged");
        case R::ChannelPurged:
            return GracefulDisconnectReason::other("channel purged");
        // Reasons not listed above share one general text, so a disconnect always yields something
        // that can be shown.
        default:
            return GracefulDisconnectReason::other("domain disconnected");
    }
}

// The fast-path processor of an activation (the first one and every reactivation).
fast_path::Processor make_fast_path(std::uint32_t share_id, std::uint16_t io_channel_id, std::uint16_t user_channel_id,
                                    bool enable_server_pointer, bool pointer_software_rendering,
                                    std::optional<std::uint8_t> remotefx_codec_id,
                                    std::size_t max_fragmented_update_size) {
    // The builder's fields are set by name because several have the same type and would be easy to
    // swap. The share id and the channel ids belong to one activation, which is why a new
    // processor is built each time.
    fast_path::ProcessorBuilder fb;
    fb.share_id = share_id;
    fb.io_channel_id = io_channel_id;
    fb.user_channel_id = user_channel_id;
    fb.enable_server_pointer = enable_server_pointer;
    fb.pointer_software_rendering = pointer_software_rendering;
    fb.remotefx_codec_id = remotefx_codec_id;
    fb.max_fragmented_update_size = max_fragmented_update_size;
    // The one value not passed in: the cache size is the connector's constant, the same for every
    // activation.
    fb.pointer_cache_size = marlrdp_connector::POINTER_CACHE_SIZE;
    return fb.build();
}

// Looks the codec up by GUID, because the number used for it on the wire is the id stored beside
// it. No bitmap configuration or no matching entry gives nullopt, and the first match wins.
std::optional<std::uint8_t> remotefx_codec_id(const marlrdp_connector::Config& config) {
    if (!config.bitmap) return std::nullopt;
    for (const auto& codec : config.bitmap->codecs) {
        if (codec.guid == marlrdp_pdu::rdp::capability_sets::GUID_REMOTEFX) return codec.id;
    }
    return std::nullopt;
}

}  // namespace

// Only the Other kind has its own text. The return after the switch serves a kind_ outside the
// listed values.
std::string GracefulDisconnectReason::description() const {
    switch (kind_) {
        case Kind::UserInitiated:
            return "user initiated disconnect";
        case Kind::ServerInitiated:
            return "server initiated disconnect";
        case Kind::Other:
            return text_;
    }
    return text_;
}

// Takes the output by value so that frames, requests and monitor lists can be moved out instead of
// copied. Slow-path graphics and pointer updates have no direct counterpart, because they must
// first be drawn, and reaching this function with one is reported as an error.
SessionResult<ActiveStageOutput> to_active_stage_output(ProcessorOutput output) {
    using P = ProcessorOutput;
    return std::visit(
        [](auto&& v) -> SessionResult<Out> {
            using T = std::decay_t<decltype(v)>;
            // The branch is picked at compile time for each alternative. A new alternative without
            // a branch still compiles and falls through to the error at the end.
            if constexpr (std::is_same_v<T, P::OutgoingFrame>)
                return Out{Out::OutgoingFrame{std::move(v.bytes)}};
            else if constexpr (std::is_same_v<T, P::SessionEnd>)
                return Out{Out::SessionEnd{reason_of(v.cause)}};
            else if constexpr (std::is_same_v<T, P::Reactivation>)
                return Out{Out::Reactivation{}};
            else if constexpr (std::is_same_v<T, P::SessionInfoNotice>)
                return Out{Out::SessionInfoNotice{v.not_logon_extended}};
            else if constexpr (std::is_same_v<T, P::MultitransportRequest>)
                return Out{Out::MultitransportRequest{v.pdu}};
            else if constexpr (std::is_same_v<T, P::AutoReconnectCookie>)
                return Out{Out::AutoReconnectCookie{v.logon_id, v.random}};
            else if constexpr (std::is_same_v<T, P::AutoReconnectStatus>)
                return Out{Out::AutoReconnectStatus{}};
            else if constexpr (std::is_same_v<T, P::AutoDetect>)
                return Out{Out::AutoDetect{std::move(v.request)}};
            else if constexpr (std::is_same_v<T, P::ServerMonitorLayout>)
                return Out{Out::ServerMonitorLayout{std::move(v.monitors)}};
            else
                return std::unexpected(
                    session_general("slow-path graphics/pointer updates should be handled before this conversion"));
        },
        std::move(output.value));
}

// Can be called on an rvalue only, because it moves the static channels out of the stored result
// and leaves the builder used up.
SessionResult<ActiveStage> ActiveStageBuilder::build() && {
    auto& r = result_;
    // Comes before anything is moved, so a refused desktop size leaves the connection result
    // whole.
    MARLRDP_TRY_VOID(image::check_desktop_size(r.desktop_size.width, r.desktop_size.height));
    // Also kept in the stage itself, since a reactivation needs the id again and does not get the
    // configuration.
    const auto rfx_id = remotefx_codec_id(r.config);
    x224::Processor x(std::move(r.static_channels), r.share_id, r.user_channel_id, r.io_channel_id,
                      r.message_channel_id);
    std::unique_ptr<marlrdp_bulk::BulkCompressor> bulk;
    // Without a negotiated compression type the pointer stays null, and that null is what the
    // processors are given with each frame.
    if (r.compression_type) {
        // The value passes from one enum to the other through its byte, so both must number the
        // compression types alike.
        bulk = std::make_unique<marlrdp_bulk::BulkCompressor>(
            static_cast<marlrdp_bulk::CompressionType>(static_cast<std::uint8_t>(*r.compression_type)));
    }
    return ActiveStage(make_fast_path(r.share_id, r.io_channel_id, r.user_channel_id, r.enable_server_pointer,
                                      r.pointer_software_rendering, rfx_id, r.multifragment_max_request_size),
                       std::move(x), std::move(bulk), r.enable_server_pointer, rfx_id);
}

SessionResult<std::vector<Out>> ActiveStage::process(image::DecodedImage& image, marlrdp_pdu::PduFrameAction action,
                                                     std::span<const std::uint8_t> frame) {
    // The X.224 path has its own replies and does not touch output_, so it branches off before the
    // buffer is cleared.
    if (action == marlrdp_pdu::PduFrameAction::X224) return process_x224(image, frame);
    // The buffer is a member reused from frame to frame. Clearing it keeps the reply to an earlier
    // frame out of this one.
    output_.clear();
    MARLRDP_TRY_ASSIGN(auto kinds, fast_path_.process(image, frame, output_, bulk_.get()));
    std::vector<Out> out;
    // One more than the updates, for the outgoing frame that is always added.
    out.reserve(kinds.size() + 1);
    // Added even if the processor wrote nothing, so the first output can be an empty frame and
    // callers should be ready for that. It stands before the updates.
    out.push_back({Out::OutgoingFrame{output_.to_vec()}});
    append_updates(out, std::move(kinds));
    return out;
}

SessionResult<std::vector<Out>> ActiveStage::process_x224(image::DecodedImage& image,
                                                          std::span<const std::uint8_t> frame) {
    // One frame can give several outputs. An error in any of them ends the whole call, and outputs
    // already converted from the same frame are then not returned.
    MARLRDP_TRY_ASSIGN(auto outputs, x224_.process(frame, bulk_.get()));
    std::vector<Out> out;
    // Drawing results are gathered here apart from the other outputs and appended at the end, so
    // they follow replies and notices even if they came first in the frame.
    std::vector<UpdateKind> pending;
    for (auto& o : outputs) {
        if (const auto* g = o.get_if<ProcessorOutput::SlowPathGraphics>()) {
            // The update type is read from the data itself and decides how the same bytes are then
            // decoded.
            MARLRDP_TRY_MAP(const auto type, fp::read_graphics_update_type(g->bytes), session_decode);
            switch (type) {
                case fp::GraphicsUpdateType::Orders:
                    break;  // window orders: no support level here
                case fp::GraphicsUpdateType::Bitmap: {
                    MARLRDP_TRY_MAP(const auto bitmap, fp::decode_slow_path_bitmap(g->bytes), session_decode);
                    // Uses the fast-path processor on a slow-path bitmap, so the drawing code and
                    // the palette are the same for both routes.
                    MARLRDP_TRY_ASSIGN(auto kinds, fast_path_.process_bitmap_update(image, bitmap));
                    append_kinds(pending, std::move(kinds));
                    break;
                }
                case fp::GraphicsUpdateType::Palette:
                    // Changes only the palette used by later bitmaps. Nothing is drawn, so there
                    // is no update to report.
                    fast_path_.palette().process_update(g->bytes);
                    break;
                case fp::GraphicsUpdateType::Synchronize:
                    MARLRDP_DEBUG("Ignoring slow-path synchronize update");
                    break;
            }
            // Graphics are done at this point. Going on would hand them to the conversion below,
            // which treats them as an error.
            continue;
        }
        if (const auto* p = o.get_if<ProcessorOutput::SlowPathPointer>()) {
            MARLRDP_TRY_MAP(const auto update, fp::decode_slow_path_pointer(p->bytes), session_decode);
            MARLRDP_TRY_ASSIGN(auto kinds, fast_path_.process_pointer_update(image, update));
            append_kinds(pending, std::move(kinds));
            continue;
        }
        // What remains is neither graphics nor pointer data, and converting it moves its content
        // out of the list.
        MARLRDP_TRY_ASSIGN(auto converted, to_active_stage_output(std::move(o)));
        out.push_back(std::move(converted));
    }
    append_updates(out, std::move(pending));
    return out;
}

SessionResult<std::vector<Out>> ActiveStage::process_fastpath_input(image::DecodedImage& image,
                                                                    std::span<const FastPathInputEvent> events) {
    using marlrdp_pdu::input::fast_path::FastPathInput;
    std::vector<Out> out;
    // No events means no frame at all, and the division and the pointer search below need not
    // consider an empty span.
    if (events.empty()) return out;
    // Rounds up: exactly MAX_EVENTS events make one chunk, and one event more makes two. One extra
    // slot is reserved for a possible dirty region.
    const std::size_t chunks = (events.size() + FastPathInput::MAX_EVENTS - 1) / FastPathInput::MAX_EVENTS;
    out.reserve(chunks + 1);
    for (std::size_t i = 0; i < events.size(); i += FastPathInput::MAX_EVENTS) {
        // The last chunk may be shorter. An encoding error in any chunk drops the frames already
        // built, so the caller gets either all of the input or none.
        const std::size_t n = std::min(FastPathInput::MAX_EVENTS, events.size() - i);
        MARLRDP_TRY_MAP(const auto input,
                        FastPathInput::create(std::vector<FastPathInputEvent>(
                            events.begin() + static_cast<long>(i), events.begin() + static_cast<long>(i + n))),
                        session_encode);
        MARLRDP_TRY_MAP(auto bytes, marlrdp_core::encode_vec(input), session_encode);
        out.push_back({Out::OutgoingFrame{std::move(bytes)}});
    }
    // With server pointers enabled the pointer is moved in the local image at once, without
    // waiting for the server to answer the input.
    if (enable_server_pointer_) {
        // Searches from the end because only the newest position counts. After moves to 10, 20 and
        // 30 in one batch the pointer goes straight to 30.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            std::optional<std::pair<std::uint16_t, std::uint16_t>> pos;
            if (const auto* m = std::get_if<FastPathInputEvent::MouseEvent>(&it->value))
                pos = {m->pdu.x_position, m->pdu.y_position};
            if (const auto* m = std::get_if<FastPathInputEvent::MouseEventEx>(&it->value))
                pos = {m->pdu.x_position, m->pdu.y_position};
            if (!pos) continue;
            // A region is reported only if the move changed something in the image that must be
            // shown again.
            if (auto r = image.move_pointer(pos->first, pos->second)) out.push_back({Out::DirtyRegion{*r}});
            // Stops at the first event that has a position, so older moves in the batch have no
            // effect on the image.
            break;
        }
    }
    return out;
}

// The two layers of the result differ in meaning. nullopt says that a resize cannot be requested
// now, as the channel is absent or not ready, while an error inside says that encoding or sending
// preparation failed.
std::optional<SessionResult<Bytes>> ActiveStage::encode_resize(
    std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> scale_factor,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size) {
    using marlrdp_displaycontrol::client::DisplayControlClient;
    const auto display = x224_.get_dvc<DisplayControlClient>();
    if (!display) {
        MARLRDP_DEBUG("Could not encode a resize: Display Control Virtual Channel is not available");
        return std::nullopt;
    }
    const auto [client, channel_id] = *display;
    // An open channel is not enough: the server's capabilities must have arrived before a layout
    // can be sent.
    if (!client->is_ready()) {
        MARLRDP_DEBUG("Could not encode a resize: Display Control capabilities have not been received");
        return std::nullopt;
    }
    MARLRDP_TRY_MAP(auto messages,
                    client->encode_single_primary_monitor(channel_id, width, height, scale_factor, physical_size),
                    session_encode);
    // Binds the messages to the channel they were encoded for, so the next step can check how that
    // channel is routed.
    MARLRDP_TRY_MAP(const auto batch, marlrdp_dvc::DvcMessageBatch::try_new(channel_id, std::move(messages)),
                    session_pdu);
    return encode_dvc_batch_over_tcp(batch);
}

// Wraps dynamic channel messages into frames for the main connection. A channel that has moved to
// a multitransport tunnel is refused, because its data must not take this route as well.
SessionResult<Bytes> ActiveStage::encode_dvc_batch_over_tcp(const marlrdp_dvc::DvcMessageBatch& batch) {
    using marlrdp_dvc::client::DrdynvcClient;
    // If no dynamic channel client is registered, this check is skipped and the outcome is left to
    // the call below.
    if (const auto* dvc = x224_.get_svc_processor<DrdynvcClient>();
        dvc && dvc->tunnel_for_channel(batch.channel_id())) {
        return std::unexpected(session_general("dynamic channel is routed through a multitransport tunnel"));
    }
    return x224_.process_svc_processor_messages(marlrdp_svc::StaticChannelKey::of<DrdynvcClient>(), batch.messages());
}

// Adopts the values of a new activation while the connection stays open. The compressor and the
// RemoteFX codec id are kept from the first activation.
SessionResult<void> ActiveStage::reactivate(std::uint16_t io_channel_id, std::uint16_t user_channel_id,
                                            std::uint32_t share_id, bool enable_server_pointer,
                                            bool pointer_software_rendering, std::size_t max_chunk_size,
                                            std::size_t multifragment_max_request_size) {
    // The only step that can be refused, so it runs first. On failure the old processor, share id
    // and pointer setting are all still in place.
    if (!x224_.static_channels_mut().set_maximum_chunk_size(max_chunk_size)) {
        return std::unexpected(session_reason(
            "reactivate", "the static channels refuse the chunk size " + std::to_string(max_chunk_size)));
    }
    // Replaces the processor as a whole, so the palette and other drawing state of the previous
    // activation do not carry over.
    fast_path_ = make_fast_path(share_id, io_channel_id, user_channel_id, enable_server_pointer,
                                pointer_software_rendering, remotefx_codec_id_, multifragment_max_request_size);
    // The X.224 processor is kept because it owns the static channels, so it must be told the new
    // share id separately or the two processors would disagree.
    x224_.set_share_id(share_id);
    // Read by process_fastpath_input, which must follow the new setting and not the one from the
    // first activation.
    enable_server_pointer_ = enable_server_pointer;
    return {};
}

}  // namespace marlrdp_session::active_stage
