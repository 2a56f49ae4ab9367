/*
 * Takes a connection from the server's Demand Active to the settings the session will run with.
 * The reply merges the server's capability sets with those built from the configuration, and the
 * agreed values gather in a ConnectionFinalization state. That state also holds a nested sequence,
 * which handles the following steps until it finishes and the values are copied into Finalized. A
 * Deactivate All received while waiting for the server returns to the capabilities exchange.
 * Handlers set cx.next only when they succeed.
 */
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

// Goes inside the Confirm Active body; the channel the PDU is sent on is io_channel_id_.
constexpr std::uint16_t kServerChannelId = 0x03EA;

// Builds the sets that depend on the configuration and desktop size alone. Those that depend on
// the server's offer (fragment size, RemoteApp, window list) are added by confirm_active.
ConnectorResult<std::vector<CapabilitySet>> client_capability_sets(const Config& config, DesktopSize desktop_size) {
    std::uint16_t bpp = 32;
    std::uint8_t drawing_flags = caps::BitmapDrawingFlags::ALLOW_SKIP_ALPHA;
    if (config.bitmap) {
        const auto depth = config.bitmap->color_depth;
        // Only these four depths pass, so 8 is an error rather than being rounded up, and the
        // narrowing to 16 bits below loses nothing.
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
    // The size is the one passed in, which is the server's own if its Demand Active carried a
    // Bitmap set.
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
    // Surface commands are announced only together with codecs; bitmap settings with an empty
    // codec list leave out all three sets.
    if (config.bitmap && !config.bitmap->codecs.empty()) {
        sets.push_back({caps::SurfaceCommands{caps::CmdFlags::SET_SURFACE_BITS | caps::CmdFlags::FRAME_MARKER |
                                              caps::CmdFlags::STREAM_SURFACE_BITS}});
        sets.push_back({caps::BitmapCodecs{config.bitmap->codecs}});
        sets.push_back({caps::FrameAcknowledge{20}});
    }
    return sets;
}

}  // namespace

// At 1920x1080 and 32 bits a frame is 8294400 bytes, and with a quarter more the bound is
// 10368000. At 1024x768 the same sum gives 3932160, so the default of 8388608 applies.
std::uint32_t multifragment_bound(std::uint16_t width, std::uint16_t height, std::uint32_t bits_per_pixel) {
    // Depth is rounded up to whole bytes, so 15 bits count as 2. The product is taken in 64 bits
    // because the largest 16-bit sizes at 4 bytes per pixel overflow 32 bits.
    const std::uint64_t frame = std::uint64_t{width} * height * ((bits_per_pixel + 7) / 8);
    const std::uint64_t bound = std::max<std::uint64_t>(DEFAULT_MULTIFRAGMENT_SIZE, frame + frame / 4);
    // Clamps instead of truncating, since a wrapped value could come out far too small.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
}

const marlrdp_pdu::PduHint* ConnectionActivationSequence::next_pdu_hint() const {
    if (std::holds_alternative<CapabilitiesExchange>(state_)) return &marlrdp_pdu::X224_HINT;
    // During finalization the nested sequence knows whether it is to read or write, so its hint is
    // passed on.
    if (const auto* f = std::get_if<ConnectionFinalization>(&state_)) return f->connection_finalization.next_pdu_hint();
    return nullptr;
}

std::string_view ConnectionActivationSequence::state_name() const {
    // Looked up by variant index, so the order must match the alternatives of State.
    static constexpr std::string_view names[] = {"Consumed", "CapabilitiesExchange", "ConnectionFinalization",
                                                 "Finalized"};
    return names[state_.index()];
}

ConnectorResult<Written> ConnectionActivationSequence::step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                                            marlrdp_core::WriteBuf& output) {
    return step_taking_state(
        state_, [] { return State{Consumed{}}; },
        [&](State taken, State& next) {
            StepContext cx{input, received_at_ms, output, next};
            return step_state(std::move(taken), cx);
        });
}

ConnectorResult<Written> ConnectionActivationSequence::step_state(State state, StepContext& cx) {
    // The overload is chosen by the state's type, so a new state needs its own step overload to
    // compile. Handlers get a reference to the taken state and may move out of it.
    return std::visit([&](auto& s) { return step(s, cx); }, state);
}

ConnectorResult<Written> ConnectionActivationSequence::step(Consumed&, StepContext&) {
    return std::unexpected(general("connector sequence state is finalized or consumed (this is a bug)"));
}

ConnectorResult<Written> ConnectionActivationSequence::step(Finalized&, StepContext&) {
    return std::unexpected(general("connector sequence state is finalized or consumed (this is a bug)"));
}

