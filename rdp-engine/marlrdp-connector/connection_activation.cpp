#include "marlrdp-connector/connection_activation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/rdp/headers.h"

namespace marlrdp_connector {

namespace headers = marlrdp_pdu::rdp::headers;
namespace caps = marlrdp_pdu::rdp::capability_sets;
using caps::CapabilitySet;
using headers::ShareControlPdu;
using headers::ShareDataPdu;

namespace {

constexpr std::uint16_t kServerChannelId = 0x03EA;

ConnectorResult<std::vector<CapabilitySet>> client_capability_sets(const Config& config, DesktopSize desktop_size) {
    std::uint16_t bpp = 32;
    std::uint8_t drawing_flags = caps::BitmapDrawingFlags::ALLOW_SKIP_ALPHA;
    if (config.bitmap) {
        const auto depth = config.bitmap->color_depth;
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
            return std::unexpected(
                reason("create client confirm active", "unsupported bitmap color depth: " + std::to_string(depth)));
        bpp = static_cast<std::uint16_t>(depth);
        if (config.bitmap->lossy_compression)
            drawing_flags |= caps::BitmapDrawingFlags::ALLOW_COLOR_SUBSAMPLING |
                             caps::BitmapDrawingFlags::ALLOW_DYNAMIC_COLOR_FIDELITY;
    }
    std::vector<CapabilitySet> sets;
    sets.push_back({caps::General{config.platform, caps::MinorPlatformType::Unspecified, caps::PROTOCOL_VERSION,
                                  caps::GeneralExtraFlags::FASTPATH_OUTPUT_SUPPORTED |
                                      caps::GeneralExtraFlags::NO_BITMAP_COMPRESSION_HDR,
                                  false, false}});
    sets.push_back({caps::Bitmap{bpp, desktop_size.width, desktop_size.height, true, drawing_flags}});
    caps::Order order;
    order.order_flags = caps::OrderFlags::NEGOTIATE_ORDER_SUPPORT | caps::OrderFlags::ZERO_BOUNDS_DELTAS_SUPPORT;
    sets.push_back({order});
    sets.push_back({caps::BitmapCache{}});
    caps::Input input;
    input.input_flags = 0xFFFF;
    input.keyboard_layout = 0;
    input.keyboard_type = static_cast<caps::KeyboardType>(config.keyboard_type.value);
    input.keyboard_subtype = config.keyboard_subtype;
    input.keyboard_function_key = config.keyboard_function_keys;
    input.keyboard_ime_filename = config.ime_file_name;
    sets.push_back({input});
    sets.push_back({caps::Pointer{POINTER_CACHE_SIZE, POINTER_CACHE_SIZE}});
    sets.push_back({caps::Brush{caps::Brush::DEFAULT}});
    sets.push_back({caps::GlyphCache{}});
    sets.push_back({caps::OffscreenBitmapCache{false, 0, 0}});
    sets.push_back({caps::VirtualChannel{caps::VirtualChannelFlags::NO_COMPRESSION, 0u}});
    sets.push_back({caps::Sound{0}});
    sets.push_back({caps::LargePointer{caps::LargePointerFlags::UP_TO_96X96_PIXELS |
                                       caps::LargePointerFlags::UP_TO_384X384_PIXELS}});
    if (config.bitmap && !config.bitmap->codecs.empty()) {
        sets.push_back({caps::SurfaceCommands{caps::CmdFlags::SET_SURFACE_BITS | caps::CmdFlags::FRAME_MARKER |
                                              caps::CmdFlags::STREAM_SURFACE_BITS}});
        sets.push_back({caps::BitmapCodecs{config.bitmap->codecs}});
        sets.push_back({caps::FrameAcknowledge{20}});
    }
    return sets;
}

}  // namespace

std::uint32_t multifragment_bound(std::uint16_t width, std::uint16_t height, std::uint32_t bits_per_pixel) {
    const std::uint64_t frame = std::uint64_t{width} * height * ((bits_per_pixel + 7) / 8);
    const std::uint64_t bound = std::max<std::uint64_t>(DEFAULT_MULTIFRAGMENT_SIZE, frame + frame / 4);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
}

const marlrdp_pdu::PduHint* ConnectionActivationSequence::next_pdu_hint() const {
    if (std::holds_alternative<CapabilitiesExchange>(state_)) return &marlrdp_pdu::X224_HINT;
    if (const auto* f = std::get_if<ConnectionFinalization>(&state_)) return f->connection_finalization.next_pdu_hint();
    return nullptr;
}

std::string_view ConnectionActivationSequence::state_name() const {
    static constexpr std::string_view names[] = {"Consumed", "CapabilitiesExchange", "ConnectionFinalization",
                                                 "Finalized"};
    return names[state_.index()];
}

ConnectorResult<Written> ConnectionActivationSequence::step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                                            marlrdp_core::WriteBuf& output) {
    return step_taking_state(
        state_, [] { return State{Consumed{}}; },
        [&](State taken, State& next) { return step_state(std::move(taken), input, received_at_ms, output, next); });
}

