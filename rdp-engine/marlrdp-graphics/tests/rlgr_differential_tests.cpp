// The RLGR decoder against the previous one-symbol-at-a-time decoder: the same coefficients, the
// same error and the same untouched output past an error, for coded tiles, the fuzz seeds, the
// published capture and damaged copies of all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/simd.h"
#include "support/rfx_capture.h"
#include "support/rlgr_bits.h"
#include "support/rlgr_reference.h"

using namespace marlrdp_graphics;
using marlrdp_pdu::codecs::rfx::EntropyAlgorithm;
using Bytes = std::vector<std::uint8_t>;
using Coefficients = std::vector<std::int16_t>;

namespace {

const EntropyAlgorithm MODES[] = {EntropyAlgorithm::Rlgr1, EntropyAlgorithm::Rlgr3};

std::uint32_t lcg(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

std::string mode_name(EntropyAlgorithm mode) { return mode == EntropyAlgorithm::Rlgr1 ? "RLGR1" : "RLGR3"; }

// Decodes with the reference and with the decoder (its portable code and, where the processor
// has them, its BMI2/LZCNT code) into outputs filled with the same non-zero pattern; false (with
// a failure naming `what`) on the first difference.
bool same_as_reference(EntropyAlgorithm mode, std::span<const std::uint8_t> code, std::size_t size,
                       const std::string& what) {
    Coefficients expected(size);
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<std::int16_t>(0x5A5A ^ (i * 7));
    Coefficients actual = expected;
    const auto want = rlgr_reference::decode(mode, code, expected);
    for (bool extensions : {true, false}) {
        simd::limit(extensions ? simd::Path::Avx2 : simd::Path::Scalar);
        Coefficients out = actual;
        const auto got = rlgr::decode(mode, code, out);
        simd::limit(simd::Path::Avx2);
        const std::string where = what + " (" + mode_name(mode) + ", " + std::to_string(code.size()) +
                                  " bytes, output " + std::to_string(size) + (extensions ? "" : ", portable") + ")";
        if (want.has_value() != got.has_value()) {
            ADD_FAILURE() << where << ": reference " << (want ? "succeeds" : want.error().debug_string())
                          << ", decoder " << (got ? "succeeds" : got.error().debug_string());
            return false;
        }
        if (!want && (want.error() != got.error() || want.error().to_string() != got.error().to_string())) {
            ADD_FAILURE() << where << ": reference " << want.error().debug_string() << ", decoder "
                          << got.error().debug_string();
            return false;
        }
        if (expected != out) {
            const auto at = std::mismatch(expected.begin(), expected.end(), out.begin()).first - expected.begin();
            ADD_FAILURE() << where << ": first difference at " << at << ": " << expected[static_cast<std::size_t>(at)]
                          << " against " << out[static_cast<std::size_t>(at)];
            return false;
        }
    }
    return true;
}

// The code whole, every truncation (or every `step`-th for long codes) and single-bit flips.
bool damaged_copies_agree(EntropyAlgorithm mode, const Bytes& code, std::size_t size, const std::string& what,
                          std::uint32_t seed) {
    if (!same_as_reference(mode, code, size, what)) return false;
    const std::size_t step = std::max<std::size_t>(1, code.size() / 200);
    for (std::size_t n = 1; n < code.size(); n += step) {
        if (!same_as_reference(mode, std::span(code).first(n), size, what + " cut to " + std::to_string(n))) {
            return false;
        }
    }
    if (code.empty()) return true;
    for (int i = 0; i < 100; ++i) {
        Bytes flipped = code;
        const std::size_t bit = lcg(seed) % (code.size() * 8);
        flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if (!same_as_reference(mode, flipped, size, what + " bit " + std::to_string(bit) + " flipped")) return false;
    }
    return true;
}

// Coefficients like a tile component's: a share of zeros, values of a given spread, rare large ones.
Coefficients plane(std::size_t n, std::uint32_t seed, unsigned zeros_percent, int spread) {
    Coefficients out(n);
    for (auto& v : out) {
        if (lcg(seed) % 100 < zeros_percent) continue;
        const int range = lcg(seed) % 50 == 0 ? 32767 : spread;
        v = static_cast<std::int16_t>(static_cast<int>(lcg(seed) % (2 * static_cast<unsigned>(range) + 1)) - range);
    }
    return out;
}

Bytes encode(EntropyAlgorithm mode, const Coefficients& input) {
    Bytes code(std::size_t{1} << 20, 0);
    auto n = rlgr::encode(mode, input, code);
    if (!n) {
        ADD_FAILURE() << n.error().to_string();
        return {};
    }
    code.resize(std::max<std::size_t>(*n, 1));
    return code;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(RlgrDifferential, EncodedPlanes) {
    struct Statistics {
        unsigned zeros_percent;
        int spread;
    };
    const Statistics kinds[] = {{0, 1}, {30, 2}, {55, 8}, {70, 60}, {90, 3}, {97, 500}, {20, 4000}, {99, 30000}};
    std::uint32_t seed = 1;
    for (auto mode : MODES) {
        for (const auto& kind : kinds) {
            for (int i = 0; i < 3; ++i) {
                const Coefficients input = plane(4096, seed++, kind.zeros_percent, kind.spread);
                const Bytes code = encode(mode, input);
                ASSERT_FALSE(code.empty());
                const std::string what = "plane " + std::to_string(seed);
                ASSERT_TRUE(damaged_copies_agree(mode, code, 4096, what, seed));
                // Outputs shorter and longer than the coded values, and larger than one tile.
                for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                                         std::size_t{4095}, std::size_t{4097}, std::size_t{6000}}) {
                    ASSERT_TRUE(same_as_reference(mode, code, size, what));
                }
            }
        }
    }
}

TEST(RlgrDifferential, HostileBytes) {
    std::uint32_t seed = 99;
    std::vector<Bytes> inputs = {Bytes(1, 0xFF), Bytes(9, 0xFF), Bytes(40, 0xFF), Bytes(3000, 0xFF),
                                 Bytes(1, 0),    Bytes(25, 0),   Bytes(5000, 0)};
    for (int i = 0; i < 60; ++i) {
        // Random bytes, biased towards long one and zero runs (overlong codes and runs).
        Bytes b(1 + lcg(seed) % 600);
        const unsigned bias = lcg(seed) % 3;
        for (auto& v : b) {
            const std::uint32_t r = lcg(seed);
            v = static_cast<std::uint8_t>(bias == 0 ? r : bias == 1 ? (r % 4 ? 0xFF : r) : (r % 4 ? 0x00 : r));
        }
        inputs.push_back(std::move(b));
    }
    for (auto mode : MODES) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t size : {std::size_t{4096}, std::size_t{5}, std::size_t{4500}}) {
                ASSERT_TRUE(same_as_reference(mode, inputs[i], size, "hostile input " + std::to_string(i)));
            }
        }
        ASSERT_TRUE(damaged_copies_agree(mode, inputs[10], 4096, "hostile input 10", 5));
    }
}