// Only Demand Active moves the sequence forward. A Deactivate All or an error info of none keeps
// it waiting in the same state, and anything else is an error.
ConnectorResult<Written> ConnectionActivationSequence::step(CapabilitiesExchange&, StepContext& cx) {
    MARLRDP_TRY_MAP(const auto ctx, marlrdp_pdu::mcs::decode_send_data_indication(cx.input), decode);
    MARLRDP_TRY_MAP(const auto sc, headers::decode_share_control(ctx), decode);
    // A PDU on another channel than the I/O channel is still acted on.
    if (const auto* demand = std::get_if<ShareControlPdu::ServerDemandActive>(&sc.pdu.value))
        return confirm_active(demand->pdu, sc.share_id, cx);
    if (std::holds_alternative<headers::ServerDeactivateAll>(sc.pdu.value)) {
        // The state was taken out before this call, so staying in it means setting it again.
        cx.next = CapabilitiesExchange{};
        return Written::nothing();
    }
    if (const auto* data = std::get_if<ShareControlPdu::Data>(&sc.pdu.value)) {
        if (const auto* e = data->share_data_pdu.get_if<ShareDataPdu::ServerSetErrorInfo>()) {
            // A Set Error Info PDU can also report that there is no error, which must not end the
            // connection.
            if (e->pdu.error_info.is_none()) {
                cx.next = CapabilitiesExchange{};
                return Written::nothing();
            }
            return std::unexpected(
                reason("ConnectionActivation::CapabilitiesExchange",
                       "server ended the session with error info: " + e->pdu.error_info.description()));
        }
    }
    return std::unexpected(reason("ConnectionActivation::CapabilitiesExchange",
                                  "unexpected Share Control PDU during capabilities exchange: got " +
                                      headers::describe_unexpected_share_control_pdu(sc.pdu) +
                                      " (expected Server Demand Active PDU)"));
}

// The order of steps matters: the server's sets are read into fin first, because the fragment
// bound and the client's Bitmap set both use the resulting desktop size. Encoding comes after the
// checks, so a refused depth or RemoteApp setup writes no Confirm Active.
ConnectorResult<Written> ConnectionActivationSequence::confirm_active(const caps::DemandActive& demand,
                                                                      std::uint32_t share_id, StepContext& cx) {
    // These are the values that stand when the server leaves out the matching capability set: a
    // chunk size of 1600, no window support level, the configured desktop size, no input flags and
    // no refresh or suppress support. They are positional and must follow the member order.
    ConnectionFinalization fin{ConnectionFinalizationSequence(io_channel_id_, user_channel_id_, share_id),
                               1600,
                               std::nullopt,
                               DesktopSize{config_.desktop_width, config_.desktop_height},
                               share_id,
                               0,
                               false,
                               false};
    const ServerCapabilities server = read_server_capabilities(demand, fin);
    std::vector<CapabilitySet> sets = echo_fragment_sizes(server.fragment_sizes, fin);
    MARLRDP_TRY_ASSIGN(const bool remote_app, remote_app_agreed(server));

    // Recorded now, because the client's own sets are about to be appended and the vector will no
    // longer be empty.
    const bool has_fragment = !sets.empty();
    MARLRDP_TRY_ASSIGN(auto client_sets, client_capability_sets(config_, fin.desktop_size));
    for (auto& s : client_sets) sets.push_back(std::move(s));
    // The server sent no size to echo, so the client states its default; otherwise there would be
    // a second set of this kind.
    if (!has_fragment) sets.push_back({caps::MultiFragmentUpdate{DEFAULT_MULTIFRAGMENT_SIZE}});
    if (remote_app) sets.push_back({caps::Rail{config_.remote_app_support_level}});
    // The server's window list is returned unchanged, whether or not RemoteApp was agreed.
    if (server.window_list) sets.push_back({*server.window_list});

    ShareControlPdu confirm{
        caps::ClientConfirmActive{kServerChannelId, caps::DemandActive{"MARLRDP", std::move(sets)}}};
    MARLRDP_TRY_MAP(
        const std::size_t n,
        headers::encode_share_control(user_channel_id_, io_channel_id_, fin.share_id, std::move(confirm), cx.output),
        encode);
    MARLRDP_TRY_ASSIGN(const Written w, Written::from_size(n));
    cx.next = std::move(fin);
    return w;
}

// For a repeated kind of set the first one counts, except for MultiFragmentUpdate, where each is
// kept in order to be answered. The window list and rail results are pointers into demand, so they
// must not outlive it.
ConnectionActivationSequence::ServerCapabilities ConnectionActivationSequence::read_server_capabilities(
    const caps::DemandActive& demand, ConnectionFinalization& fin) {
    ServerCapabilities server;
    bool seen_general = false, seen_input = false, seen_bitmap = false, seen_chunk = false;
    for (const auto& set : demand.capability_sets) {
        if (const auto* wl = set.get_if<caps::WindowList>()) {
            if (!server.window_list) server.window_list = wl;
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
            // A set without a chunk size is passed over, so a later one that has it can still
            // count.
            if (!seen_chunk && vc->chunk_size) {
                seen_chunk = true;
                const auto size = *vc->chunk_size;
                // Sizes outside 1600 to 16256 fall back to 1600: 16256 is kept, while 1000 and
                // 20000 both become 1600. The fallback still counts as seen, so later sets cannot
                // change it.
                fin.virtual_channel_chunk_size = (size >= 1600 && size <= 16256) ? size : 1600;
            }
        } else if (const auto* b = set.get_if<caps::Bitmap>()) {
            if (!seen_bitmap) {
                seen_bitmap = true;
                // Replaces the configured size, so from here on the session uses the server's
                // dimensions.
                fin.desktop_size = {b->desktop_width, b->desktop_height};
            }
        } else if (const auto* r = set.get_if<caps::Rail>()) {
            if (!server.rail) server.rail = r;
        } else if (const auto* mf = set.get_if<caps::MultiFragmentUpdate>()) {
            server.fragment_sizes.push_back(*mf);
        }
    }
    // A support level of 0 is treated like a missing window list and leaves the field unset.
    if (server.window_list && server.window_list->support_level != 0)
        fin.server_window_support_level = server.window_list->support_level;
    return server;
}

