/*
 * Checks how static virtual channel messages are split into chunks, framed, put back together and
 * handed to a processor, and how a set of channels is looked up by type, name and id. Test
 * payloads are wrapped in SvcMessage, encoded, and either compared with expected bytes or fed to a
 * StaticVirtualChannel. The channel owns its processor, so a test reads what was delivered by
 * downcasting back to the recording type. Hand-built chunks bypass the encoder where a test needs
 * headers that disagree with their data. Reassembly keeps state between process calls, so the
 * order of the chunks within a case matters.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/x224.h"
#include "marlrdp-svc/svc.h"

using namespace marlrdp_svc;
using marlrdp_core::WriteCursor;

namespace {

// A message body that is written as it stands, so a test controls each byte after the channel
// header. An empty vector is valid and gives a zero-length message.
struct Bytes {
    std::vector<std::uint8_t> data;
    marlrdp_core::EncodeResult<void> encode(WriteCursor& dst) const {
        MARLRDP_ENSURE_SIZE("Bytes", dst, data.size());
        dst.write_slice(data);
        return {};
    }
    // This text is what SvcMessage::debug_string prints as the pdu, so the debug test depends on
    // it.
    std::string_view name() const { return "Bytes"; }
    std::size_t size() const { return data.size(); }
};

// Bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, the values repeat only after 256
// positions, so a lost or shifted byte shows up in a comparison. A shorter pattern is a prefix of
// a longer one, so sizes have to be compared too.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// Records every complete message it is handed.
template <int Order, const char* Name, const char* Channel>
class Recorder final : public SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = Name;
    // Decides the place in the channel set's key order, where the DRDYNVC recorder comes before
    // the CLIPRDR one.
    static constexpr int SVC_ORDER = Order;
    std::string debug_text() const override { return std::string(Name); }
    // The conversion result is dereferenced unchecked, so Channel must be a name that from_utf8
    // accepts.
    ChannelName channel_name() const override { return *ChannelName::from_utf8(Channel); }
    SvcResult process(std::span<const std::uint8_t> payload) override {
        // The span does not own its bytes, so they are copied to outlive the call. An empty
        // payload still adds an entry, which lets tests count zero-length messages.
        received.emplace_back(payload.begin(), payload.end());
        // An empty list means success with nothing to send back.
        return std::vector<SvcMessage>{};
    }
    std::vector<std::vector<std::uint8_t>> received;
};

// These are named arrays because a string literal cannot be used directly as a template argument.
constexpr char kClipName[] = "test::Clipboard";
constexpr char kClipChannel[] = "cliprdr";
constexpr char kDynName[] = "test::Dynamic";
constexpr char kDynChannel[] = "drdynvc";
using Clip = Recorder<svc_order::CLIPRDR, kClipName, kClipChannel>;
using Dyn = Recorder<svc_order::DRDYNVC, kDynName, kDynChannel>;

// Builds one raw chunk: an 8-byte header followed by the data. The length is passed separately and
// never checked against data.size(), so a case can declare 10 bytes and carry 9, or declare a
// total that spans several chunks.
std::vector<std::uint8_t> chunk(std::uint32_t length, ChannelFlags flags, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(8);
    WriteCursor w(out);
    (void)ChannelPduHeader{length, flags}.encode(w);
    // The header is written before the vector grows, because growth may move the buffer that the
    // cursor writes into.
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(SvcChunking, HeadersAcrossSizesAndLimits) {
    using F = ChannelFlag;
    struct Expected {
        // Payload bytes in the chunk, without its 8-byte header.
        std::size_t data;
        ChannelFlags flags;
    };
    struct Case {
        std::size_t size;
        std::size_t max;
        // Flags set on the message itself, which must survive beside those that chunking adds.
        ChannelFlags own;
        std::vector<Expected> chunks;
    };
    // A message that fits in one chunk gets FIRST and LAST together, even when it is empty. Once
    // it needs more, each chunk also gets SHOW_PROTOCOL, and a middle chunk has neither FIRST nor
    // LAST. With a limit of 2000, 5000 bytes become 2000, 2000 and 1000. The pair 1600 and 1601
    // pins the boundary: one byte over the limit makes a second chunk of one byte.
    const std::vector<Case> cases = {
        {3000, 1600, {}, {{1600, F::FIRST | F::SHOW_PROTOCOL}, {1400, F::LAST | F::SHOW_PROTOCOL}}},
        {1600, 1600, {}, {{1600, F::FIRST | F::LAST}}},
        {1601, 1600, {}, {{1600, F::FIRST | F::SHOW_PROTOCOL}, {1, F::LAST | F::SHOW_PROTOCOL}}},
        {3200, 1600, {}, {{1600, F::FIRST | F::SHOW_PROTOCOL}, {1600, F::LAST | F::SHOW_PROTOCOL}}},
        {0, 1600, {}, {{0, F::FIRST | F::LAST}}},
        {10, 1600, F::SHOW_PROTOCOL, {{10, F::FIRST | F::LAST | F::SHOW_PROTOCOL}}},
        {20000, 16256, {}, {{16256, F::FIRST | F::SHOW_PROTOCOL}, {3744, F::LAST | F::SHOW_PROTOCOL}}},
        {5000, 2000, {}, {{2000, F::FIRST | F::SHOW_PROTOCOL}, {2000, F::SHOW_PROTOCOL}, {1000, F::LAST | F::SHOW_PROTOCOL}}},
    };
    for (const auto& c : cases) {
        std::vector<SvcMessage> messages;
        messages.push_back(SvcMessage(Bytes{pattern(c.size)}).with_flags(c.own));
        auto chunks = ChunkProcessor::chunkify(messages, c.max);
        ASSERT_TRUE(chunks) << c.size;
        // Fatal on a mismatch, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(chunks->size(), c.chunks.size()) << c.size;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto bytes = (*chunks)[i].written();
            ASSERT_EQ(bytes.size(), 8 + c.chunks[i].data) << c.size << " chunk " << i;
            auto header = marlrdp_core::decode<marlrdp_pdu::rdp::vc::ChannelPduHeader>(bytes).value();
            // Each header carries the size of the whole message, not of its chunk: for 1601 bytes,
            // the last chunk holds one byte but still declares 1601.
            EXPECT_EQ(header.length, c.size);
            EXPECT_EQ(header.flags, c.chunks[i].flags) << c.size << " chunk " << i << ": " << to_string(header.flags);
        }
    }
}

TEST(SvcChunking, ChunkLimits) {
    std::vector<SvcMessage> messages;
    messages.emplace_back(Bytes{pattern(10)});
    // These values lie just outside the accepted range of 1600 to 16256, whose ends are both
    // allowed.
    for (std::size_t bad : {std::size_t{1599}, std::size_t{16257}}) {
        auto r = ChunkProcessor::chunkify(messages, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "[marlrdp_svc::ChunkProcessor::chunkify] invalid `max_chunk_len`: static channel chunk length is "
                  "outside the permitted range");
    }
    EXPECT_TRUE(ChunkProcessor::chunkify(messages, 16256));
}

TEST(SvcChunking, ClientFrameFixture) {
    std::vector<SvcMessage> messages;
    messages.emplace_back(Bytes{pattern(10)});
    auto frames = client_encode_svc_messages(messages, 1004, 1007);
    ASSERT_TRUE(frames);
    // The 22 fixed bytes and the 10 payload bytes make a 32-byte frame. They hold for this payload
    // size and these two ids only, so changing an argument means changing the literals as well.
    std::vector<std::uint8_t> expected = {0x03, 0x00, 0x00, 0x20, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03,
                                          0xEC, 0x70, 0x12, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    const auto data = pattern(10);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(*frames, expected);
    auto server = server_encode_svc_messages(messages, 1004, 1007).value();
    // Index 7 holds 0x64 in the client frame above; the server direction differs there.
    EXPECT_EQ(server[7], 0x68);
}

TEST(SvcReassembly, RoundTripAcrossSizesAndLimits) {
    for (std::size_t max : {std::size_t{1600}, std::size_t{4000}, std::size_t{16256}}) {
        // The sizes sit on both sides of each chunk boundary. For a limit of 1600, 3 * max fills
        // three chunks exactly and 3 * max + 17 needs a fourth with 17 bytes.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, max - 1, max, max + 1, 3 * max, 3 * max + 17}) {
            StaticVirtualChannel channel(std::make_unique<Clip>());
            std::vector<SvcMessage> messages;
            messages.emplace_back(Bytes{pattern(size)});
            // A second message on the same channel shows that finishing the first one leaves no
            // state behind.
            messages.emplace_back(Bytes{pattern(5)});
            auto frames = client_encode_svc_messages_with_max_chunk_len(messages, 1004, 1007, max).value();
            // Take the frames apart again and feed their user data to the channel.
            marlrdp_core::ReadCursor src(frames);
            // All frames lie back to back in one buffer. Each decode moves the cursor past one
            // frame, so the loop ends when the last is consumed.
            while (src.remaining() > 0) {
                auto frame = marlrdp_pdu::x224::X224<marlrdp_pdu::mcs::SendDataRequest>::decode(src);
                ASSERT_TRUE(frame) << frame.error();
                // The limit counts payload only; the 8-byte channel header comes on top of it.
                ASSERT_LE(frame->pdu.user_data.size(), max + 8);
                ASSERT_TRUE(channel.process(frame->pdu.user_data.view()));
            }
            const auto* clip = channel.channel_processor_downcast_ref<Clip>();
            ASSERT_NE(clip, nullptr);
            // Two deliveries are expected for size 0 as well: an empty message is handed on, not
            // skipped.
            ASSERT_EQ(clip->received.size(), 2u) << size << "/" << max;
            EXPECT_EQ(clip->received[0], pattern(size)) << size << "/" << max;
            EXPECT_EQ(clip->received[1], pattern(5));
            EXPECT_FALSE(channel.is_collecting());
        }
    }
}

TEST(SvcReassembly, ProcessCases) {
    using F = ChannelFlag;
    const auto ten = pattern(10);
    const auto nine = pattern(9);
    struct Step {
        std::vector<std::uint8_t> payload;
        std::string error;  // "" when accepted
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // How many complete messages the processor has received after all steps.
        std::size_t delivered;
    };
    const std::string terminal =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: terminal channel fragment does not match its "
        "declared length";
    const std::string unfragmented =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: unfragmented channel data does not match its "
        "declared length";
    const std::string unmatched =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: received a channel fragment without a matching "
        "initial fragment";
    const std::string twice =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `flags`: received an initial channel fragment before "
        "completing the previous sequence";
    const std::string exceeds =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: channel fragment sequence exceeds its declared "
        "length";
    // Steps of a case share one channel, so a later step shows what an earlier error left behind.
    // After "two firsts" the second FIRST is refused and the started sequence is discarded too, so
    // the LAST that follows is unmatched. In "too long", 10 + 10 bytes exceed the declared 15. A
    // chunk without flags on an idle channel counts as a whole message. Compressed data is exempt
    // from the length match: 9 bytes declared as 99 are delivered.
    const std::vector<Case> cases = {
        {"whole", {{chunk(10, F::FIRST | F::LAST, ten), ""}}, 1},
        {"whole short", {{chunk(10, F::FIRST | F::LAST, nine), terminal}, {chunk(10, F::FIRST | F::LAST, ten), ""}}, 1},
        {"unflagged", {{chunk(10, {}, ten), ""}}, 1},
        {"unflagged short", {{chunk(10, {}, nine), unfragmented}}, 0},
        {"last on idle", {{chunk(10, F::LAST, ten), unmatched}}, 0},
        {"two firsts", {{chunk(20, F::FIRST, ten), ""}, {chunk(20, F::FIRST, ten), twice}, {chunk(20, F::LAST, ten), unmatched}}, 0},
        {"other length", {{chunk(20, F::FIRST, ten), ""}, {chunk(21, F::LAST, ten), unmatched}}, 0},
        {"too long", {{chunk(15, F::FIRST, ten), ""}, {chunk(15, F::LAST, ten), exceeds}}, 0},
        {"compressed", {{chunk(99, F::FIRST | F::LAST | F::COMPRESSED, nine), ""}, {chunk(3, F::COMPRESSED, ten), ""}}, 2},
        {"short header",
         {{std::vector<std::uint8_t>(7),
           "[<marlrdp_pdu::rdp::vc::ChannelPduHeader as marlrdp_core::decode::Decode<'_>>::decode] not enough bytes "
           "provided to decode at offset 0: received 7 bytes, expected 8 bytes"}},
         0},
    };
    for (const auto& c : cases) {
        StaticVirtualChannel channel(std::make_unique<Clip>());
        for (const auto& step : c.steps) {
            auto r = channel.process(step.payload);
            if (step.error.empty()) {
                ASSERT_TRUE(r) << c.name << ": " << r.error();
            } else {
                ASSERT_FALSE(r) << c.name;
                // The outer error has the same text for each failure; the specific reason is in
                // its source, which is compared next.
                EXPECT_EQ(r.error().to_string(), "[marlrdp_svc::StaticVirtualChannel::process::{{closure}}] decode error")
                    << c.name;
                ASSERT_NE(r.error().source(), nullptr);
                EXPECT_EQ(r.error().source()->to_string(), step.error) << c.name;
                // A refused chunk also ends any sequence in progress, so the channel can start
                // afresh.
                EXPECT_FALSE(channel.is_collecting()) << c.name;
            }
        }
        EXPECT_EQ(channel.channel_processor_downcast_ref<Clip>()->received.size(), c.delivered) << c.name;
    }
}

TEST(StaticChannelSet, KeyOrderIgnoresRegistrationOrder) {
    StaticChannelSet a;
    a.insert(std::make_unique<Clip>());
    a.insert(std::make_unique<Dyn>());
    StaticChannelSet b;
    b.insert(std::make_unique<Dyn>());
    b.insert(std::make_unique<Clip>());
    // Both sets must list drdynvc first, although only the second registered it first.
    for (const auto* set : {&a, &b}) {
        std::vector<std::string> names;
        for (const auto& [key, channel] : set->channels()) names.emplace_back(*channel.channel_name().as_str());
        EXPECT_EQ(names, (std::vector<std::string>{"drdynvc", "cliprdr"}));
    }
}

TEST(StaticChannelSet, LookupsAndChannelIds) {
    StaticChannelSet set;
    // The result of insert is the channel it replaced, so false here means the type was new, not
    // that insertion failed.
    EXPECT_FALSE(set.insert(std::make_unique<Clip>()));
    EXPECT_FALSE(set.insert(std::make_unique<Dyn>()));
    EXPECT_TRUE(set.insert(std::make_unique<Clip>()));  // same type: replaced and returned
    EXPECT_EQ(set.size(), 2u);

    const auto clip = StaticChannelKey::of<Clip>();
    EXPECT_EQ(set.get_by_channel_name_key(ChannelName::literal("cliprdr")), clip);
    EXPECT_EQ(set.get_by_channel_name(ChannelName::literal("rdpsnd")), std::nullopt);
    EXPECT_NE(set.get_by_type_id<Dyn>(), nullptr);
    // A downcast to a type other than the stored processor's gives null instead of failing.
    EXPECT_EQ(set.get_by_type_id<Dyn>()->channel_processor_downcast_ref<Clip>(), nullptr);

    // The returned value is the id this channel had before, hence nothing on the first attach.
    EXPECT_EQ(set.attach_channel_id<Clip>(1004), std::nullopt);
    EXPECT_EQ(set.get_channel_id_by_channel_name(ChannelName::literal("cliprdr")), 1004);
    // An id belongs to one channel at a time. Dyn takes 1004 over from Clip, and the result is
    // empty because Dyn itself had no id; Clip is then left without one.
    EXPECT_EQ(set.attach_channel_id<Dyn>(1004), std::nullopt);
    EXPECT_EQ(set.get_channel_id_by_type_id<Clip>(), std::nullopt);
    EXPECT_EQ(set.get_key_by_channel_id(1004), StaticChannelKey::of<Dyn>());
    // Moving to a new id returns the old one and frees it, so 1004 no longer leads to a channel.
    EXPECT_EQ(set.attach_channel_id<Dyn>(1005), 1004);
    EXPECT_EQ(set.get_by_channel_id(1004), nullptr);
    EXPECT_EQ(set.get_by_channel_id(1005), set.get_by_type_id<Dyn>());
    EXPECT_EQ(set.detach_channel_id<Dyn>(), 1005);
    EXPECT_EQ(set.get_by_channel_id(1005), nullptr);

    // Attached first so that the removal has an id mapping to clear along with the channel.
    set.attach_channel_id<Clip>(1006);
    auto removed = set.remove_by_type_id<Clip>();
    ASSERT_TRUE(removed);
    EXPECT_EQ(set.get_by_channel_id(1006), nullptr);
    EXPECT_EQ(set.attach_channel_id<Clip>(1007), std::nullopt);  // no such channel any more
    EXPECT_EQ(set.get_by_channel_id(1007), nullptr);

    // A refused size leaves the current one untouched, so 1600 is still in force afterwards.
    EXPECT_FALSE(set.set_maximum_chunk_size(16257));
    EXPECT_EQ(set.maximum_chunk_size(), 1600u);
    EXPECT_TRUE(set.set_maximum_chunk_size(16256));
    EXPECT_TRUE(set.set_maximum_chunk_size(1600));
    EXPECT_FALSE(set.set_maximum_chunk_size(1599));

    // Uses Dyn because Clip was removed above. Recorder sets no options of its own, so this shows
    // what a processor gets by default.
    const auto def = make_channel_definition(*set.get_by_type_id<Dyn>());
    EXPECT_EQ(def.name, ChannelName::literal("drdynvc"));
    EXPECT_EQ(def.options, ChannelOptions(ChannelOption::COMPRESS_RDP));
}

namespace {
// One name for each N from 0 to 31. SVC_TYPE_NAME reads the table at compile time, so an N past
// its end does not compile. Separate types are needed because the set replaces a channel of the
// same type.
constexpr const char* kNumbered[] = {"n00", "n01", "n02", "n03", "n04", "n05", "n06", "n07", "n08", "n09", "n10",
                                     "n11", "n12", "n13", "n14", "n15", "n16", "n17", "n18", "n19", "n20", "n21",
                                     "n22", "n23", "n24", "n25", "n26", "n27", "n28", "n29", "n30", "n31"};
template <int N>
class Numbered final : public SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = kNumbered[N];
    std::string debug_text() const override { return kNumbered[N]; }
    ChannelName channel_name() const override { return *ChannelName::from_utf8(kNumbered[N]); }
    SvcResult process(std::span<const std::uint8_t>) override { return std::vector<SvcMessage>{}; }
};

// The comma fold runs from left to right, so types are inserted in rising order of N.
template <int... N>
void insert_all(StaticChannelSet& set, std::integer_sequence<int, N...>) {
    (set.insert(std::make_unique<Numbered<N>>()), ...);
}
}  // namespace

TEST(StaticChannelSet, AtMostThirtyOneChannels) {
    StaticChannelSet set;
    insert_all(set, std::make_integer_sequence<int, 32>{});
    EXPECT_EQ(set.size(), 31u);
    // Numbered<31> goes in last, when 31 channels are already present, so it is the one left out.
    EXPECT_EQ(set.get_by_type_id<Numbered<31>>(), nullptr);
    EXPECT_TRUE(set.insert(std::make_unique<Numbered<0>>()));  // replacing still works
    EXPECT_EQ(set.size(), 31u);
}

TEST(SvcMessage, UnframedAndDebug) {
    SvcMessage m = SvcMessage(Bytes{{1, 2, 3}}).with_flags(ChannelFlag::SHOW_PROTOCOL);
    // Only the three payload bytes appear: neither the channel header nor the flags are part of
    // the unframed form.
    EXPECT_EQ(m.encode_unframed_pdu().value(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(m.debug_string(), "SvcMessage { pdu: Bytes, flags: SHOW_PROTOCOL }");
}

namespace {

// A recorder whose messages are at most 32 bytes.
class SmallClip final : public SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "test::SmallClip";
    std::string debug_text() const override { return "SmallClip"; }
    ChannelName channel_name() const override { return *ChannelName::from_utf8("cliprdr"); }
    SvcResult process(std::span<const std::uint8_t> payload) override {
        received.emplace_back(payload.begin(), payload.end());
        return std::vector<SvcMessage>{};
    }
    // The bound is inclusive: a 32-byte message is delivered and a 40-byte one is dropped.
    std::size_t max_message_size() const override { return 32; }
    std::vector<std::vector<std::uint8_t>> received;
};

}  // namespace

// A message larger than the channel's bound is dropped up to its last chunk (or the next message's
// first chunk) without being kept, and the channel goes on; a chunk longer than the chunk size the
// connection allows is refused.
TEST(SvcReassembly, OversizedMessagesAndLongChunks) {
    using F = ChannelFlag;
    const auto ten = pattern(10);
    const std::string longer =
        "[marlrdp_svc::ChunkProcessor::dechunkify] invalid `length`: channel chunk is longer than the negotiated "
        "chunk size";
    struct Step {
        // The defaults let an ordinary step give just its payload, with the largest chunk size and
        // no expected error.
        Step(std::vector<std::uint8_t> p, std::size_t max = MAX_CHANNEL_CHUNK_LENGTH, std::string e = {})
            : payload(std::move(p)), max_chunk(max), error(std::move(e)) {}
        std::vector<std::uint8_t> payload;
        std::size_t max_chunk;
        std::string error;  // "" when accepted
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::size_t> delivered;  // the sizes of the messages handed on
        // Counts messages, not chunks: a dropped message of three chunks adds one. A chunk refused
        // with an error adds nothing.
        std::size_t dropped;
        // A channel still skipping a dropped message reports that it is collecting.
        bool dropping_at_end = false;
    };
    // The size bound applies to the declared total and, for compressed data, to the bytes
    // gathered: 20 fit, 20 more make 40 and exceed 32 although only 10 were declared. A FIRST
    // during a dropped message starts a new one without error. The chunk size is checked
    // separately and without the header: 1600 bytes pass a limit of 1600, yet that message is
    // dropped for exceeding 32. In the last case the limit falls to 9 between steps, so the second
    // 10-byte chunk is refused and the first is discarded.
    const std::vector<Case> cases = {
        {"huge total, never a last chunk",
         {{chunk(0xFFFFFFF0, F::FIRST, ten)}, {chunk(0xFFFFFFF0, {}, ten)}, {chunk(0xFFFFFFF0, {}, ten)}},
         {},
         1,
         true},
        {"huge total up to its last chunk, then a message",
         {{chunk(0xFFFFFFF0, F::FIRST, ten)}, {chunk(0xFFFFFFF0, F::LAST, ten)}, {chunk(10, F::FIRST | F::LAST, ten)}},
         {10},
         1},
        {"the next first chunk ends the dropped message",
         {{chunk(40, F::FIRST, ten)}, {chunk(20, F::FIRST, ten)}, {chunk(20, F::LAST, ten)}},
         {20},
         1},
        {"at the bound", {{chunk(32, F::FIRST, pattern(16))}, {chunk(32, F::LAST, pattern(16))}}, {32}, 0},
        {"compressed chunks past the bound",
         {{chunk(10, F::FIRST | F::COMPRESSED, pattern(20))},
          {chunk(10, F::COMPRESSED, pattern(20))},
          {chunk(10, F::LAST | F::COMPRESSED, ten)},
          {chunk(10, {}, ten)}},
         {10},
         1},
        {"a chunk of the chunk size", {{chunk(1600, F::FIRST | F::LAST, pattern(1600)), 1600}}, {}, 1},
        {"a chunk longer than the chunk size",
         {{chunk(16000, F::FIRST, pattern(16000)), 1600, longer}, {chunk(10, {}, ten), 1600}},
         {10},
         0},
        {"a long chunk in a message", {{chunk(20, F::FIRST, ten), 10}, {chunk(20, F::LAST, ten), 9, longer}}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StaticVirtualChannel channel(std::make_unique<SmallClip>());
        for (const auto& step : c.steps) {
            // The chunk size is passed with each call, so it can change in the middle of a
            // message.
            auto r = channel.process(step.payload, step.max_chunk);
            if (step.error.empty()) {
                ASSERT_TRUE(r) << r.error();
            } else {
                ASSERT_FALSE(r);
                ASSERT_NE(r.error().source(), nullptr);
                EXPECT_EQ(r.error().source()->to_string(), step.error);
                EXPECT_FALSE(channel.is_collecting());
            }
        }
        const auto* clip = channel.channel_processor_downcast_ref<SmallClip>();
        ASSERT_NE(clip, nullptr);
        std::vector<std::size_t> sizes;
        for (const auto& m : clip->received) sizes.push_back(m.size());
        EXPECT_EQ(sizes, c.delivered);
        EXPECT_EQ(channel.dropped_messages(), c.dropped);
        EXPECT_EQ(channel.is_collecting(), c.dropping_at_end);
    }
}
