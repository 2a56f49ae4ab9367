// The connector stepped with hand-made server PDUs, phase by phase.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "marlrdp-connector/connector.h"
#include "marlrdp-connector/tests/support/cliprdr_stand_in.h"
#include "marlrdp-connector/tests/support/server_frames.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-pdu/rdp/client_info.h"

using namespace marlrdp_connector;
using marlrdp_dvc::client::DrdynvcClient;
using namespace server_frames;
namespace ci = marlrdp_pdu::rdp::client_info;
namespace ad = marlrdp_pdu::rdp::autodetect;
namespace mt = marlrdp_pdu::rdp::multitransport;
using S = ClientConnectorState;

namespace {

// The base configuration that the tests copy and then alter field by field. TLS is on and CredSSP
// off, so a connector built from it requests protocol bits 0x1 and pauses once for the security
// upgrade. The 1024 x 768 desktop is what activation falls back to when the server sends no Bitmap
// set, and the performance flags 0x86 are read back from the Client Info.
Config tls_config() {
    Config c;
    c.credentials = Credentials::username_password("alice", "s3cret");
    c.enable_tls = true;
    c.enable_credssp = false;
    c.client_name = "Cor-Vane";
    c.client_dir = "C:\\Windows\\System32\\mstscax.dll";
    c.desktop_width = 1024;
    c.desktop_height = 768;
    c.performance_flags = 0x86;
    c.platform = Config::MajorPlatformType::Macintosh;
    return c;
}

// Plays the caller's side of the stepping loop without a socket: a test passes in one server
// frame, or none, and reads what the connector wrote from `buf`. `now` is the receive time given
// to the next steps. It stays empty unless a test sets it, and in this document only the bandwidth
// measurement does.
struct Drive {
    ClientConnector c;
    marlrdp_core::WriteBuf buf;
    std::optional<std::uint64_t> now;

    explicit Drive(Config config = tls_config())
        : c(std::move(config), *SocketAddress::parse("127.0.0.1", 50000)) {}

    // The buffer is cleared first, so after a step it holds that step's output alone. A caller
    // that uses `run.c` directly skips this and must clear `buf` itself when it wants to decode
    // one answer. The default empty frame serves the steps that send without waiting for input.
    ConnectorResult<Written> step(const Frame& f = {}) {
        buf.clear();
        return c.step(f, now, buf);
    }
    std::vector<std::uint8_t> out() const { return buf.to_vec(); }
    std::string_view state() const { return c.state_name(); }
};

// A fatal assertion can stand only in a function returning void, and it leaves only that function.
// After a failure here the calling test therefore runs on, which is why tests that dereference a
// result assert on it themselves.
void ok(const ConnectorResult<Written>& r) { ASSERT_TRUE(r.has_value()) << report(r.error()); }

// The user data of one client Send Data Request frame, with its initiator and channel.
struct Sent {
    std::uint16_t initiator = 0, channel = 0;
    // An owned copy of the payload, so it stays valid when the next step clears the drive's
    // buffer.
    std::vector<std::uint8_t> data;
};
// Unwraps the X.224 and MCS layers, leaving the payload for the caller to decode. It returns a
// value and so cannot use a fatal assertion; on a decode failure it records the error and returns
// zero ids with no data, which then also fail the caller's comparisons.
Sent sent(std::span<const std::uint8_t> frame) {
    marlrdp_core::ReadCursor src(frame);
    auto r = X224<mcs::SendDataRequest>::decode(src);
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    auto v = r->pdu.user_data.view();
    return {r->pdu.initiator_id, r->pdu.channel_id, {v.begin(), v.end()}};
}

// The I/O channel id that goes with a default `ServerBlocks`, and the user channel id that the
// hand-made Attach User Confirm hands out. Both must agree with the frames, since the tests
// compare them with the channel and initiator of what the client sends.
constexpr std::uint16_t kIo = 1003, kUser = 1007;

// Up to the state after the Client Info, with a server of the given blocks.
void to_secure_settings_done(Drive& run, const ServerBlocks& blocks) {
    // Steps alternate between sending (no input) and consuming one server frame, so the order
    // below cannot be changed. A frame passed one step early would meet a state that does not
    // expect it.
    ok(run.step());
    ok(run.step(connection_confirm(1)));
    // After the confirm the connector waits for its caller to upgrade the transport. There is no
    // transport here, so the upgrade is simply reported as done; without that report the next step
    // could not send the Connect-Initial.
    ASSERT_TRUE(run.c.should_perform_security_upgrade());
    ASSERT_TRUE(run.c.mark_security_upgrade_as_done().has_value());
    ok(run.step());  // Connect-Initial
    ok(run.step(connect_response(blocks)));
    ok(run.step());  // Erect Domain
    ok(run.step());  // Attach User
    ok(run.step(attach_user_confirm(kUser)));
    // No hint means the connector has something to send rather than to read. One step writes the
    // join requests for all channels together, and the confirms are then fed in one at a time.
    if (!run.c.next_pdu_hint()) {
        ok(run.step());  // joins
        // A set, because a channel may be named twice, for instance when the server's list repeats
        // the I/O channel. The connector joins such a channel once and refuses a second confirm
        // for it. With no further channels and message channel 1008, the confirms would go out for
        // 1003, 1007 and 1008.
        std::set<std::uint16_t> ids(blocks.channel_ids.begin(), blocks.channel_ids.end());
        ids.insert(blocks.io_channel);
        ids.insert(kUser);
        if (blocks.message_channel) ids.insert(*blocks.message_channel);
        for (auto id : ids) ok(run.step(channel_join_confirm(kUser, id, id)));
    }
    ASSERT_EQ(run.state(), "SecureSettingsExchange");
    // The Client Info is left in the buffer on return, and the Client Info test decodes it from
    // there.
    ok(run.step());  // Client Info
}

// Capability sets whose values can be recognised later in the connection result: the 1280 x 720
// desktop differs from the configured 1024 x 768, 0x35 comes back as the input flags, and 1700 as
// the channel chunk size. No MultiFragmentUpdate set is included, so the client's own default size
// applies.
std::vector<caps::CapabilitySet> xrdp_like_sets() {
    return {{caps::General{caps::MajorPlatformType::Unix, caps::MinorPlatformType::Unspecified, 0x0200, 0x0401, true, true}},
            {caps::Bitmap{24, 1280, 720, true, 0}},
            {caps::Input{0x0035, 0, std::nullopt, 0, 0, ""}},
            {caps::VirtualChannel{0, 1700u}}};
}

}  // namespace

// The text form is the context in brackets followed by the kind. Where the detail goes depends on
// the kind: a reason prints it and has no source, a negotiation failure prints it and also offers
// it as the source, while custom and decode errors print only their kind. For those last two a log
// must follow `source()` to learn what happened.
TEST(ConnectorErrors, DisplayAndSource) {
    auto r = reason("Initiation", "standard RDP security is not supported");
    EXPECT_EQ(r.to_string(), "[Initiation] reason: standard RDP security is not supported");
    EXPECT_EQ(r.source(), nullptr);
    ConnectorError n("negotiation failure", ConnectorErrorKind::negotiation_failure(NegotiationFailure(2)));
    EXPECT_EQ(n.to_string(), "[negotiation failure] negotiation failure: server only supports Standard RDP Security");
    ASSERT_NE(n.source(), nullptr);
    EXPECT_EQ(n.source()->to_string(), "server only supports Standard RDP Security");
    auto c = custom("write all", marlrdp_error::MessageSource("broken pipe"));
    EXPECT_EQ(c.to_string(), "[write all] custom error");
    EXPECT_EQ(c.source()->to_string(), "broken pipe");
    auto d = decode(marlrdp_core::other<marlrdp_core::DecodeError>("X", "bad"));
    EXPECT_EQ(d.to_string(), "[decode error] decode error");
    EXPECT_NE(d.source(), nullptr);
    EXPECT_EQ(NegotiationFailure(5).to_string(), "server requires Enhanced RDP Security with CredSSP");
    // A code without a known text is printed as eight hexadecimal digits, padded with zeros, so
    // 0x1234 becomes 0x00001234.
    EXPECT_EQ(NegotiationFailure(0x1234).to_string(), "unknown negotiation failure (code: 0x00001234)");
}

