// Microsoft's published capture of the RemoteFX Encode Data Messages (MS-RDPRFX 4.2.3): the first
// 0x1F0 bytes the stored copy of the page holds. The one tile's Y data lies at 0x53 (0x126 bytes),
// its Cb data starts at 0x179 and is cut by the end of the capture.
#pragma once

#include <cstdint>
#include <vector>

#include "marlrdp-core/tests/support/hex.h"

inline const std::vector<std::uint8_t>& rfx_published_capture() {
    // Sixteen bytes a row, as the capture is printed.
    // clang-format off
    static const std::vector<std::uint8_t> bytes = marlrdp_core::test::from_hex(
    "c4 cc 0e 00 00 00 01 00 00 00 00 00 01 00 c6 cc"  // 00000000
    "17 00 00 00 01 00 cd 01 00 00 00 00 00 40 00 40"  // 00000010
    "00 c1 ca 01 00 c7 cc d9 03 00 00 01 00 c2 ca 00"  // 00000020
    "00 51 50 01 40 01 00 be 03 00 00 66 66 77 88 98"  // 00000030
    "c3 ca be 03 00 00 00 00 00 00 00 00 00 26 01 3d"  // 00000040
    "01 48 01 19 82 1d 10 62 9d 28 85 2c a2 14 b2 88"  // 00000050
    "52 ca 21 4b 28 85 2c a2 14 b2 88 52 ca 21 4b 28"  // 00000060
    "85 2c a2 14 b2 88 52 ca 21 4b 28 85 2c a2 14 b2"  // 00000070
    "88 52 ca 21 4b 28 85 2c a2 14 b2 88 52 ca 21 4b"  // 00000080
    "28 85 2c a2 14 b2 88 52 ca 21 4b 28 85 2c a2 14"  // 00000090
    "b2 88 52 ca 21 4b 28 85 2c a2 14 b0 00 20 f4 40"  // 000000A0
    "0c c1 1e 20 26 22 20 33 23 c4 23 88 86 50 f1 22"  // 000000B0
    "68 4c 91 85 10 34 4c 84 78 a2 0d 13 21 1e 29 06"  // 000000C0
    "89 90 8f 14 83 44 f4 23 c5 20 d1 3d 08 f1 48 34"  // 000000D0
    "4f 42 3c 52 0d 13 d0 8f 14 83 44 f4 23 c5 20 d1"  // 000000E0
    "3d 08 f1 48 34 4f 42 3c 52 0d 13 d0 8f 14 83 44"  // 000000F0
    "f4 23 c5 20 00 08 47 70 15 02 e0 7f e4 9d c2 51"  // 00000100
    "71 f4 99 c9 57 ff 32 87 9d 17 d6 50 6e 06 2f ac"  // 00000110
    "a0 9c 0c 5f 59 41 38 18 be b2 82 70 31 7d 65 00"  // 00000120
    "00 10 ff 9c 33 41 f1 c4 b0 3c ff a2 15 bd 7b ea"  // 00000130
    "86 9b 5f fc 78 8c f5 ed a8 68 da fd 3c 45 7a f4"  // 00000140
    "d4 34 6d 7e 9e 22 bd 7a 6a 1a 36 bf 4f 11 5e bd"  // 00000150
    "35 0d 1b 5f a7 88 af 5e 9a 86 8d af d3 c4 57 af"  // 00000160
    "4d 43 46 d7 e9 e2 20 30 00 1b 04 7f 04 31 5f c2"  // 00000170
    "94 af 05 29 5e 0a 52 bc 14 a5 78 29 25 78 29 25"  // 00000180
    "78 29 25 68 52 4a f0 52 4a f0 52 4a d0 a4 95 e0"  // 00000190
    "a4 95 e0 a4 95 a1 49 2b c1 49 2b c1 49 2b 42 92"  // 000001A0
    "57 82 92 57 82 92 56 85 24 af 05 24 af 05 24 ad"  // 000001B0
    "0a 49 5e 0a 49 5e 0a 49 5a 14 92 bc 14 92 bc 14"  // 000001C0
    "92 b4 29 25 78 29 25 78 00 02 0f 02 00 ac 13 fc"  // 000001D0
    "c0 0a 20 10 2b 27 f9 80 b0 08 aa 3d 60 8c 0b 24"  // 000001E0
);
    // clang-format on
    return bytes;
}
