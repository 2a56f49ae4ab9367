// Echo-loop detection over format-list and content fingerprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marlrdp-cliprdr/loop_detector.h"

namespace marlrdp_cliprdr::loop_detector {
namespace {

using pdu::ClipboardFormat;
using pdu::ClipboardFormatId;
// An echo is a match recorded in one direction and seen again in the other, so most checks record
// with one constant and ask with the other.
constexpr auto A = SyncDirection::First;
constexpr auto B = SyncDirection::Second;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(LoopDetector, Fingerprints) {
    // Equal values show that the format hash adds no count or length of its own, unlike the
    // content hash below.
    EXPECT_EQ(hash_formats({}), 0xD1FBA762150C532CULL);
    EXPECT_EQ(siphash13({}), 0xD1FBA762150C532CULL);
    // Blocks and tails of every length go through the same stream (the content hash prefixes the length).
    std::vector<std::uint8_t> data;
    std::vector<std::uint64_t> seen;
    // Hashing before each push covers lengths 0 to 19: every tail of 0 to 7 bytes, after zero, one
    // or two full 8-byte blocks.
    for (int n = 0; n < 20; ++n) {
        seen.push_back(siphash13(data));
        data.push_back(static_cast<std::uint8_t>(n));
    }
    std::sort(seen.begin(), seen.end());
    // Sorting puts equal hashes side by side, so finding no adjacent pair proves all twenty
    // differ.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // The length prefix is eight little-endian bytes, here 3 for "abc".
    std::vector<std::uint8_t> prefixed(8, 0);
    prefixed[0] = 3;
    prefixed.insert(prefixed.end(), {'a', 'b', 'c'});
    EXPECT_EQ(hash_content(bytes("abc")), siphash13(prefixed));
    EXPECT_EQ(compute_hash(bytes("abc")), hash_content(bytes("abc")));

    const ClipboardFormat plain(ClipboardFormatId{13});
    const auto named = ClipboardFormat(ClipboardFormatId{13}).with_name("X");
    const ClipboardFormat text(ClipboardFormatId::CF_TEXT);
    EXPECT_NE(hash_formats(std::vector{plain}), hash_formats(std::vector{named}));
    EXPECT_NE(hash_formats(std::vector{plain, text}), hash_formats(std::vector{text, plain}));
    // The id then the name and 0xFF.
    EXPECT_EQ(hash_formats(std::vector{named}), siphash13(std::vector<std::uint8_t>{13, 0, 0, 0, 'X', 0xFF}));
}

TEST(LoopDetector, WindowAndDirection) {
    // Window 1000, at most 8 entries, content tracking on and no minimum interval between syncs.
    LoopDetector d(1000, 8, true, std::nullopt);
    const std::vector formats{ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)};
    d.record_formats(formats, A, 5000);
    EXPECT_TRUE(d.would_cause_loop(formats, B, 6000));  // exactly the window
    EXPECT_FALSE(d.would_cause_loop(formats, B, 6001));
    // The same formats in the direction they were recorded are a repeat, not an echo.
    EXPECT_FALSE(d.would_cause_loop(formats, A, 5500));
    EXPECT_TRUE(d.should_skip_sync(formats, B, 5500));
    EXPECT_TRUE(d.would_cause_loop(formats, B, 4000));  // a clock going backwards: age 0

    d.record_content(bytes("hello"), B, 5000);
    EXPECT_TRUE(d.would_cause_content_loop(bytes("hello"), A, 5100));
    EXPECT_FALSE(d.would_cause_content_loop(bytes("hellO"), A, 5100));

    d.clear();
    EXPECT_FALSE(d.would_cause_loop(formats, B, 5500));

    // With content tracking off, recording stores nothing, so the later query has nothing to
    // match.
    LoopDetector no_content(1000, 8, false, std::nullopt);
    no_content.record_content(bytes("x"), A, 1);
    EXPECT_TRUE(no_content.content_history().empty());
    EXPECT_FALSE(no_content.would_cause_content_loop(bytes("x"), B, 1));
}

TEST(LoopDetector, HistoryPruningAndInterval) {
    LoopDetector d(100, 2, true, 50);
    const std::vector<ClipboardFormat> f1{ClipboardFormat(ClipboardFormatId{1})};
    const std::vector<ClipboardFormat> f2{ClipboardFormat(ClipboardFormatId{2})};
    const std::vector<ClipboardFormat> f3{ClipboardFormat(ClipboardFormatId{3})};
    d.record_formats(f1, A, 0);
    d.record_formats(f2, A, 10);
    d.record_formats(f3, A, 20);
    // The limit is two entries, so the third record pushed out f1 and left f2 as the oldest.
    ASSERT_EQ(d.format_history().size(), 2u);
    EXPECT_EQ(d.format_history().front().hash, hash_formats(f2));
    // Older than twice the window: gone at the next record even below the size limit.
    d.record_formats(f1, A, 221);
    // At 221 the entry from 20 is 201 old, just past twice the window of 100, so both earlier
    // entries go and only the new one stays.
    ASSERT_EQ(d.format_history().size(), 1u);

    EXPECT_FALSE(d.should_skip_sync(f2, A, 300));
    d.record_sync_time(A, 300);
    // The interval is 50: at 349 only 49 have passed and the sync is skipped, while at 350 it may
    // run.
    EXPECT_TRUE(d.should_skip_sync(f2, A, 349));
    EXPECT_FALSE(d.should_skip_sync(f2, A, 350));
    // Sync times are kept per direction, so a recent sync in A does not hold back B.
    EXPECT_FALSE(d.should_skip_sync(f2, B, 320));
}

}  // namespace
}  // namespace marlrdp_cliprdr::loop_detector