TEST(ConnectorConfig, PasswordCopiesAreIndependentAndWiped) {
    Config a = tls_config();
    Config b = a;
    EXPECT_EQ(b.credentials.secret().expose(), "s3cret");
    // Replacing the original must not disturb the copy. If the two shared one secret buffer,
    // wiping it for `a` would empty the password of `b` as well.
    a = Config{};
    EXPECT_EQ(b.credentials.secret().expose(), "s3cret");
    // At 36 characters this secret exceeds the in-object buffer of the usual string
    // implementations, so the move is tried on the long form too. The source must be empty
    // afterwards, which is more than the standard promises for a moved-from string.
    SecretString moved_from("0123456789abcdefghijklmnopqrstuvwxyz");
    SecretString to(std::move(moved_from));
    EXPECT_TRUE(moved_from.empty());
    EXPECT_EQ(to.expose(), "0123456789abcdefghijklmnopqrstuvwxyz");
    // Unlike the password, the license cache is shared between copies: both configurations point
    // to the same object, so a license stored through one is visible through the other.
    Config shared = tls_config();
    shared.license_cache = std::make_shared<NoopLicenseCache>();
    Config copy = shared;
    EXPECT_EQ(copy.license_cache.get(), shared.license_cache.get());
}

TEST(ConnectorConfig, DestroyedSecretLeavesNoCopyBehind) {
    // A short secret lives inside the object itself: after destruction its bytes must be gone.
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    // Placement new puts the object into storage the test owns, so its bytes may still be
    // inspected after the object has ended. Memory returned to the heap could not be read.
    auto* secret = new (storage) SecretString("s3cret");
    ASSERT_EQ(secret->expose(), "s3cret");
    // The destructor is called by hand because the storage is not released with `delete`. It is
    // also the step under test: it has to wipe the characters and not merely end the object.
    secret->~SecretString();
    const std::string_view raw(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(raw.find("s3cret"), std::string_view::npos);
}

// The request carries the sum of the enabled protocols: TLS gives 0x1 and CredSSP gives 0xA
// (HYBRID and HYBRID_EX), so both together give 0xB. Standard security has no bit and appears as
// 0x0, which is why it needs its own switch: with nothing enabled the connector must refuse
// instead of sending an empty request.
TEST(ConnectionInitiation, RequestedProtocols) {
    struct Case {
        bool tls, credssp, standard;
        std::optional<std::uint32_t> protocol;
    };
    for (const Case& k : {Case{true, true, false, 0xB}, Case{true, false, false, 0x1}, Case{false, true, false, 0xA},
                          Case{false, false, true, 0x0}, Case{false, false, false, std::nullopt}}) {
        Config c = tls_config();
        c.enable_tls = k.tls;
        c.enable_credssp = k.credssp;
        c.allow_standard_security = k.standard;
        Drive run(c);
        auto r = run.step();
        // The refusal happens while the request is being built, so this case has no frame to
        // decode.
        if (!k.protocol) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), "[Initiation] reason: standard RDP security is not supported");
            continue;
        }
        ok(r);
        marlrdp_core::ReadCursor src(run.buf.written());
        auto req = X224<nego::ConnectionRequest>::decode(src);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->pdu.protocol.bits(), *k.protocol);
        EXPECT_EQ(run.state(), "ConnectionInitiationWaitResponse");
    }
}

// The server may only choose something the client advertised. Choosing 0 needs separate care
// because it has no bit to test: a client that offered SSL alone must reject it as a fall back to
// standard security, while a client that asked for standard security must accept it and reject
// SSL.
TEST(ConnectionInitiation, ConfirmJudgement) {
    struct Case {
        bool tls, credssp, standard;
        std::uint32_t selected;
        const char* error;  // nullptr: accepted
    };
    for (const Case& k : {Case{true, true, false, 0x8, nullptr}, Case{true, true, false, 0x2, nullptr},
                          Case{false, true, false, 0x1, "[Initiation] reason: client advertised HYBRID | HYBRID_EX, but server selected SSL"},
                          Case{false, false, true, 0x0, nullptr},
                          Case{false, false, true, 0x1, "[Initiation] reason: client advertised STANDARD_RDP_SECURITY, but server selected SSL"},
                          Case{true, false, false, 0x0, "[Initiation] reason: client advertised SSL, but server selected STANDARD_RDP_SECURITY"}}) {
        Config c = tls_config();
        c.enable_tls = k.tls;
        c.enable_credssp = k.credssp;
        c.allow_standard_security = k.standard;
        Drive run(c);
        ok(run.step());
        auto r = run.step(connection_confirm(k.selected, 0x01));
        if (k.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), k.error);
            // A failed step leaves the connector consumed, because the state is taken out before
            // the step runs and put back only on success. The next step therefore reports the
            // consumed state and not the earlier reason.
            auto again = run.step();
            EXPECT_EQ(again.error().to_string(), "[connector sequence state is consumed (this is a bug)] general error");
            continue;
        }
        ok(r);
        EXPECT_TRUE(r->is_nothing());
        // The pause for the upgrade is expected for all accepted choices, even for 0x0 where
        // standard security was selected. Callers can thus follow one path and report the upgrade
        // as done in either case.
        EXPECT_TRUE(run.c.should_perform_security_upgrade());
        EXPECT_EQ(run.c.server_response_flags(), 0x01);
        ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
        // CredSSP follows only when HYBRID (0x2) or HYBRID_EX (0x8) was chosen. A selected value
        // of 0x8 masked with 0xA is non-zero; 0x1 and 0x0 both give zero and go straight on to the
        // basic settings.
        const bool nla = (k.selected & 0xA) != 0;
        EXPECT_EQ(run.c.should_perform_credssp(), nla);
        if (nla) {
            ASSERT_TRUE(run.c.mark_credssp_as_done());
            // The first call has already moved the connector on, so a second report is refused.
            // The state checked below shows that the refusal does no harm.
            EXPECT_FALSE(run.c.mark_credssp_as_done());
        }
        EXPECT_EQ(run.state(), "BasicSettingsExchangeSendInitial");
    }
}

// An explicit negotiation failure from the server ends the connection with the server's reason in
// the error text, unlike the confirm cases above, where the client itself objects to the choice.
TEST(ConnectionInitiation, NegotiationFailureText) {
    Drive run;
    ok(run.step());
    auto r = run.step(negotiation_failure(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[negotiation failure] negotiation failure: server requires Enhanced RDP Security with CredSSP");
}

// What goes into the routing field of the first request depends on the configuration: the user
// name as a cookie by default, nothing when the user name is empty, a configured routing token in
// place of the cookie, and load-balance information ahead of the user name too.
TEST(ConnectionInitiation, CookieNegoDataAndRoutingToken) {
    auto request_of = [](Drive& run) {
        marlrdp_core::ReadCursor src(run.buf.written());
        return X224<nego::ConnectionRequest>::decode(src);
    };
    {
        Drive run;
        ok(run.step());
        auto req = request_of(run);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->pdu.nego_data, std::optional<nego::NegoRequestData>(nego::Cookie{"alice"}));
    }
    {
        Config c = tls_config();
        c.credentials = Credentials::username_password("", "x");
        Drive run(c);
        ok(run.step());
        EXPECT_FALSE(request_of(run)->pdu.nego_data.has_value());
    }
    {
        Config c = tls_config();
        c.nego_request_data = nego::RoutingToken{"tok"};
        Drive run(c);
        ok(run.step());
        EXPECT_EQ(request_of(run)->pdu.nego_data, std::optional<nego::NegoRequestData>(nego::RoutingToken{"tok"}));
    }
    {
        Drive run;
        run.c.with_load_balance_info("lb-info");
        ok(run.step());
        // Load-balance text travels as an opaque token, so the frame is decoded with the request
        // type made for that and not through `request_of`.
        marlrdp_core::ReadCursor src(run.buf.written());
        auto req = X224<nego::ConnectionRequestWithOpaqueRoutingToken>::decode(src);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->pdu.token.value, "lb-info");
    }
}

