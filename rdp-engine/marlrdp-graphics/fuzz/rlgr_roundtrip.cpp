// Encodes arbitrary coefficients and checks that decoding gives them back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "marlrdp-graphics/rlgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
    const EntropyAlgorithm mode = (data[0] & 1) ? EntropyAlgorithm::Rlgr1 : EntropyAlgorithm::Rlgr3;
    const std::size_t n = std::min<std::size_t>((size - 1) / 2, 4096);
    std::vector<std::int16_t> input(n);
    std::memcpy(input.data(), data + 1, n * 2);
    std::replace(input.begin(), input.end(), std::int16_t{-32768}, std::int16_t{-32767});
    // Padding bits must be zero: clear what the previous run used.
    static std::vector<std::uint8_t> code(std::size_t{1} << 20);
    static std::size_t used = code.size();
    std::fill(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(used), 0);
    auto bytes = marlrdp_graphics::rlgr::encode(mode, input, code);
    used = bytes ? *bytes : code.size();
    if (!bytes) return 0;  // a code larger than the buffer
    std::vector<std::int16_t> out(n);
    auto r = marlrdp_graphics::rlgr::decode(mode, std::span<const std::uint8_t>(code.data(), std::max<std::size_t>(*bytes, 1)), out);
    if (!r || out != input) std::abort();
    return 0;
}