TEST(RlgrDifferential, ValuesAtTheirLimits) {
    // Run-length mode with kr raised to 10: three zero bits (k becomes 2), the one bit, rest 00,
    // sign 0, and a code with 72 one bits (krp 80); kp stays at 14. Then values whose code is
    // 32766 (magnitude 32767) and 32767 (out of range), short enough to be taken from the window.
    auto raised = [] { return Bits().put(0b0001, 4).put(0, 2).put(0, 1).golomb_rice(144, 1); };
    auto value = [](Bits b, std::uint32_t code, unsigned sign) {
        return b.put(1, 1).put(0, 1).put(sign, 1).golomb_rice(code, 10);
    };
    // Golomb-Rice mode with kr = 10: a value of 1 (kp 2, kr 0), then a code of 80 (krp 80).
    auto golomb_rice_mode = [] { return Bits().put(0b100, 3).golomb_rice(0, 1).golomb_rice(80, 0); };
    struct Case {
        const char* what;
        EntropyAlgorithm mode;
        Bytes code;
        const char* error;  // the quantity out of range, or null
    };
    const Case cases[] = {
        {"run-length 32767", EntropyAlgorithm::Rlgr1, value(value(raised(), 32766, 1), 32766, 0).bytes(), nullptr},
        {"run-length 32768", EntropyAlgorithm::Rlgr1, value(value(raised(), 32766, 1), 32767, 0).bytes(),
         "code remainder + 1"},
        {"run-length 32768", EntropyAlgorithm::Rlgr3, value(raised(), 32767, 1).bytes(), "code remainder + 1"},
        {"RLGR1 65534", EntropyAlgorithm::Rlgr1, golomb_rice_mode().golomb_rice(65534, 10).bytes(), nullptr},
        {"RLGR1 65535", EntropyAlgorithm::Rlgr1, golomb_rice_mode().golomb_rice(65535, 10).bytes(),
         "(code remainder + 1) >> 1"},
        {"RLGR1 65536", EntropyAlgorithm::Rlgr1, golomb_rice_mode().golomb_rice(65536, 10).bytes(),
         "code remainder >> 1"},
        // RLGR3 after the same start (the pair 0, 80): pairs at the limits of the mapping.
        {"RLGR3 0 + 65535", EntropyAlgorithm::Rlgr3,
         golomb_rice_mode().put(0, 7).golomb_rice(65535, 10).put(0, 16).bytes(), "(val + 1) >> 1"},
        {"RLGR3 65535 + 0", EntropyAlgorithm::Rlgr3,
         golomb_rice_mode().put(0, 7).golomb_rice(65535, 10).put(65535, 16).bytes(), "(val + 1) >> 1"},
        {"RLGR3 65534 + 1", EntropyAlgorithm::Rlgr3,
         golomb_rice_mode().put(0, 7).golomb_rice(65535, 10).put(65534, 16).bytes(), nullptr},
        {"RLGR3 first above the sum", EntropyAlgorithm::Rlgr3,
         golomb_rice_mode().put(0, 7).golomb_rice(5, 10).put(7, 3).bytes(), "code remainder - val1"},
        {"RLGR3 small first above the sum", EntropyAlgorithm::Rlgr3,
         Bits().put(0b10000, 5).put(0b110, 3).put(0b11, 2).bytes(), "code remainder - val1"},
    };
    for (const auto& c : cases) {
        Coefficients out(4096);
        const auto r = rlgr_reference::decode(c.mode, c.code, out);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), rlgr::RlgrError{rlgr::RlgrError::InvalidIntegralConversion{c.error}}) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().debug_string();
        }
        // As they stand (read near the input end), and followed by zero bytes (read in the body
        // of a longer input), each also damaged.
        Bytes padded = c.code;
        padded.resize(padded.size() + 40, 0);
        ASSERT_TRUE(damaged_copies_agree(c.mode, c.code, 4096, c.what, 3));
        ASSERT_TRUE(damaged_copies_agree(c.mode, padded, 4096, std::string(c.what) + " padded", 4));
        for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
            ASSERT_TRUE(same_as_reference(c.mode, padded, size, c.what));
        }
    }
}

