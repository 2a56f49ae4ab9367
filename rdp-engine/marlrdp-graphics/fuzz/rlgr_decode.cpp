// RLGR decoding of arbitrary bytes: the first byte picks the mode, the output length and whether
// the decoder may use processor extensions (else its portable code).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/simd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
    const EntropyAlgorithm mode = (data[0] & 1) ? EntropyAlgorithm::Rlgr1 : EntropyAlgorithm::Rlgr3;
    // Mostly full tiles, sometimes short outputs to reach the end-of-output paths.
    const std::size_t length = (data[0] & 0x80) ? (data[0] & 0x3F) : 4096;
    using marlrdp_graphics::simd::Path;
    marlrdp_graphics::simd::limit((data[0] & 0x40) == 0 ? Path::Avx2 : Path::Scalar);
    std::array<std::int16_t, 4096> out{};
    auto r = marlrdp_graphics::rlgr::decode(mode, std::span<const std::uint8_t>(data + 1, size - 1),
                                            std::span<std::int16_t>(out.data(), length));
    (void)r;
    return 0;
}