// Lets the caller choose the protocols instead of taking them from the configuration, yet only
// from among those the configuration enables. Here only SSL is enabled, so HYBRID (0x2) is
// refused.
TEST(ConnectionInitiation, CallerChosenProtocols) {
    Drive run;
    auto r = run.c.initiate_with_security_protocol(nego::SecurityProtocol::from_bits(0x2), run.buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[Initiation] reason: requested security protocols HYBRID are not enabled by connector configuration");
    // The empty set would fall back to standard security, which sends the password in the clear.
    r = run.c.initiate_with_security_protocol(nego::SecurityProtocol{}, run.buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(run.state(), "ConnectionInitiationSendRequest");
    // This succeeds on the same connector after two refusals. A refused choice is checked before
    // the state is touched, so the caller may try again, in contrast to a failed `step()`, which
    // consumes the connector.
    ok(run.c.initiate_with_security_protocol(nego::SecurityProtocol::from_bits(0x1), run.buf));
    // Once the request has been written the choice is final, and even the same protocol cannot be
    // requested again.
    r = run.c.initiate_with_security_protocol(nego::SecurityProtocol::from_bits(0x1), run.buf);
    EXPECT_EQ(r.error().to_string(), "[Initiation] reason: connection initiation has already started");
}

// The two reports are valid only while the connector waits for them. Before the first request both
// fail and leave the state as it was, so a stray call cannot skip a phase.
TEST(ConnectorStateMachine, MarkingOutsideTheHandOverIsRefused) {
    Drive run;
    EXPECT_FALSE(run.c.mark_security_upgrade_as_done());
    EXPECT_FALSE(run.c.mark_credssp_as_done());
    EXPECT_EQ(run.state(), "ConnectionInitiationSendRequest");
}

namespace {
// Peels off three layers to reach the settings: X.224 data, the MCS Connect-Initial inside it, and
// the GCC conference request that holds the client blocks.
gcc::ClientGccBlocks connect_initial_blocks(std::span<const std::uint8_t> frame) {
    marlrdp_core::ReadCursor src(frame);
    auto data = X224<marlrdp_pdu::x224::X224Data>::decode(src);
    EXPECT_TRUE(data);
    auto ci = marlrdp_core::decode<mcs::ConnectInitial>(data->pdu.data.view());
    EXPECT_TRUE(ci);
    return ci->conference_create_request.gcc_blocks();
}
}  // namespace

// Each row joins several independent derivations. Orientation is 0 only when the width exceeds the
// height, so the 800 x 800 square counts as 90. The device scale is 100 for desktop scales 150 and
// 500 but 0 for 0 and 501, so 500 is still accepted. The early flags gain 0x02 when no bitmap
// configuration is given and 0x40 when the confirm carried response flag 1: 0x08A9 becomes 0x08AB
// or 0x08E9.
TEST(BasicSettingsExchange, ClientBlocks) {
    struct Case {
        std::optional<std::uint32_t> depth;
        std::uint16_t w, h;
        std::uint32_t scale;
        std::uint8_t response_flags;
        std::uint16_t high_depth, orientation;
        std::uint32_t device_scale;
        std::uint16_t early;
    };
    for (const Case& k : {Case{std::nullopt, 1024, 768, 0, 0, 24, 0, 0, 0x08AB},
                          Case{24, 768, 1024, 150, 0, 24, 90, 100, 0x08A9},
                          Case{16, 800, 800, 501, 1, 16, 90, 0, 0x08E9},
                          Case{15, 800, 600, 500, 1, 15, 0, 100, 0x08E9}}) {
        Config c = tls_config();
        // Leaving the bitmap configuration out is a case of its own: the high colour depth is 24,
        // as with an explicit 24, and only the early flags tell the two apart.
        if (k.depth) c.bitmap = BitmapConfig{{}, *k.depth, false};
        c.desktop_width = k.w;
        c.desktop_height = k.h;
        c.desktop_scale_factor = k.scale;
        Drive run(c);
        // One registered channel is enough to make the network block appear, with that channel's
        // name in it.
        run.c.with_static_channel(std::make_unique<CliprdrChannel>());
        ok(run.step());
        ok(run.step(connection_confirm(1, k.response_flags)));
        ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
        ok(run.step());
        auto blocks = connect_initial_blocks(run.buf.written());
        const auto& opt = blocks.core.optional_data;
        EXPECT_EQ(static_cast<std::uint16_t>(*opt.high_color_depth), k.high_depth);
        EXPECT_EQ(*opt.desktop_orientation, k.orientation);
        EXPECT_EQ(*opt.device_scale_factor, k.device_scale);
        EXPECT_EQ(opt.early_capability_flags->bits(), k.early);
        // The client repeats the protocol the server selected in the confirm, here 1 for SSL.
        EXPECT_EQ(opt.server_selected_protocol->bits(), 1u);
        // The client asks for a message channel only when the server's response flags announced
        // support in the confirm, so the block must be absent for flags 0.
        EXPECT_EQ(blocks.message_channel.has_value(), k.response_flags == 1);
        EXPECT_FALSE(blocks.monitor.has_value());
        ASSERT_TRUE(blocks.network);
        ASSERT_EQ(blocks.network->channels.size(), 1u);
        EXPECT_EQ(blocks.network->channels[0].name, gcc::ChannelName::literal("cliprdr"));
    }
    // A depth of 8 passes the request and the confirm unnoticed and is refused only when the
    // blocks are built, so a caller sees this configuration error after the security upgrade.
    Config c = tls_config();
    c.bitmap = BitmapConfig{{}, 8, false};
    Drive run(c);
    ok(run.step());
    ok(run.step(connection_confirm(1)));
    ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
    auto r = run.step();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[create gcc blocks] reason: unsupported color depth: 8");
}

// With TLS carrying the traffic, RDP's own encryption has to be off. A server that still announces
// an encryption method and level is refused as soon as its Connect-Response is read.
TEST(BasicSettingsExchange, ServerSecurityMustBeNone) {
    Drive run;
    ok(run.step());
    ok(run.step(connection_confirm(1)));
    ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
    ok(run.step());
    ServerBlocks b;
    b.security.encryption_method = gcc::security_data::EncryptionMethodFlag::BIT_128;
    b.security.encryption_level = gcc::security_data::EncryptionLevel::Low;
    // A server random and a certificate belong to an encrypted setup, so they are filled in to
    // make the blocks complete. The expected error shows that the refusal comes from the
    // connector's check of the settings and not from decoding.
    b.security.server_random = std::array<std::uint8_t, 32>{};
    b.security.server_cert = {1, 2, 3, 4};
    auto r = run.step(connect_response(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "[can't satisfy server security settings] general error");
}

TEST(ChannelConnection, JoinsEveryChannelOnceInAnyOrder) {
    Drive run;
    // Registration order matters: the server's ids are handed out in that order, so the dynamic
    // channel gets 1004 and the clipboard 1005. The ids left over belong to no registered channel
    // but are still joined.
    run.c.with_static_channel(std::make_unique<DrdynvcClient>())
        .with_static_channel(std::make_unique<CliprdrChannel>());
    ok(run.step());
    ok(run.step(connection_confirm(1)));
    ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
    ok(run.step());
    ServerBlocks b;
    b.channel_ids = {1004, 1005, 1006, 1003};  // more ids than channels, the I/O channel listed again
    ok(run.step(connect_response(b)));
    EXPECT_EQ(run.c.static_channels().get_channel_id_by_type_id<DrdynvcClient>(), std::optional<std::uint16_t>(1004));
    EXPECT_EQ(run.c.static_channels().get_channel_id_by_type_id<CliprdrChannel>(), std::optional<std::uint16_t>(1005));
    auto w = run.step();
    ok(w);
    EXPECT_EQ(*w->size(), 12u);
    EXPECT_EQ(*run.step()->size(), 8u);
    ok(run.step(attach_user_confirm(kUser)));
    auto joins = run.step();
    ok(joins);
    // Five requests of 12 bytes each: 1003, 1004, 1005, 1006 and the user channel 1007. The second
    // mention of 1003 adds no request.
    EXPECT_EQ(*joins->size(), 5u * 12u);
    // Confirms may come in another order than the requests. The one for 1005 carries 1234 as its
    // user id instead of 1007 and is still accepted; what is matched is the requested channel id.
    for (std::uint16_t id : {1006, 1007, 1003, 1005}) ok(run.step(channel_join_confirm(id == 1005 ? 1234 : kUser, id, id)));
    // An id is struck off the waiting set once it is confirmed. Only 1004 is left by now, so a
    // second confirm for 1003 is an error even though that channel was requested.
    auto dup = run.step(channel_join_confirm(kUser, 1003, 1003));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(),
              "[ChannelJoinConfirm] reason: unexpected requested_channel_id in MCS Channel Join Confirm: got 1003, "
              "expected one of: {1004}");
}

// Three ways a join can fail: the attach itself is refused, the confirm names another channel than
// the one requested (1003 against 1010), or the channel is refused with a non-zero result.
TEST(ChannelConnection, RefusalsAndMismatchesFail) {
    struct Case {
        std::uint8_t attach_result;
        std::uint16_t requested, channel;
        std::uint8_t join_result;
        const char* error;
    };
    for (const Case& k : {Case{1, 0, 0, 0, "[AttachUserConfirm] reason: MCS Attach User Confirm refused the attach: result 1"},
                          Case{0, 1003, 1010, 0,
                               "[ChannelJoinConfirm] reason: a channel was joined with a different channel ID than "
                               "requested: requested 1003, got 1010"},
                          Case{0, 1003, 1003, 3, "[ChannelJoinConfirm] reason: MCS Channel Join Confirm refused channel 1003: result 3"}}) {
        // The sequence is driven alone, with no static channels, so the connector's own states
        // cannot hide which part raised the error.
        ChannelConnectionSequence seq(1003, {});
        marlrdp_core::WriteBuf buf;
        ok(seq.step({}, std::nullopt, buf));
        ok(seq.step({}, std::nullopt, buf));
        auto r = seq.step(attach_user_confirm(kUser, k.attach_result), std::nullopt, buf);
        // The first row already fails at the attach. For the others that step succeeds, and the
        // join requests must be sent before a confirm can be judged.
        if (r) {
            ok(seq.step({}, std::nullopt, buf));
            r = seq.step(channel_join_confirm(kUser, k.requested, k.channel, k.join_result), std::nullopt, buf);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), k.error);
        EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(),
                  "[channel connection sequence state is consumed (this is a bug)] general error");
    }
}