TEST(RlgrDifferential, PublishedCapture) {
    const Bytes& capture = rfx_published_capture();
    const Bytes y(capture.begin() + 0x53, capture.begin() + 0x53 + 0x126);
    const Bytes cb(capture.begin() + 0x179, capture.end());
    for (auto mode : MODES) {
        ASSERT_TRUE(damaged_copies_agree(mode, y, 4096, "capture Y", 1));
        ASSERT_TRUE(damaged_copies_agree(mode, cb, 4096, "capture Cb", 2));
    }
}

TEST(RlgrDifferential, FuzzSeeds) {
    const std::filesystem::path engine = std::filesystem::path(CORVANE_SOURCE_DIR) / "rdp-engine";
    const std::pair<const char*, const char*> folders[] = {
        {"marlrdp-graphics", "rlgr_decode"},
        {"marlrdp-graphics", "rlgr_roundtrip"},
        {"marlrdp-graphics", "progressive_decode"},
        {"marlrdp-session", "fast_path_processor"},
    };
    std::size_t seeds = 0;
    for (const auto& [module, target] : folders) {
        const auto dir = engine / module / "fuzz" / "corpus" / target;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const Bytes seed = read_file(entry.path());
            if (seed.empty()) continue;
            ++seeds;
            const std::string what = std::string(target) + "/" + entry.path().filename().string();
            for (auto mode : MODES) {
                ASSERT_TRUE(damaged_copies_agree(mode, seed, 4096, what, static_cast<std::uint32_t>(seeds)));
            }
            if (std::string(target) == "rlgr_decode" && seed.size() > 1) {
                // As the fuzz target reads it: the first byte picks the mode and the output length.
                const auto mode = (seed[0] & 1) ? EntropyAlgorithm::Rlgr1 : EntropyAlgorithm::Rlgr3;
                const std::size_t size = (seed[0] & 0x80) ? (seed[0] & 0x3F) : 4096;
                ASSERT_TRUE(same_as_reference(mode, std::span(seed).subspan(1), size, what));
            }
        }
    }
    EXPECT_GT(seeds, 0u);
}
