/*
 * Exercises the encoder that cuts channel messages into PDUs, the batch type that checks encoded
 * messages, and the buffer that joins PDUs back into messages. Patterned messages go through
 * encode_dvc_messages, and the wire bytes are then decoded and compared piece by piece, or fed to
 * CompleteData and compared with the input. The reassembly tests build their PDUs by hand instead,
 * which lets them try broken and interrupted sequences. CompleteData keeps state from one
 * process_data call to the next, so the order of the steps within a case is part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include "marlrdp-dvc/complete_data.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-dvc/tests/support/dvc_test_support.h"

using namespace marlrdp_dvc;
using dvc_test::Bytes;
using dvc_test::bytes;
using dvc_test::pattern;
using marlrdp_core::CowBytes;

namespace {

// Each message is built from its own seed, counting up from 1, so two messages of one size do not
// share a seed.
DvcMessages messages_of(std::initializer_list<std::size_t> sizes) {
    DvcMessages out;
    std::uint8_t seed = 1;
    for (auto n : sizes) out.push_back(make_dvc_message(OwnedBytes{pattern(n, seed++)}));
    return out;
}

// The defaulted equality lets a whole vector be compared in one EXPECT_EQ. A Data PDU leaves
// length empty, so it cannot match an expected DataFirst even when the data sizes agree.
struct Piece {
    std::uint8_t header;
    std::size_t data;
    std::optional<std::uint32_t> length;  // DataFirst only
    bool operator==(const Piece&) const = default;
};

// Turns encoded messages back into a list that can be compared. A PDU that does not decode is
// recorded as a failure and left out, and std::get throws if the PDU is not a data PDU.
std::vector<Piece> pieces(const std::vector<marlrdp_svc::SvcMessage>& svc) {
    std::vector<Piece> out;
    for (const auto& wire : dvc_test::unframed(svc)) {
        marlrdp_core::ReadCursor src(wire);
        auto pdu = pdu::DrdynvcClientPdu::decode(src);
        EXPECT_TRUE(pdu.has_value());
        if (!pdu) continue;
        const auto& data = std::get<pdu::DrdynvcDataPdu>(pdu->value);
        std::optional<std::uint32_t> length;
        if (auto* f = std::get_if<pdu::DataFirstPdu>(&data.value)) length = f->length;
        // The first wire byte is kept raw, so the cbId and Sp bits are checked as they were
        // written and not as the decoder understood them.
        out.push_back({wire[0], data.data().size(), length});
    }
    return out;
}

TEST(DvcFragmentation, CutsAtTheDataLimit) {
    struct Case {
        std::uint32_t channel;
        std::size_t size;
        std::vector<Piece> expected;
    };
    // 70000 bytes are 44 full pieces of 1590 and one of 40: the DataFirst takes the first 1590,
    // then come 43 full Data PDUs and the rest. The length no longer fits in two bytes, hence 0x28
    // (Sp 2) where the smaller sizes have 0x24 (Sp 1).
    std::vector<Piece> big{{0x28, 1590, 70000}};
    for (int i = 0; i < 43; ++i) big.push_back({0x30, 1590, std::nullopt});
    big.push_back({0x30, 40, std::nullopt});
    // A message of 1589 bytes still goes as a single Data, but at 1590 it becomes a DataFirst
    // although nothing follows it. 3180 is exactly two pieces, with no empty one at the end, and
    // an empty message gives no PDU at all. The low two header bits follow the channel ID: 0 for
    // 3, 1 for 300, 2 for 70000.
    const Case cases[] = {
        {3, 0, {}},
        {3, 1, {{0x30, 1, std::nullopt}}},
        {3, 1589, {{0x30, 1589, std::nullopt}}},
        {3, 1590, {{0x24, 1590, 1590}}},
        {3, 1591, {{0x24, 1590, 1591}, {0x30, 1, std::nullopt}}},
        {3, 3180, {{0x24, 1590, 3180}, {0x30, 1590, std::nullopt}}},
        {3, 70000, big},
        {300, 1591, {{0x25, 1590, 1591}, {0x31, 1, std::nullopt}}},
        {70000, 10, {{0x32, 10, std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto svc = encode_dvc_messages(c.channel, messages_of({c.size}), {});
        ASSERT_TRUE(svc) << c.size;
        EXPECT_EQ(pieces(*svc), c.expected) << "channel " << c.channel << " size " << c.size;
        // The size a message reports has to equal the number of bytes it really encodes to.
        for (const auto& m : *svc) EXPECT_EQ(m.encode_unframed_pdu()->size(), m.pdu().size());
    }
}

TEST(DvcFragmentation, SeveralMessagesKeepTheirOrderAndFlags) {
    const auto flags = marlrdp_svc::ChannelFlags(marlrdp_svc::ChannelFlag::SHOW_PROTOCOL);
    auto svc = encode_dvc_messages(3, messages_of({10, 2000}), flags);
    ASSERT_TRUE(svc);
    // The 2000-byte message is cut into 1590 and 410. The small message before it keeps a PDU of
    // its own; the two are not merged.
    EXPECT_EQ(pieces(*svc),
              (std::vector<Piece>{{0x30, 10, std::nullopt}, {0x24, 1590, 2000}, {0x30, 410, std::nullopt}}));
    for (const auto& m : *svc) EXPECT_EQ(m.flags(), flags);
}

TEST(DvcFragmentation, RoundTripsThroughReassembly) {
    for (std::uint32_t channel : {3u, 300u, 70000u}) {
        // The sizes sit on and next to one and two full pieces (1590 and 3180), where an
        // off-by-one in cutting or joining would show.
        for (std::size_t size : {1u, 1589u, 1590u, 1591u, 3179u, 3180u, 3181u, 70000u}) {
            const Bytes message = pattern(size, 7);
            DvcMessages one;
            one.push_back(make_dvc_message(OwnedBytes{message}));
            auto svc = encode_dvc_messages(channel, std::move(one), {});
            ASSERT_TRUE(svc);
            complete_data::CompleteData buffer(DEFAULT_MAX_MESSAGE_SIZE);
            std::vector<Bytes> done;
            for (const auto& wire : dvc_test::unframed(*svc)) {
                marlrdp_core::ReadCursor src(wire);
                auto pdu = pdu::DrdynvcServerPdu::decode(src);  // the same PDUs the other way
                ASSERT_TRUE(pdu);
                auto& data = std::get<pdu::DrdynvcDataPdu>(pdu->value);
                EXPECT_EQ(data.channel_id(), channel);
                // The data PDU is moved into the buffer but its bytes still view wire, which lives
                // until the end of this iteration.
                auto r = buffer.process_data(std::move(data));
                ASSERT_TRUE(r);
                // Copied at once, because a message that came in a single PDU can be a view into
                // wire and would dangle on the next round.
                if (*r) done.push_back((*r)->to_vec());
            }
            ASSERT_EQ(done.size(), 1u) << size;
            EXPECT_EQ(done[0], message) << size;
            EXPECT_FALSE(buffer.in_progress());
        }
    }
}

TEST(DvcFragmentation, EncodeFailureIsReturned) {
    // Reports a size of 4 but fails whenever it is encoded, so the error comes from encode itself
    // and not from a size check.
    struct Liar {
        marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor&) const {
            return std::unexpected(marlrdp_core::other<marlrdp_core::EncodeError>("Liar", "cannot"));
        }
        std::string_view name() const { return "Liar"; }
        std::size_t size() const { return 4; }
    };
    // The message before the failing one is fine, yet the call returns just the error and no PDUs
    // for it.
    DvcMessages m = messages_of({10});
    m.push_back(make_dvc_message(Liar{}));
    auto svc = encode_dvc_messages(3, std::move(m), {});
    ASSERT_FALSE(svc);
    EXPECT_EQ(dvc_test::what(svc.error()), "Other: cannot");
}

TEST(DvcMessageBatch, AcceptsOnlyDataOfItsChannel) {
    // Gives three PDUs for the channel: one for the 10 bytes and two for the 2000.
    auto make = [](std::uint32_t channel) {
        return std::move(*encode_dvc_messages(channel, messages_of({10, 2000}), {}));
    };
    auto ok = DvcMessageBatch::try_new(7, make(7));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->channel_id(), 7u);
    EXPECT_EQ(ok->messages().size(), 3u);

    auto wrong = DvcMessageBatch::try_new(8, make(7));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(),
              marlrdp_pdu::PduErrorKind::other("DVC message channel ID does not match its batch"));

    auto mixed = make(7);
    // The Close carries the batch's own channel ID, so it is refused for its type and not for its
    // channel.
    mixed.emplace_back(pdu::ClosePdu::build(7));
    auto close = DvcMessageBatch::try_new(7, std::move(mixed));
    ASSERT_FALSE(close);
    EXPECT_EQ(close.error().kind(), marlrdp_pdu::PduErrorKind::other("DVC message batch contains a non-data PDU"));

    std::vector<marlrdp_svc::SvcMessage> garbage;
    // 0xA0 has Cmd 10, which does not decode. The error kind is then Decode, unlike the Other kind
    // of the two refusals above.
    garbage.emplace_back(OwnedBytes{bytes({0xA0})});
    auto bad = DvcMessageBatch::try_new(7, std::move(garbage));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind().kind, marlrdp_pdu::PduErrorKind::Case::Decode);

    auto empty = DvcMessageBatch::try_new(7, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->messages().empty());
}

// Reassembly: a step is a PDU fed in and the message expected out (if any).
struct Step {
    bool first;
    std::uint32_t length;  // DataFirst only
    std::size_t data;
    // Empty means no message may come out of this step; 0 means a message of zero bytes must.
    std::optional<std::size_t> out;
};

// The PDU borrows from storage, which must outlive it and hold at least s.data bytes. Each piece
// starts at the beginning of storage, so these cases can compare sizes but not the joined
// contents.
pdu::DrdynvcDataPdu make_pdu(const Step& s, const Bytes& storage) {
    auto view = CowBytes::borrowed(std::span<const std::uint8_t>(storage).first(s.data));
    if (s.first) return {pdu::DataFirstPdu::build(3, s.length, view)};
    return {pdu::DataPdu::build(3, view)};
}

TEST(DvcReassembly, Sequences) {
    struct Case {
        const char* what_for;
        std::size_t max_message;
        std::vector<Step> steps;
        // Expected value of the buffer's abandoned() count after the last step.
        std::size_t abandoned;
    };
    const std::size_t cap = DEFAULT_MAX_MESSAGE_SIZE;
    // The sums decide each outcome. 1590 + 1500 is 3090, past the announced 3000, so that message
    // is dropped and counted. For the oversized ones, 3 * 1590 + 1230 is exactly 6000 and 1590 +
    // 4411 is one byte over; both count once, and the next Data stands alone. A new DataFirst in
    // the middle of a skip brings the count to 2. The bound is inclusive: 2 * 1590 + 820 is 4000
    // and is delivered.
    const Case cases[] = {
        {"first then rest", cap, {{true, 3000, 1590, {}}, {false, 0, 1410, 3000}}, 0},
        {"three pieces", cap, {{true, 3000, 1000, {}}, {false, 0, 1000, {}}, {false, 0, 1000, 3000}}, 0},
        {"overshoot drops, then a message of its own",
         cap,
         {{true, 3000, 1590, {}}, {false, 0, 1500, {}}, {false, 0, 10, 10}},
         1},
        {"whole DataFirst while idle", cap, {{true, 100, 100, 100}}, 0},
        {"whole DataFirst abandons one in progress",
         cap,
         {{true, 3000, 1590, {}}, {true, 100, 100, 100}, {false, 0, 5, 5}},
         1},
        {"new DataFirst restarts", cap, {{true, 3000, 1590, {}}, {true, 2000, 1590, {}}, {false, 0, 410, 2000}}, 1},
        // A DataFirst longer than its own length is dropped at once and does not take the next message.
        {"DataFirst beyond its length", cap, {{true, 10, 20, {}}, {false, 0, 7, 7}}, 1},
        {"empty Data while idle", cap, {{false, 0, 0, 0}}, 0},
        {"empty DataFirst of length 0", cap, {{true, 0, 0, 0}}, 0},
        // Larger than the channel's bound: skipped to its announced end, nothing kept.
        {"oversized skipped",
         4000,
         {{true, 6000, 1590, {}}, {false, 0, 1590, {}}, {false, 0, 1590, {}}, {false, 0, 1230, {}}, {false, 0, 9, 9}},
         1},
        {"oversized overshoot", 4000, {{true, 6000, 1590, {}}, {false, 0, 4411, {}}, {false, 0, 9, 9}}, 1},
        {"oversized then a new DataFirst",
         4000,
         {{true, 6000, 1590, {}}, {true, 1600, 1590, {}}, {false, 0, 10, 1600}},
         2},
        {"at the bound", 4000, {{true, 4000, 1590, {}}, {false, 0, 1590, {}}, {false, 0, 820, 4000}}, 0},
    };
    const Bytes storage = pattern(8000, 3);
    for (const auto& c : cases) {
        complete_data::CompleteData buffer(c.max_message);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto r = buffer.process_data(make_pdu(c.steps[i], storage));
            ASSERT_TRUE(r) << c.what_for;
            ASSERT_EQ(r->has_value(), c.steps[i].out.has_value()) << c.what_for << " step " << i;
            if (*r) {
                EXPECT_EQ((*r)->size(), *c.steps[i].out) << c.what_for << " step " << i;
            }
        }
        // Every sequence has to leave the buffer idle, including those that dropped a message.
        EXPECT_FALSE(buffer.in_progress()) << c.what_for;
        EXPECT_EQ(buffer.abandoned(), c.abandoned) << c.what_for;
    }
}

TEST(DvcReassembly, HandsOutSinglePduMessagesWithoutCopyAndJoinsInOrder) {
    const Bytes storage = pattern(3000, 9);
    complete_data::CompleteData buffer(DEFAULT_MAX_MESSAGE_SIZE);
    auto whole = buffer.process_data({pdu::DataPdu::build(3, CowBytes::borrowed(storage))});
    ASSERT_TRUE(whole && *whole);
    // Not owned, and the same address as storage: the message is the caller's memory, so it is
    // valid only as long as that memory is.
    EXPECT_FALSE((*whole)->is_owned());
    EXPECT_EQ((*whole)->view().data(), storage.data());

    auto first = std::span<const std::uint8_t>(storage).first(1590);
    auto rest = std::span<const std::uint8_t>(storage).subspan(1590);
    ASSERT_TRUE(buffer.process_data({pdu::DataFirstPdu::build(3, 3000, CowBytes::borrowed(first))}));
    auto joined = buffer.process_data({pdu::DataPdu::build(3, CowBytes::borrowed(rest))});
    ASSERT_TRUE(joined && *joined);
    // Contents are compared here, which shows that the 1590 and 1410 byte parts are joined in the
    // order they arrived.
    EXPECT_EQ((*joined)->to_vec(), storage);
}

}  // namespace