TEST(ChannelConnection, SkipChannelJoin) {
    Drive run;
    ok(run.step());
    ok(run.step(connection_confirm(1)));
    ASSERT_TRUE(run.c.mark_security_upgrade_as_done());
    ok(run.step());
    ServerBlocks b;
    b.channel_ids = {1004};
    // This early flag in the server's blocks announces that joins may be skipped. Channel 1004 is
    // listed, and still no join request is made: the Attach User Confirm leads directly to the
    // secure settings.
    b.early_flags = 0x8;
    ok(run.step(connect_response(b)));
    EXPECT_EQ(*run.step()->size(), 12u);
    EXPECT_EQ(*run.step()->size(), 8u);
    ok(run.step(attach_user_confirm(kUser)));
    EXPECT_EQ(run.state(), "SecureSettingsExchange");
}

namespace {
// A type of its own that uses the clipboard's channel name, needed to tell a clash of names apart
// from a clash of types.
struct Named final : marlrdp_svc::SvcProcessor {
    static constexpr std::string_view SVC_TYPE_NAME = "test::Named";
    std::string debug_text() const override { return "Named"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("cliprdr"); }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t>) override { return std::vector<marlrdp_svc::SvcMessage>{}; }
};
}  // namespace

// Two rules for registering. A processor of a type already present replaces the earlier one,
// whereas a different type under a name already taken is dropped, so the clipboard stays. Two
// channels remain after four calls.
TEST(ChannelRegistration, ReplaceAndRefuse) {
    Drive run;
    auto* first = new DrdynvcClient();
    run.c.with_static_channel(std::unique_ptr<DrdynvcClient>(first));
    // The raw pointer is kept only to compare addresses later; the connector owns the object from
    // the next line on.
    auto* second = new DrdynvcClient();
    run.c.with_static_channel(std::unique_ptr<DrdynvcClient>(second));
    run.c.with_static_channel(std::make_unique<CliprdrChannel>());
    run.c.with_static_channel(std::make_unique<Named>());  // same name as the clipboard: dropped
    EXPECT_EQ(run.c.static_channels().size(), 2u);
    EXPECT_EQ(&run.c.static_channels().get_by_type_id<DrdynvcClient>()->processor(), second);
    EXPECT_EQ(run.c.static_channels().get_by_type_id<Named>(), nullptr);
}

TEST(SecureSettingsExchange, ClientInfo) {
    Drive run;
    to_secure_settings_done(run, ServerBlocks{});
    Sent s = sent(run.buf.written());
    EXPECT_EQ(s.initiator, kUser);
    EXPECT_EQ(s.channel, kIo);
    auto info = marlrdp_core::decode<ci::ClientInfoPdu>(s.data);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->client_info.flags, 0x4B0173u);
    EXPECT_EQ(info->client_info.credentials.username, "alice");
    EXPECT_EQ(info->client_info.credentials.password, "s3cret");
    EXPECT_EQ(info->client_info.extra_info.address, "127.0.0.1");
    EXPECT_EQ(info->client_info.extra_info.address_family, ci::AddressFamily::Inet);
    EXPECT_EQ(*info->client_info.extra_info.optional_data->performance_flags, 0x86u);

    // The second half calls the builder directly, because smart card logon, remote app and an IPv6
    // address change only the contents of the PDU and not the order of steps.
    Config c = tls_config();
    c.credentials = Credentials{Credentials::SmartCard{SecretString("1234"), std::nullopt}};
    c.enable_remote_app = true;
    c.alternate_shell = "shell";
    c.autologon = true;
    auto pdu = create_client_info_pdu(c, *SocketAddress::parse("::1", 1), std::nullopt);
    EXPECT_EQ(pdu.client_info.credentials.username, "");
    // The smart card PIN travels in the password field, and with no user name given the name is
    // left empty.
    EXPECT_EQ(pdu.client_info.credentials.password, "1234");
    // Smart card, remote app and autologon add three bits that the plain case lacks: 0x4B0173
    // becomes 0x4F817B. The configured shell is dropped because the remote app setting takes its
    // place.
    EXPECT_EQ(pdu.client_info.flags, 0x4B0173u | 0x8 | 0x8000 | 0x40000);
    EXPECT_EQ(pdu.client_info.alternate_shell, "");
    EXPECT_EQ(pdu.client_info.extra_info.address_family, ci::AddressFamily::Inet6);
    EXPECT_EQ(pdu.client_info.extra_info.address, "::1");
}

