// File lists, palettes and metafiles carried in Format Data Responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error_fields.h"
#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-core/encode.h"

namespace marlrdp_cliprdr::pdu {
namespace {

using marlrdp_cliprdr::testing::expected_of;
using marlrdp_cliprdr::testing::field_of;
using marlrdp_cliprdr::testing::reason_of;

using Bytes = std::vector<std::uint8_t>;

// Leaves attributes, write time and size unset, so a test fills in only the fields it checks.
FileDescriptor named(std::string name, std::optional<std::string> relative = std::nullopt) {
    FileDescriptor d;
    d.name = std::move(name);
    d.relative_path = std::move(relative);
    return d;
}

// Offsets start with 4 to skip the file count, then 592 for each earlier descriptor.
TEST(FileList, DescriptorWireForm) {
    FileDescriptor d = named("a.txt", "docs");
    d.attributes = ClipboardFileAttribute::ARCHIVE;
    d.file_size = 0x100000005ULL;
    auto response = FormatDataResponse::new_file_list(PackedFileList{{d, named("b")}});
    ASSERT_TRUE(response);
    const auto bytes = response->data.view();
    ASSERT_EQ(bytes.size(), 4u + 2 * 592);
    EXPECT_EQ(bytes[0], 2);
    // flags: ATTRIBUTES | FILE_SIZE | SHOW_PROGRESS_UI; absent time written as zero.
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), 0x4044);
    EXPECT_EQ(bytes[4 + 36], 0x20);
    // The unset write time keeps its place in the descriptor, so the size fields after it do not
    // move.
    EXPECT_EQ(bytes[4 + 56], 0);
    // The size is split into two 32-bit halves, high half first: 0x100000005 gives 1 at offset 64
    // and 5 at offset 68.
    EXPECT_EQ(bytes[4 + 64], 1);  // fileSizeHigh
    EXPECT_EQ(bytes[4 + 68], 5);  // fileSizeLow
    EXPECT_EQ(bytes[4 + 592 + 4], 0x00);
    EXPECT_EQ(bytes[4 + 592 + 1], 0x40);  // the second descriptor: SHOW_PROGRESS_UI only

    auto back = response->to_file_list();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->files.size(), 2u);
    // The round trip is not symmetric: writing joins path and name with a backslash, and reading
    // leaves the joined text in name without splitting it.
    EXPECT_EQ(back->files[0].name, "docs\\a.txt");
    EXPECT_EQ(back->files[0].relative_path, std::nullopt);
    EXPECT_EQ(back->files[0].attributes, ClipboardFileAttributes(ClipboardFileAttribute::ARCHIVE));
    EXPECT_EQ(back->files[0].file_size, 0x100000005ULL);
    EXPECT_EQ(back->files[0].last_write_time, std::nullopt);
    // An empty relative path counts as none, so no leading backslash appears.
    EXPECT_EQ(named("a.txt", "").wire_name(), "a.txt");

    EXPECT_EQ(FormatDataResponse::new_file_list(PackedFileList{})->data.to_vec(), (Bytes{0, 0, 0, 0}));
}

TEST(FileList, FlagsGateTheOptionalFields) {
    Bytes b(4 + 592, 0);
    b[0] = 1;
    // The loop stops at 72, where the name field begins, so the name stays all zero and reads as
    // empty.
    for (std::size_t i = 4 + 36; i < 4 + 72; ++i) b[i] = 0xEE;  // attributes, time and size all set, flags 0
    auto list = FormatDataResponse::new_data(b).to_file_list();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->files[0].attributes, std::nullopt);
    EXPECT_EQ(list->files[0].last_write_time, std::nullopt);
    EXPECT_EQ(list->files[0].file_size, std::nullopt);
    EXPECT_EQ(list->files[0].name, "");
}

TEST(FileList, NameLength) {
    // The name field holds 260 UTF-16 units, one of them the terminator. A lone descriptor has no
    // count in front, so the last letter is at 72 + 2 * 258 = 588 and the terminator at 590.
    const std::string u259(259, 'n');
    auto ok = marlrdp_core::encode_vec(named(u259));
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[590], 0);
    EXPECT_EQ((*ok)[591], 0);
    EXPECT_EQ((*ok)[588], 'n');
    // The limit counts UTF-16 units, not characters: the second name has 259 characters, but its
    // last one takes two units, which makes 260.
    for (const std::string& name : {std::string(260, 'n'), std::string(258, 'n') + "\xF0\x9F\x98\x80"}) {
        auto bad = marlrdp_core::encode_vec(named(name));
        ASSERT_FALSE(bad);
        EXPECT_EQ(reason_of(bad.error()), "encoded wire name exceeds NAME_LENGTH (520 bytes)");
    }
}

TEST(FileList, CountsAndTruncation) {
    // No descriptors follow, yet the reason names the count, so the limit is checked before the
    // missing bytes are noticed.
    Bytes over = {0xA1, 0x86, 0x01, 0x00};  // 100001
    auto r = FormatDataResponse::new_data(over).to_file_list();
    ASSERT_FALSE(r);
    EXPECT_EQ(reason_of(r.error()), "file count exceeds maximum of 100000");

    Bytes three(4 + 2 * 592, 0);
    // Two descriptors are present, so the read of the third fails and reports the 592 bytes it
    // needed.
    three[0] = 3;
    auto t = FormatDataResponse::new_data(three).to_file_list();
    ASSERT_FALSE(t);
    EXPECT_EQ(expected_of(t.error()), 592u);

    // A huge count in a short message fails without allocating for it.
    Bytes huge = {0xA0, 0x86, 0x01, 0x00};  // 100000, no descriptors
    EXPECT_FALSE(FormatDataResponse::new_data(huge).to_file_list());
}

TEST(PaletteAndMetafile, Forms) {
    // Entries are four bytes each; the three left over are dropped without an error.
    EXPECT_EQ(FormatDataResponse::new_data(Bytes{1, 2, 3, 4, 5, 6, 7}).to_palette()->entries,
              (std::vector<PaletteEntry>{{1, 2, 3, 4}}));
    EXPECT_TRUE(FormatDataResponse::new_data({}).to_palette()->entries.empty());
    auto palette = FormatDataResponse::new_palette(ClipboardPalette{{{9, 8, 7, 6}}});
    EXPECT_EQ(palette->data.to_vec(), (Bytes{9, 8, 7, 6}));

    // Three little-endian 32-bit fields make a 12-byte header, which is valid with no metafile
    // data after it; 11 bytes are too few.
    auto meta = FormatDataResponse::new_data(Bytes{8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}).to_metafile();
    ASSERT_TRUE(meta);
    EXPECT_EQ(to_string(meta->mapping_mode), "ANISOTROPIC");
    EXPECT_TRUE(meta->data.empty());
    auto short_meta = FormatDataResponse::new_data(Bytes(11, 0)).to_metafile();
    ASSERT_FALSE(short_meta);
    EXPECT_TRUE(short_meta.error().kind().is<marlrdp_core::error::NotEnoughBytes>());

    PackedMetafile m{PackedMetafileMappingMode::from_bits(1), 3, 4, marlrdp_core::CowBytes::owned({0xAB})};
    auto built = FormatDataResponse::new_metafile(m);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->data.size(), 13u);
    EXPECT_EQ(built->to_metafile()->into_owned(), m);
}

}  // namespace
}  // namespace marlrdp_cliprdr::pdu