// With a bound of 10368000, server sizes 1000 and 20000000 are answered with 1000 and 10368000,
// and the latter is recorded in fin. With no sizes the result is empty and fin is unchanged.
std::vector<CapabilitySet> ConnectionActivationSequence::echo_fragment_sizes(
    const std::vector<caps::MultiFragmentUpdate>& sizes, ConnectionFinalization& fin) const {
    // The server's sizes are echoed back up to the client's own bound (a server may announce up to
    // 4 GiB); the largest answer is what the client then reassembles.
    const std::uint32_t bound = multifragment_bound(fin.desktop_size.width, fin.desktop_size.height,
                                                    config_.bitmap ? config_.bitmap->color_depth : 32);
    std::vector<CapabilitySet> sets;
    for (auto mf : sizes) {
        mf.max_request_size = std::min(mf.max_request_size, bound);
        // The first answer overwrites the starting value instead of being compared with it, so a
        // small server size is not hidden by a larger initial one.
        fin.multifragment_max_request_size =
            sets.empty() ? mf.max_request_size : std::max(fin.multifragment_max_request_size, mf.max_request_size);
        sets.push_back({mf});
    }
    return sets;
}

// False means RemoteApp was not asked for, while asking for it without support on both sides is an
// error, so the connection does not quietly continue as a plain desktop.
ConnectorResult<bool> ConnectionActivationSequence::remote_app_agreed(const ServerCapabilities& server) const {
    if (!config_.enable_remote_app) return false;
    // Only the lowest bit decides: level 3 passes, level 2 does not.
    if ((config_.remote_app_support_level & 1) == 0)
        return std::unexpected(
            reason("Capabilities Exchange", "client RemoteApp configuration does not support remote programs"));
    // The server must offer both the rail bit and a window list with a non-zero level.
    if (!server.rail || (server.rail->support_level & 1) == 0 || !server.window_list ||
        server.window_list->support_level == 0)
        return std::unexpected(
            reason("Capabilities Exchange", "server does not support required RemoteApp capabilities"));
    return true;
}

ConnectorResult<Written> ConnectionActivationSequence::step(ConnectionFinalization& s, StepContext& cx) {
    // Checked before the nested sequence sees the input. Going back drops s with all values read
    // so far, and the next Demand Active builds them anew.
    if (deactivates_share(s, cx.input)) {
        cx.next = CapabilitiesExchange{};
        return Written::nothing();
    }
    MARLRDP_TRY_ASSIGN(const Written w, s.connection_finalization.step(cx.input, cx.received_at_ms, cx.output));
    if (!s.connection_finalization.is_finished()) {
        // The nested sequence has advanced inside the taken state, so it must be handed back or
        // its progress is lost.
        cx.next = std::move(s);
        return w;
    }
    // Saved before s goes away, as Finalized is not given the layout.
    monitor_layout_ = s.connection_finalization.monitor_layout();
    // Positional like the initializer in confirm_active. The two pointer settings come straight
    // from the configuration; the rest was gathered in s.
    cx.next = Finalized{s.virtual_channel_chunk_size,
                        s.server_window_support_level,
                        s.desktop_size,
                        s.share_id,
                        s.server_input_flags,
                        config_.enable_server_pointer,
                        config_.pointer_software_rendering,
                        s.server_refresh_rect_support,
                        s.server_suppress_output_support,
                        s.multifragment_max_request_size};
    return w;
}

// Peeks at the input with a decode of its own and changes nothing, so the same bytes can still go
// to the nested sequence.
bool ConnectionActivationSequence::deactivates_share(const ConnectionFinalization& s, Bytes input) {
    // A server may deactivate the share again before finalization ends (MS-RDPBCGR 1.3.1.3):
    // start over with its next Demand Active instead of failing on the Deactivate All.
    if (input.empty() || s.connection_finalization.state() != ConnectionFinalizationSequence::State::WaitForResponse)
        return false;
    const auto ctx = marlrdp_pdu::mcs::decode_send_data_indication(input);
    // Input that does not decode counts as no deactivation, which leaves the nested sequence to
    // deal with it.
    if (!ctx) return false;
    const auto sc = headers::decode_share_control(*ctx);
    return sc && std::holds_alternative<headers::ServerDeactivateAll>(sc->pdu.value);
}

}  // namespace marlrdp_connector