// Without a message channel there is nowhere for auto-detect requests to arrive, so the phase is
// left by an empty step that reads and writes nothing. A driver must still make that step: the
// missing hint tells it not to wait for a frame.
TEST(ConnectTimeAutoDetection, WithoutMessageChannelGoesToLicensing) {
    Drive run;
    to_secure_settings_done(run, ServerBlocks{});
    EXPECT_EQ(run.c.next_pdu_hint(), nullptr);
    auto w = run.step();
    ok(w);
    EXPECT_TRUE(w->is_nothing());
    EXPECT_EQ(run.state(), "LicensingExchange");
}

// Measurements run over the message channel 1008. Requests carry their own sequence numbers, and
// an answer repeats the number of the request it replies to, here 7 for the round trip and 5 for
// the stop that closes the measurement.
TEST(ConnectTimeAutoDetection, RttAndBandwidth) {
    Drive run;
    ServerBlocks b;
    b.message_channel = 1008;
    to_secure_settings_done(run, b);
    auto request = [](ad::AutoDetectRequest r) {
        ad::AutoDetectReqPdu p;
        p.request = std::move(r);
        return indication_of(1008, p);
    };
    // Looks at the output of the latest step, so it must be called before the next one. It also
    // checks that the answer leaves from the user channel on the message channel and not on the
    // I/O channel.
    auto results_of = [&]() {
        Sent s = sent(run.buf.written());
        EXPECT_EQ(s.initiator, kUser);
        EXPECT_EQ(s.channel, 1008);
        auto rsp = marlrdp_core::decode<ad::AutoDetectRspPdu>(s.data);
        EXPECT_TRUE(rsp);
        return rsp->response;
    };
    ok(run.step(request({ad::RttRequest{7, ad::RequestType::RTT_CONNECT_TIME}})));
    EXPECT_EQ(std::get<ad::RttResponse>(results_of().value).sequence_number, 7);

    std::vector<std::uint8_t> payload(1000, 0xAB);
    run.now = 1000;
    // The start opens the window at receive time 1000 and is not answered. The times come from the
    // caller, so the result depends on when frames arrived and not on when they were processed.
    EXPECT_TRUE(run.step(request({ad::BandwidthMeasureStart{1, ad::RequestType::BW_START_CONNECT_TIME}}))->is_nothing());
    run.now = 1100;
    ok(run.step(request({ad::BandwidthMeasurePayload{2, payload}})));
    ok(run.step(request({ad::BandwidthMeasurePayload{3, payload}})));
    // A continuous-type stop is not answered and leaves the window open.
    EXPECT_TRUE(run.step(request({ad::BandwidthMeasureStop{4, ad::RequestType::BW_STOP_CONTINUOUS, std::nullopt}}))->is_nothing());
    run.now = 1250;
    ok(run.step(request({ad::BandwidthMeasureStop{5, ad::RequestType::BW_STOP_CONNECT_TIME, std::nullopt}})));
    auto r = std::get<ad::BandwidthMeasureResults>(results_of().value);
    EXPECT_EQ(r.sequence_number, 5);
    // The window ran from 1000 to 1250, hence 250; the payloads arriving at 1100 do not affect it.
    // The byte count 2016 is 2 x 1008, which is 8 more for each payload request than its 1000 data
    // bytes.
    EXPECT_EQ(r.time_delta, 250u);
    EXPECT_EQ(r.byte_count, 2016u);
    // A window opened without a receive time counts nothing.
    run.now.reset();
    ok(run.step(request({ad::BandwidthMeasureStart{6, ad::RequestType::BW_START_CONNECT_TIME}})));
    ok(run.step(request({ad::BandwidthMeasurePayload{7, payload}})));
    ok(run.step(request({ad::BandwidthMeasureStop{8, ad::RequestType::BW_STOP_CONNECT_TIME, std::nullopt}})));
    r = std::get<ad::BandwidthMeasureResults>(results_of().value);
    // With no receive times there is no duration to compute. The answer is still sent, with 1 and
    // not 0 as the time and with no bytes, so the server gets a reply it can match to its stop
    // request.
    EXPECT_EQ(r.time_delta, 1u);
    EXPECT_EQ(r.byte_count, 0u);
    EXPECT_EQ(run.state(), "ConnectTimeAutoDetection");

    // A licensing PDU on the I/O channel starts licensing in the same step.
    ok(run.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
    EXPECT_EQ(run.state(), "MultitransportBootstrapping");
}

TEST(Multitransport, RequestsAreDeclinedAtMostTwice) {
    Drive run;
    ServerBlocks b;
    b.message_channel = 1008;
    to_secure_settings_done(run, b);
    ok(run.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
    mt::MultitransportRequestPdu req;
    req.request_id = 42;
    for (int i = 0; i < 2; ++i) {
        ok(run.step(indication_of(1008, req)));
        // A request hands control to the caller, who must say what becomes of it. Until then a
        // plain step is an error, and as with other failed steps it costs the connection.
        EXPECT_EQ(run.state(), "MultitransportPending");
        EXPECT_EQ(run.step().error().to_string(),
                  "[multitransport pending: call complete_multitransport() or skip_multitransport()] general error");
        // A failed step inside MultitransportPending consumed the state; rebuild it for the next round.
        if (i == 0) break;
    }
    // A fresh connector, since the plain step above consumed the first one. This one goes through
    // the proper way of declining.
    Drive run2;
    to_secure_settings_done(run2, b);
    ok(run2.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
    for (int i = 0; i < 2; ++i) {
        ok(run2.step(indication_of(1008, req)));
        // Declining goes past `Drive::step()`, so the buffer still holds earlier output and has to
        // be cleared before the answer is decoded.
        run2.buf.clear();
        auto w = run2.c.skip_multitransport(run2.buf);
        ok(w);
        Sent s = sent(run2.buf.written());
        auto rsp = marlrdp_core::decode<mt::MultitransportResponsePdu>(s.data);
        ASSERT_TRUE(rsp);
        EXPECT_EQ(rsp->request_id, 42u);
        // The decline is sent as E_ABORT under the request's own id. Afterwards the connector is
        // back in bootstrapping, ready for a second request or for the Demand Active.
        EXPECT_EQ(rsp->hr_response, 0x80004004u);
        EXPECT_EQ(run2.state(), "MultitransportBootstrapping");
    }
    EXPECT_EQ(run2.c.skip_multitransport(run2.buf).error().to_string(),
              "[MultitransportPending] reason: skip_multitransport called outside MultitransportPending state");
    // The call outside the pending state was refused without consuming anything, so this step is
    // still judged on its own: it is the third request, one above the limit of 2.
    auto third = run2.step(indication_of(1008, req));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().to_string(),
              "[MultitransportBootstrapping] reason: server sent more than 2 multitransport requests (MS-RDPBCGR "
              "2.2.15.1 caps the count at 2)");

    Drive run3;
    to_secure_settings_done(run3, b);
    ok(run3.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
    // While bootstrapping, frames are accepted on two channels, the message channel 1008 and the
    // I/O channel 1003. A request that is valid in itself is still refused when it comes on 1009.
    auto stray = run3.step(indication_of(1009, req));
    EXPECT_EQ(stray.error().to_string(),
              "[MultitransportBootstrapping] reason: PDU on unexpected channel 1009 (message channel is 1008, I/O "
              "channel is 1003)");
}

TEST(Licensing, ValidClientShortcutAndErrors) {
    {
        // A null cache will do in this test, since none of its sequences receives a License
        // Request, the message that leads to a lookup.
        LicenseExchangeSequence seq(kIo, kUser, "alice", std::nullopt, {}, nullptr);
        marlrdp_core::WriteBuf buf;
        auto w = seq.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient), std::nullopt, buf);
        ok(w);
        EXPECT_TRUE(w->is_nothing());
        EXPECT_TRUE(seq.is_exchanged());
        // Once the license is exchanged there is no hint, which elsewhere means that the next step
        // needs no input. Here a further step is an error, so the owner must check
        // `is_exchanged()` before stepping.
        EXPECT_EQ(seq.next_pdu_hint(), nullptr);
        EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(), "[license already exchanged] general error");
    }
    {
        LicenseExchangeSequence seq(kIo, kUser, "alice", std::nullopt, {}, nullptr);
        marlrdp_core::WriteBuf buf;
        // The same message type with any other code than the valid-client one counts as a failure.
        // The printed error says only "custom error", and the server's code is described in the
        // source.
        auto r = seq.step(license_error(kIo, lic::LicenseErrorCode::NoLicense), std::nullopt, buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "[LicensingErrorMessage] custom error");
        EXPECT_NE(r.error().source()->to_string().find("the server returned unexpected error: "), std::string::npos);
        EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(),
                  "[license exchange sequence state is consumed (this is a bug)] general error");
    }
    {
        LicenseExchangeSequence seq(kIo, kUser, "alice", std::nullopt, {}, nullptr);
        marlrdp_core::WriteBuf buf;
        // A Platform Challenge is valid only after the client has answered a License Request.
        // Coming first, it is refused with an error that names the state it arrived in.
        lic::LicensePdu challenge{lic::ServerPlatformChallenge{0, {1, 2, 3}, {}}};
        auto r = seq.step(indication_of(kIo, challenge), std::nullopt, buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "[unexpected PDU received during LicenseExchangeState::NewLicenseRequest] general error");
    }
    // Words are printed without leading zeros, and a zero word as a single 0, so the length of the
    // name varies with the id.
    EXPECT_EQ(LicenseExchangeSequence::machine_name({0, 0, 0, 0}), "0-0-0-0");
    EXPECT_EQ(LicenseExchangeSequence::machine_name({0x1A2B, 0, 0xFFFFFFFF, 7}), "1A2B-0-FFFFFFFF-7");
}

