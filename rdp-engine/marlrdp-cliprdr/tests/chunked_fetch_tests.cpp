// The chunked file-contents fetch as a state machine.
#include <gtest/gtest.h>

#include <vector>

#include "marlrdp-cliprdr/chunked_fetch.h"

namespace marlrdp_cliprdr::chunked_fetch {
namespace {

using pdu::FileContentsFlag;
using pdu::FileContentsResponse;
using Bytes = std::vector<std::uint8_t>;

TEST(ChunkedFetch, SizeQueryThenRanges) {
    // Stream 7, file index 2, chunks of 4 bytes, lock id 9 and a limit of 1000 bytes. The length
    // is unknown at this point, so the first request has to ask for it.
    auto f = ChunkedFetch::new_with_size_query(7, 2, 4, 9, 1000);
    auto size = f.next_request();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (pdu::FileContentsRequest{7, 2, FileContentsFlag::SIZE, 0, 8, 9}));
    EXPECT_FALSE(f.next_request());  // one at a time
    // Continue rather than Complete, because the 10 bytes announced here still have to be fetched.
    EXPECT_EQ(f.on_response(FileContentsResponse::new_size_response(7, 10)), FetchProgress::Continue);

    // 10 bytes in chunks of 4 start at 0, 4 and 8, and the last request is cut to the 2 bytes that
    // remain.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{0, 4}, {4, 4}, {8, 2}};
    const std::vector<FetchProgress> progress = {FetchProgress::Continue, FetchProgress::Continue,
                                                 FetchProgress::Complete};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto r = f.next_request();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->flags, pdu::FileContentsFlags(FileContentsFlag::RANGE));
        EXPECT_EQ(r->position, expected[i].first);
        EXPECT_EQ(r->requested_size, expected[i].second);
        EXPECT_EQ(r->data_id, 9u);
        Bytes chunk(expected[i].second, static_cast<std::uint8_t>(i));
        EXPECT_EQ(f.on_response(FileContentsResponse::new_data(7, chunk)), progress[i]);
    }
    EXPECT_EQ(f.phase(), FetchPhase::Complete);
    // 4 + 4 + 2: the 8 bytes of the size answer do not count as file data.
    EXPECT_EQ(f.data().size(), 10u);
    EXPECT_FALSE(f.next_request());
    // A later success leaves it complete; a later failure fails it.
    EXPECT_EQ(f.on_response(FileContentsResponse::new_data(7, {1})), FetchProgress::Complete);
    EXPECT_EQ(f.on_response(FileContentsResponse::new_error(7)), FetchProgress::Failed);
    EXPECT_EQ(f.phase(), FetchPhase::Failed);
}

TEST(ChunkedFetch, FailuresAndLimits) {
    // With the size given up front no query is needed, and a size of zero is complete before any
    // request.
    EXPECT_EQ(ChunkedFetch::create(1, 0, 0, 4, std::nullopt, 10).phase(), FetchPhase::Complete);
    EXPECT_FALSE(ChunkedFetch::create(1, 0, 0, 4, std::nullopt, 10).next_request());
    // 11 bytes against a limit of 10 fails at creation.
    EXPECT_EQ(ChunkedFetch::create(1, 0, 11, 4, std::nullopt, 10).phase(), FetchPhase::Failed);

    auto zero_chunk = ChunkedFetch::create(1, 0, 3, 0, std::nullopt, 10);
    // A chunk size of zero is raised to 1, as a request for no bytes could not advance the fetch.
    EXPECT_EQ(zero_chunk.next_request()->requested_size, 1u);

    // Two bad answers to a request for 4 bytes: an empty one brings no progress, and 5 bytes are
    // more than was asked for.
    for (const Bytes& answer : {Bytes{}, Bytes(5, 0)}) {
        auto f = ChunkedFetch::create(1, 0, 10, 4, std::nullopt, 100);
        ASSERT_TRUE(f.next_request());
        EXPECT_EQ(f.on_response(FileContentsResponse::new_data(1, answer)), FetchProgress::Failed);
        EXPECT_FALSE(f.next_request());
    }
    // A size answer must be exactly 8 bytes, so one byte more or less fails.
    for (const Bytes& answer : {Bytes(9, 0), Bytes(7, 0)}) {
        auto f = ChunkedFetch::new_with_size_query(1, 0, 4, std::nullopt, 100);
        ASSERT_TRUE(f.next_request());
        EXPECT_EQ(f.on_response(FileContentsResponse::new_data(1, answer)), FetchProgress::Failed);
    }
    auto too_big = ChunkedFetch::new_with_size_query(1, 0, 4, std::nullopt, 100);
    ASSERT_TRUE(too_big.next_request());
    // Here the limit can only be checked once the size arrives: 101 is over 100.
    EXPECT_EQ(too_big.on_response(FileContentsResponse::new_size_response(1, 101)), FetchProgress::Failed);
    auto empty = ChunkedFetch::new_with_size_query(1, 0, 4, std::nullopt, 100);
    ASSERT_TRUE(empty.next_request());
    // A reported size of zero finishes the fetch without a range request.
    EXPECT_EQ(empty.on_response(FileContentsResponse::new_size_response(1, 0)), FetchProgress::Complete);
}

}  // namespace
}  // namespace marlrdp_cliprdr::chunked_fetch