ConnectorResult<Written> ConnectionActivationSequence::step_state(State state, Bytes input,
                                                                  std::optional<std::uint64_t> received_at_ms,
                                                                  marlrdp_core::WriteBuf& output, State& next) {
    if (auto* fin = std::get_if<ConnectionFinalization>(&state)) {
        // A server may deactivate the share again before finalization ends (MS-RDPBCGR 1.3.1.3):
        // start over with its next Demand Active instead of failing on the Deactivate All.
        if (!input.empty() && fin->connection_finalization.state() == ConnectionFinalizationSequence::State::WaitForResponse) {
            if (auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(input)) {
                if (auto sc = headers::decode_share_control(*ctx);
                    sc && std::holds_alternative<headers::ServerDeactivateAll>(sc->pdu.value)) {
                    next = CapabilitiesExchange{};
                    return Written::nothing();
                }
            }
        }
        MARLRDP_TRY_ASSIGN(const Written w, fin->connection_finalization.step(input, received_at_ms, output));
        if (fin->connection_finalization.is_finished()) {
            monitor_layout_ = fin->connection_finalization.monitor_layout();
            next = Finalized{fin->virtual_channel_chunk_size,
                             fin->server_window_support_level,
                             fin->desktop_size,
                             fin->share_id,
                             fin->server_input_flags,
                             config_.enable_server_pointer,
                             config_.pointer_software_rendering,
                             fin->server_refresh_rect_support,
                             fin->server_suppress_output_support,
                             fin->multifragment_max_request_size};
        } else {
            next = std::move(*fin);
        }
        return w;
    }
    if (!std::holds_alternative<CapabilitiesExchange>(state))
        return std::unexpected(general("connector sequence state is finalized or consumed (this is a bug)"));

    auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(input);
    if (!ctx) return std::unexpected(decode(std::move(ctx).error()));
    auto sc = headers::decode_share_control(*ctx);
    if (!sc) return std::unexpected(decode(std::move(sc).error()));
    // A PDU on another channel than the I/O channel is still acted on.

    const auto* demand = std::get_if<ShareControlPdu::ServerDemandActive>(&sc->pdu.value);
    if (!demand) {
        if (std::holds_alternative<headers::ServerDeactivateAll>(sc->pdu.value)) {
            next = CapabilitiesExchange{};
            return Written::nothing();
        }
        if (const auto* data = std::get_if<ShareControlPdu::Data>(&sc->pdu.value)) {
            if (const auto* e = data->share_data_pdu.get_if<ShareDataPdu::ServerSetErrorInfo>()) {
                if (e->pdu.error_info.is_none()) {
                    next = CapabilitiesExchange{};
                    return Written::nothing();
                }
                return std::unexpected(reason("ConnectionActivation::CapabilitiesExchange",
                                              "server ended the session with error info: " +
                                                  e->pdu.error_info.description()));
            }
        }
        return std::unexpected(reason("ConnectionActivation::CapabilitiesExchange",
                                      "unexpected Share Control PDU during capabilities exchange: got " +
                                          headers::describe_unexpected_share_control_pdu(sc->pdu) +
                                          " (expected Server Demand Active PDU)"));
    }

    ConnectionFinalization fin{ConnectionFinalizationSequence(io_channel_id_, user_channel_id_, sc->share_id), 1600,
                               std::nullopt, DesktopSize{}, 0, 0, false, false};
    fin.share_id = sc->share_id;
    fin.desktop_size = {config_.desktop_width, config_.desktop_height};
    const caps::WindowList* window_list = nullptr;
    const caps::Rail* rail = nullptr;
    bool seen_general = false, seen_input = false, seen_bitmap = false, seen_chunk = false;
    std::vector<caps::MultiFragmentUpdate> fragment_sizes;
    for (const auto& set : demand->pdu.capability_sets) {
        if (const auto* wl = set.get_if<caps::WindowList>()) {
            if (!window_list) window_list = wl;
        } else if (const auto* g = set.get_if<caps::General>()) {
            if (!seen_general) {
                seen_general = true;
                fin.server_refresh_rect_support = g->refresh_rect_support;
                fin.server_suppress_output_support = g->suppress_output_support;
            }
        } else if (const auto* in = set.get_if<caps::Input>()) {
            if (!seen_input) {
                seen_input = true;
                fin.server_input_flags = in->input_flags;
            }
        } else if (const auto* vc = set.get_if<caps::VirtualChannel>()) {
            if (!seen_chunk && vc->chunk_size) {
                seen_chunk = true;
                const auto size = *vc->chunk_size;
                fin.virtual_channel_chunk_size = (size >= 1600 && size <= 16256) ? size : 1600;
            }
        } else if (const auto* b = set.get_if<caps::Bitmap>()) {
            if (!seen_bitmap) {
                seen_bitmap = true;
                fin.desktop_size = {b->desktop_width, b->desktop_height};
            }
        } else if (const auto* r = set.get_if<caps::Rail>()) {
            if (!rail) rail = r;
        } else if (const auto* mf = set.get_if<caps::MultiFragmentUpdate>()) {
            fragment_sizes.push_back(*mf);
        }
    }
    // The server's sizes are echoed back up to the client's own bound (a server may announce up to
    // 4 GiB); the largest answer is what the client then reassembles.
    const std::uint32_t bound = multifragment_bound(fin.desktop_size.width, fin.desktop_size.height,
                                                    config_.bitmap ? config_.bitmap->color_depth : 32);
    std::vector<CapabilitySet> fragment_sets;
    for (auto mf : fragment_sizes) {
        mf.max_request_size = std::min(mf.max_request_size, bound);
        fin.multifragment_max_request_size = fragment_sets.empty()
                                                 ? mf.max_request_size
                                                 : std::max(fin.multifragment_max_request_size, mf.max_request_size);
        fragment_sets.push_back({mf});
    }
    if (window_list && window_list->support_level != 0) fin.server_window_support_level = window_list->support_level;

    bool remote_app = false;
    if (config_.enable_remote_app) {
        if ((config_.remote_app_support_level & 1) == 0)
            return std::unexpected(
                reason("Capabilities Exchange", "client RemoteApp configuration does not support remote programs"));
        if (!rail || (rail->support_level & 1) == 0 || !window_list || window_list->support_level == 0)
            return std::unexpected(reason("Capabilities Exchange", "server does not support required RemoteApp capabilities"));
        remote_app = true;
    }

    std::vector<CapabilitySet> sets = std::move(fragment_sets);
    const bool has_fragment = !sets.empty();
    MARLRDP_TRY_ASSIGN(auto client_sets, client_capability_sets(config_, fin.desktop_size));
    for (auto& s : client_sets) sets.push_back(std::move(s));
    if (!has_fragment) sets.push_back({caps::MultiFragmentUpdate{DEFAULT_MULTIFRAGMENT_SIZE}});
    if (remote_app) sets.push_back({caps::Rail{config_.remote_app_support_level}});
    if (window_list) sets.push_back({*window_list});

    ShareControlPdu confirm{caps::ClientConfirmActive{kServerChannelId, caps::DemandActive{"MARLRDP", std::move(sets)}}};
    auto n = headers::encode_share_control(user_channel_id_, io_channel_id_, fin.share_id, std::move(confirm), output);
    if (!n) return std::unexpected(encode(std::move(n).error()));
    MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(*n));
    next = std::move(fin);
    return w;
}

}  // namespace marlrdp_connector