namespace {
// Drives a connector with the I/O channel only to MultitransportBootstrapping.
void to_activation(Drive& run) {
    to_secure_settings_done(run, ServerBlocks{});
    // With no message channel, auto-detection ends only through an empty step. Leaving it out
    // would pass the license frame to a state that expects no input.
    ok(run.step());
    ok(run.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
    ASSERT_EQ(run.state(), "MultitransportBootstrapping");
}

// Decodes the client's Confirm Active, which holds the same structure as the server's Demand
// Active, hence the return type. The share id is optional because only some tests compare it with
// the one the server gave.
caps::DemandActive confirm_of(std::span<const std::uint8_t> frame, std::uint32_t* share_id = nullptr) {
    Sent s = sent(frame);
    EXPECT_EQ(s.initiator, kUser);
    EXPECT_EQ(s.channel, kIo);
    auto ctx = headers::decode_share_control(s.initiator, s.channel, s.data);
    EXPECT_TRUE(ctx);
    if (share_id) *share_id = ctx->share_id;
    auto* c = std::get_if<caps::ClientConfirmActive>(&ctx->pdu.value);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c->originator_id, 0x03EA);
    return c->pdu;
}

// The client first sends its four finalization messages without waiting, then reads the server's.
// `share_id` must be the one from the latest Demand Active, so a test that reactivates has to pass
// the new one.
void finalize(Drive& run, std::uint32_t share_id) {
    for (int i = 0; i < 4; ++i) {
        auto w = run.step();
        ok(w);
        ASSERT_TRUE(w->size());
    }
    // A hint appears only after the fourth message, which shows that the client has turned from
    // sending to waiting.
    ASSERT_NE(run.c.next_pdu_hint(), nullptr);
    ok(run.step(share_data(kIo, share_id, headers::ShareDataPdu{headers::ShareDataPdu::Synchronize{fm::SynchronizePdu{kUser}}})));
    // The ids 99 and 5 match neither the user channel nor the share, and the grant is still
    // accepted. What counts is the action.
    ok(run.step(share_data(kIo, share_id, headers::ShareDataPdu{headers::ShareDataPdu::Control{
                                               fm::ControlPdu{fm::ControlAction::GrantedControl, 99, 5}}})));
    ok(run.step(font_map(kIo, share_id)));
}
}  // namespace

TEST(ConnectionActivation, FullSequenceToConnected) {
    Drive run;
    run.c.with_static_channel(std::make_unique<CliprdrChannel>())
        .with_static_channel(std::make_unique<DrdynvcClient>());
    to_activation(run);
    ok(run.step(demand_active(kIo, 0x1234, xrdp_like_sets())));
    EXPECT_EQ(run.state(), "ConnectionFinalization");
    std::uint32_t share = 0;
    auto confirm = confirm_of(run.buf.written(), &share);
    EXPECT_EQ(share, 0x1234u);
    EXPECT_EQ(confirm.source_descriptor, "MARLRDP");
    ASSERT_EQ(confirm.capability_sets.size(), 13u);
    const auto* bitmap = confirm.capability_sets[1].get_if<caps::Bitmap>();
    ASSERT_NE(bitmap, nullptr);
    // Answers mix both sides: the depth of 32 is the client's own although the server offered 24,
    // while the width of 1280 comes from the server and overrides the configured 1024.
    EXPECT_EQ(bitmap->pref_bits_per_pix, 32);
    EXPECT_EQ(bitmap->desktop_width, 1280);
    EXPECT_EQ(bitmap->drawing_flags, 0x08);
    EXPECT_EQ(confirm.capability_sets.back().get_if<caps::MultiFragmentUpdate>()->max_request_size, 8388608u);
    finalize(run, 0x1234);
    // Taking the result moves the channels and the configuration out and leaves the connector
    // consumed, so it works once, and the step at the end fails.
    auto result = run.c.take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->io_channel_id, kIo);
    EXPECT_EQ(result->user_channel_id, kUser);
    EXPECT_EQ(result->share_id, 0x1234u);
    EXPECT_EQ(result->desktop_size, (DesktopSize{1280, 720}));
    EXPECT_EQ(result->server_input_flags, 0x35);
    EXPECT_TRUE(result->server_refresh_rect_support);
    EXPECT_EQ(result->static_channels.maximum_chunk_size(), 1700u);
    EXPECT_EQ(result->static_channels.size(), 2u);
    EXPECT_TRUE(result->enable_server_pointer);
    EXPECT_EQ(result->config.credentials.secret().expose(), "s3cret");
    EXPECT_EQ(run.step().error().to_string(), "[connector sequence state is consumed (this is a bug)] general error");
}

TEST(Multitransport, SoftSyncNeedsBothSides) {
    // Soft-Sync (TCP to UDP, 0x200) is on only when the client offers it and the server echoes it: then a
    // request the caller leaves unanswered still gets an S_OK response, and the result says so.
    struct Case {
        std::optional<std::uint32_t> client, server;
        bool soft_sync;
    };
    // Only the first row has 0x200 on both sides. In the others one side lacks it or sends no
    // flags at all, and a one-sided offer must not count.
    const std::vector<Case> cases = {
        {0x201, 0x200, true},         {0x201, 0x001, false},        {0x001, 0x200, false},
        {std::nullopt, 0x200, false}, {0x200, std::nullopt, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "client " << k.client.value_or(0) << " server " << k.server.value_or(0));
        Config config = tls_config();
        if (k.client) config.multitransport_flags = Config::MultiTransportFlags::from_bits(*k.client);
        Drive run(std::move(config));
        ServerBlocks b;
        b.message_channel = 1008;
        b.multitransport_flags = k.server;
        to_secure_settings_done(run, b);
        ok(run.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient)));
        mt::MultitransportRequestPdu req;
        req.request_id = 7;
        ok(run.step(indication_of(1008, req)));
        run.buf.clear();
        // The caller reports failure with E_ABORT. Without Soft-Sync nothing is written for it;
        // with Soft-Sync an answer goes out, and its result is 0 and not the code passed in here.
        auto w = run.c.complete_multitransport(false, 0x80004004u, run.buf);
        ok(w);
        EXPECT_EQ(w->is_nothing(), !k.soft_sync);
        if (k.soft_sync) {
            Sent s = sent(run.buf.written());
            EXPECT_EQ(s.channel, 1008);
            auto rsp = marlrdp_core::decode<mt::MultitransportResponsePdu>(s.data);
            ASSERT_TRUE(rsp);
            EXPECT_EQ(rsp->request_id, 7u);
            EXPECT_EQ(rsp->hr_response, 0u);
        }
        ok(run.step(demand_active(kIo, 1, xrdp_like_sets())));
        finalize(run, 1);
        auto result = run.c.take_result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->soft_sync, k.soft_sync);
    }
}

TEST(ConnectionActivation, ServerCapabilities) {
    // The MultiFragmentUpdate sizes are answered up to the client's bound: 8 MiB, or a whole frame
    // and a quarter at 32 bits per pixel for a large desktop (3840 x 2160: 41472000 bytes).
    constexpr std::uint32_t k4k = 3840u * 2160u * 4u + 3840u * 2160u;
    // The chunk size is taken from the first VirtualChannel set that has one and must lie between
    // 1600 and 16256, both included. Values outside are not clamped but replaced by 1600, so 16257
    // gives 1600. Each MultiFragmentUpdate set gets its own answer, the smaller of its size and
    // the client's bound, and the reassembly limit is the largest answer: 1000 and 2000 give 2000.
    struct Case {
        const char* name;
        std::vector<caps::CapabilitySet> sets;
        std::size_t chunk;
        std::vector<std::uint32_t> answered;  // the Confirm Active's MultiFragmentUpdate sizes, in order
        std::uint32_t reassembled;            // the bound of a reassembled update
        // The configured size, expected unless the row contains a Bitmap set, which then decides.
        DesktopSize desktop = {1024, 768};
    };
    const std::vector<Case> cases = {
        {"no sets", {}, 1600, {8388608}, 8388608},
        {"chunk 1599", {{caps::VirtualChannel{0, 1599u}}}, 1600, {8388608}, 8388608},
        {"chunk 16257", {{caps::VirtualChannel{0, 16257u}}}, 1600, {8388608}, 8388608},
        {"first chunk size wins",
         {{caps::VirtualChannel{0, std::nullopt}}, {caps::VirtualChannel{0, 16256u}}},
         16256,
         {8388608},
         8388608},
        {"two fragment sets",
         {{caps::MultiFragmentUpdate{1000}}, {caps::MultiFragmentUpdate{2000}}},
         1600,
         {1000, 2000},
         2000},
        {"4 GiB announced", {{caps::MultiFragmentUpdate{0xFFFFFFFF}}}, 1600, {8388608}, 8388608},
        {"one of two above the bound",
         {{caps::MultiFragmentUpdate{0x80000000}}, {caps::MultiFragmentUpdate{3145728}}},
         1600,
         {8388608, 3145728},
         8388608},
        {"large desktop",
         {{caps::Bitmap{32, 3840, 2160, true, 0}}, {caps::MultiFragmentUpdate{0xFFFFFFF0}}},
         1600,
         {k4k},
         k4k,
         {3840, 2160}},
        {"large desktop, smaller announcement",
         {{caps::Bitmap{32, 3840, 2160, true, 0}}, {caps::MultiFragmentUpdate{16777216}}},
         1600,
         {16777216},
         16777216,
         {3840, 2160}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConnectionActivationSequence seq(tls_config(), kIo, kUser);
        marlrdp_core::WriteBuf buf;
        ok(seq.step(demand_active(kIo, 1, k.sets), std::nullopt, buf));
        auto confirm = confirm_of(buf.written());
        std::vector<std::uint32_t> answered;
        for (const auto& s : confirm.capability_sets)
            if (const auto* mf = s.get_if<caps::MultiFragmentUpdate>()) answered.push_back(mf->max_request_size);
        EXPECT_EQ(answered, k.answered);
        // Fetching this alternative throws if the sequence is in another state, so the line also
        // proves that the Demand Active led on to finalization.
        const auto& fin = std::get<ConnectionActivationSequence::ConnectionFinalization>(seq.state());
        EXPECT_EQ(fin.virtual_channel_chunk_size, k.chunk);
        EXPECT_EQ(fin.desktop_size, k.desktop);
        EXPECT_EQ(fin.multifragment_max_request_size, k.reassembled);
    }
    // Depth counts: 16 bits per pixel halve the frame; the bound never falls below 8 MiB.
    EXPECT_EQ(multifragment_bound(3840, 2160, 16), 3840u * 2160u * 2u / 4u * 5u);
    // A frame and a quarter would be 800 x 600 x 5 = 2400000 bytes here, below 8 MiB, so the lower
    // limit applies.
    EXPECT_EQ(multifragment_bound(800, 600, 32), 8388608u);
    // The largest desktop would need about 21.5 billion bytes, more than 32 bits can hold. The
    // bound stops at the maximum instead of wrapping round to a small number.
    EXPECT_EQ(multifragment_bound(65535, 65535, 32), 0xFFFFFFFFu);
}

// While the sequence waits for the Demand Active, a Deactivate All and an error info of 0 are
// passed over without leaving the state. A non-zero error info is a real failure and consumes the
// sequence.
TEST(ConnectionActivation, DeactivateAllAndErrorInfo) {
    ConnectionActivationSequence seq(tls_config(), kIo, kUser);
    marlrdp_core::WriteBuf buf;
    EXPECT_TRUE(seq.step(deactivate_all(kIo, 1), std::nullopt, buf)->is_nothing());
    EXPECT_TRUE(seq.step(share_data(kIo, 1, headers::ShareDataPdu{headers::ShareDataPdu::ServerSetErrorInfo{{{0}}}}),
                         std::nullopt, buf)
                    ->is_nothing());
    EXPECT_EQ(seq.state_name(), "CapabilitiesExchange");
    auto r = seq.step(share_data(kIo, 1, headers::ShareDataPdu{headers::ShareDataPdu::ServerSetErrorInfo{{{0x0001}}}}),
                      std::nullopt, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().context(), "ConnectionActivation::CapabilitiesExchange");
    EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(),
              "[connector sequence state is finalized or consumed (this is a bug)] general error");
}

// The server may withdraw the share halfway through finalization. The connector then returns to
// the capability exchange and finalization starts from the beginning, with all four client
// messages sent again under the new share id 2.
TEST(ConnectionActivation, DeactivateAllDuringFinalizationReactivates) {
    Drive run;
    to_activation(run);
    ok(run.step(demand_active(kIo, 1, xrdp_like_sets())));
    for (int i = 0; i < 4; ++i) ok(run.step());
    ok(run.step(share_data(kIo, 1, headers::ShareDataPdu{headers::ShareDataPdu::Synchronize{fm::SynchronizePdu{kUser}}})));
    auto w = run.step(deactivate_all(kIo, 1));
    ok(w);
    EXPECT_TRUE(w->is_nothing());
    EXPECT_EQ(run.state(), "CapabilitiesExchange");
    ok(run.step(demand_active(kIo, 2, xrdp_like_sets())));
    finalize(run, 2);
    auto result = run.c.take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->share_id, 2u);
}

TEST(ConnectionFinalization, ServerPdus) {
    // Returns a sequence that has sent its four messages and waits for the server. Each case takes
    // a new one because a failed step leaves the old one consumed.
    auto waiting = [] {
        ConnectionFinalizationSequence seq(kIo, kUser, 9);
        marlrdp_core::WriteBuf buf;
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(seq.step({}, std::nullopt, buf)->size());
        return seq;
    };
    using P = headers::ShareDataPdu;
    marlrdp_core::WriteBuf buf;
    {
        auto seq = waiting();
        // Two layouts in a row are allowed, and the later one replaces the earlier. The Font Map
        // alone then finishes the sequence, even though no Synchronize or Control message has
        // come.
        fm::MonitorLayoutPdu one{{fm::Monitor{0, 0, 99, 99, {}}}}, two{{fm::Monitor{0, 0, 199, 199, {}}}};
        ok(seq.step(share_data(kIo, 9, P{P::MonitorLayout{one}}), std::nullopt, buf));
        ok(seq.step(share_data(kIo, 9, P{P::MonitorLayout{two}}), std::nullopt, buf));
        ok(seq.step(font_map(kIo, 9), std::nullopt, buf));
        EXPECT_TRUE(seq.is_finished());
        EXPECT_EQ(seq.monitor_layout(), std::optional<fm::MonitorLayoutPdu>(two));
        EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(), "[finalization already finished] general error");
    }
    struct Case {
        Frame frame;
        const char* error;
    };
    // Messages that end finalization with an error. The last row marks a boundary between layers:
    // on its own this sequence cannot read a Deactivate All, so the return to the capability
    // exchange tested above has to be handled by the code around it.
    std::vector<Case> cases = {
        {share_data(kIo, 9, P{P::FontList{fm::FontPdu{0, 0, 3, 50}}}), "[unexpected server message] general error"},
        {share_data(kIo, 9, P{P::Control{fm::ControlPdu{fm::ControlAction::Detach, 0, 0}}}),
         "[unexpected control action] general error"},
        {share_data(kIo, 9, P{P::ServerSetErrorInfo{{{0x0003}}}}), nullptr},
        {deactivate_all(kIo, 9), "[decode error] decode error"},
    };
    for (auto& k : cases) {
        auto seq = waiting();
        auto r = seq.step(k.frame, std::nullopt, buf);
        ASSERT_FALSE(r);
        if (k.error) {
            EXPECT_EQ(r.error().to_string(), k.error);
        } else {
            EXPECT_EQ(r.error().context(), "ServerSetErrorInfo");
        }
        EXPECT_EQ(seq.step({}, std::nullopt, buf).error().to_string(),
                  "[connection finalization sequence state is consumed (this is a bug)] general error");
    }
}

namespace {
// Records the scopes it is asked for, in order, and has a license for at most one of them. This
// makes visible how far the lookup went and not only how it ended.
class CountingCache final : public LicenseCache {
public:
    explicit CountingCache(std::optional<std::string> hit_scope = std::nullopt) : hit_scope_(std::move(hit_scope)) {}
    ConnectorResult<std::optional<std::vector<std::uint8_t>>> get_license(const LicenseInformation& key) override {
        // Noted before the comparison, so the scope that hits is part of the list too.
        asked.push_back(key.scope);
        if (hit_scope_ && key.scope == *hit_scope_) return std::vector<std::uint8_t>{1, 2, 3};
        return std::nullopt;
    }
    ConnectorResult<void> store_license(const LicenseInformation&) override { return {}; }
    std::string debug_text() const override { return "CountingCache"; }
    std::vector<std::string> asked;

private:
    std::optional<std::string> hit_scope_;
};

// Builds a License Request with a real RSA modulus, since the client encrypts its secret with the
// key from the certificate. The private half is thrown away: the tests decode the client's answer
// but never decrypt it.
lic::ServerLicenseRequest license_request() {
    EVP_PKEY* key = EVP_RSA_gen(512);
    // Starting from null makes OpenSSL allocate the number, so it must be freed separately from
    // the key.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, "n", &n);
    std::vector<std::uint8_t> modulus(64);
    // The modulus is stored with its lowest byte first and padded to 64 bytes, the full 512 bits,
    // so a modulus with zero bytes at the top would keep its length.
    BN_bn2lebinpad(n, modulus.data(), static_cast<int>(modulus.size()));
    BN_free(n);
    EVP_PKEY_free(key);
    lic::ServerLicenseRequest r;
    r.server_random.fill(0x42);
    r.product_info = {0x60000, "Test Corp", "A02"};
    r.key_exchange_list = {lic::KEY_EXCHANGE_ALG_RSA};
    r.server_certificate = lic::ServerCertificate{
        true, lic::ProprietaryCertificate{lic::RsaPublicKey{65537, modulus}, std::vector<std::uint8_t>(72, 0)}};
    // The order is significant: the cache is asked for "one" first and the search stops at the
    // first hit.
    r.scope_list = {"one", "two", "three"};
    return r;
}
}  // namespace

TEST(Licensing, LicenseRequestIsAnsweredFromTheUserChannel) {
    struct Case {
        std::optional<std::string> hit;
        std::vector<std::string> asked;
        lic::PreambleType answer;
    };
    // With no hit all three scopes are tried and a new license is requested. With a hit on "two"
    // the third is never asked for, and the stored license is presented instead.
    for (const Case& k : {Case{std::nullopt, {"one", "two", "three"}, lic::PreambleType::NewLicenseRequest},
                          Case{"two", {"one", "two"}, lic::PreambleType::LicenseInfo}}) {
        auto cache = std::make_shared<CountingCache>(k.hit);
        LicenseExchangeSequence seq(kIo, kUser, "alice", std::nullopt, {0x1A2B, 0, 0xFFFFFFFF, 7}, cache);
        marlrdp_core::WriteBuf buf;
        auto w = seq.step(indication_of(kIo, lic::LicensePdu{license_request()}), std::nullopt, buf);
        ok(w);
        EXPECT_EQ(cache->asked, k.asked);
        Sent s = sent(buf.written());
        EXPECT_EQ(s.initiator, kUser);  // the server's indication came from 1002
        EXPECT_EQ(s.channel, kIo);
        auto pdu = marlrdp_core::decode<lic::LicensePdu>(s.data);
        ASSERT_TRUE(pdu);
        EXPECT_EQ(pdu->preamble_type(), k.answer);
        // Only a request for a new license carries the user and machine name checked here; the row
        // with a cache hit skips this block.
        if (const auto* req = pdu->get_if<lic::ClientNewLicenseRequest>()) {
            EXPECT_EQ(req->client_username, "alice");
            EXPECT_EQ(req->client_machine_name, "1A2B-0-FFFFFFFF-7");
        }
        // Both answers lead to the same wait, so the server may challenge the client whether or
        // not it presented a stored license.
        EXPECT_EQ(seq.state_name(), "PlatformChallenge");
        // The valid-client message also ends licensing after the first answer.
        ok(seq.step(license_error(kIo, lic::LicenseErrorCode::StatusValidClient), std::nullopt, buf));
        EXPECT_TRUE(seq.is_exchanged());
    }
}

TEST(ConnectorStateMachine, StepWhenConnectedFails) {
    Drive run;
    to_activation(run);
    ok(run.step(demand_active(kIo, 3, {})));
    finalize(run, 3);
    EXPECT_EQ(run.state(), "Connected");
    EXPECT_EQ(run.step().error().to_string(), "[already connected] general error");
    EXPECT_EQ(run.state(), "Consumed");
    // The failed step consumed the connector together with its result. A caller has to take the
    // result as soon as the state is "Connected" and must not step once more to find out.
    EXPECT_FALSE(run.c.take_result());
}
