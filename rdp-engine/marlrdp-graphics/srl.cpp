#include "marlrdp-graphics/srl.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::srl {

namespace {

constexpr std::uint32_t KP_MAX = 80;
constexpr std::uint32_t KP_UP = 4;
constexpr std::uint32_t KP_DOWN = 6;

std::unexpected<SrlError> fail(SrlError::Variant v) { return std::unexpected(SrlError{v}); }

}  // namespace

std::string SrlError::to_string() const {
    struct V {
        std::string operator()(const MissingTerminator&) const {
            return "srl stream is missing its trailing zero byte";
        }
        std::string operator()(const Truncated&) const { return "srl stream is truncated"; }
        std::string operator()(const InvalidBitCount& e) const {
            return "invalid srl magnitude bit count " + std::to_string(e.bits);
        }
        std::string operator()(const MagnitudeOutOfRange& e) const {
            return "srl magnitude " + std::to_string(e.magnitude) + " exceeds maximum " + std::to_string(e.max);
        }
        std::string operator()(const ZeroRunTooLong&) const {
            return "srl zero run exceeds the component coefficient count";
        }
    };
    return std::visit(V{}, value);
}

std::string SrlError::debug_string() const {
    struct V {
        std::string operator()(const MissingTerminator&) const { return "MissingTerminator"; }
        std::string operator()(const Truncated&) const { return "Truncated"; }
        std::string operator()(const InvalidBitCount& e) const {
            return "InvalidBitCount(" + std::to_string(e.bits) + ")";
        }
        std::string operator()(const MagnitudeOutOfRange& e) const {
            return "MagnitudeOutOfRange { magnitude: " + std::to_string(e.magnitude) +
                   ", max: " + std::to_string(e.max) + " }";
        }
        std::string operator()(const ZeroRunTooLong&) const { return "ZeroRunTooLong"; }
    };
    return std::visit(V{}, value);
}

namespace {

// 64 bits from bit `pos` on, most significant first; eight bytes from the current one must exist.
// At least 57 of them are data.
inline std::uint64_t load_window(const std::uint8_t* data, std::size_t pos) {
    std::uint64_t w = 0;
    std::memcpy(&w, data + pos / 8, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w << (pos % 8);
}

// The same near the end of the data: every remaining bit, then zeros.
inline std::uint64_t tail_window(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    const std::size_t byte = pos / 8;
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < size ? data[byte + i] : 0u);
    return w << (pos % 8);
}

// What z zero bits of a run's unary part do from a given kp (always even, 0 .. 80, held here as
// kp / 2): the zeros they stand for, the k of the bits that follow, and kp / 2 once the run is done.
struct RunStep {
    std::uint16_t zeros;
    std::uint8_t k;
    std::uint8_t next_half;
};
constexpr std::size_t MAX_TABLED_BITS = 16;
constexpr auto RUN_STEPS = [] {
    std::array<std::array<RunStep, MAX_TABLED_BITS>, KP_MAX / 2 + 1> table{};
    for (std::uint32_t half = 0; half <= KP_MAX / 2; ++half) {
        std::uint32_t kp = 2 * half, zeros = 0;
        for (std::size_t z = 0; z < MAX_TABLED_BITS; ++z) {
            const std::uint32_t after = kp >= KP_DOWN ? kp - KP_DOWN : 0;
            table[half][z] = {static_cast<std::uint16_t>(zeros), static_cast<std::uint8_t>(kp >> 3),
                              static_cast<std::uint8_t>(after / 2)};
            zeros += 1u << (kp >> 3);
            kp = std::min(kp + KP_UP, KP_MAX);
        }
    }
    return table;
}();

// 64 for a zero word.
inline std::size_t leading_zeros(std::uint64_t w) { return static_cast<std::size_t>(std::countl_zero(w)); }

// Pairs of a run code and its value while both fit one window and the output, for value codes of
// at most 14 bits (a sign, 12 zeros, a closing one). `w` holds the bits from `pos` on, `valid` of
// them data: 40 cover a pair. True when the output is full. The state is held in locals (the zero
// fills could otherwise alias it) and stored back on the way out.
[[gnu::always_inline]] inline bool decode_pairs_inline(const std::uint8_t* data, std::size_t fast, std::size_t cap,
                                                       std::size_t& pos_ref, std::uint32_t& kp_ref,
                                                       std::int16_t*& dst_ref, std::int16_t* end) {
    std::size_t pos = pos_ref;
    std::uint32_t half = kp_ref / 2;
    std::int16_t* dst = dst_ref;
    auto leave = [&](bool full) {
        pos_ref = pos;
        kp_ref = 2 * half;
        dst_ref = dst;
        return full;
    };
    std::uint64_t w = 0;
    std::size_t valid = 0;
    for (;;) {
        if (valid < 40) {
            if (pos >= fast) return leave(false);
            w = load_window(data, pos);
            valid = 57;
        }
        const std::size_t z = leading_zeros(w);
        if (z >= MAX_TABLED_BITS) return leave(false);
        const RunStep step = RUN_STEPS[half][z];
        std::size_t run = step.zeros;
        // z + 1 + k run bits (at most 15 + 1 + 10), then at most 14 value bits.
        const unsigned k = step.k;
        std::size_t used = z + 1;
        run += static_cast<std::size_t>(((w << used) >> 1) >> (63 - k));
        used += k;
        const auto room = static_cast<std::size_t>(end - dst);
        if (run > MAX_ZERO_RUN || run >= room) return leave(false);
        const std::uint64_t v = w << used;
        const std::size_t zeros = std::min(leading_zeros(v << 1), cap);
        used += zeros + 1 + (zeros < cap ? 1 : 0);
        if (run <= 8 && room >= 9) {
            // Eight at once: what lies past the run is written again before the call returns.
            std::memset(dst, 0, 8 * sizeof(std::int16_t));
        } else {
            std::fill_n(dst, run, std::int16_t{0});
        }
        dst += run;
        const auto magnitude = static_cast<std::int32_t>(zeros + 1);
        *dst++ = static_cast<std::int16_t>((v >> 63) != 0 ? -magnitude : magnitude);
        pos += used;
        w <<= used;
        valid -= used;
        half = step.next_half;
        if (dst == end) return leave(true);
    }
}

bool decode_pairs(const std::uint8_t* data, std::size_t fast, std::size_t cap, std::size_t& pos, std::uint32_t& kp,
                  std::int16_t*& dst, std::int16_t* end) {
    return decode_pairs_inline(data, fast, cap, pos, kp, dst, end);
}

#if defined(__x86_64__)
// The same with single-instruction zero counts and shifts, where the processor has them.
[[gnu::target("lzcnt,bmi,bmi2")]] bool decode_pairs_bit_ops(const std::uint8_t* data, std::size_t fast, std::size_t cap,
                                                            std::size_t& pos, std::uint32_t& kp, std::int16_t*& dst,
                                                            std::int16_t* end) {
    return decode_pairs_inline(data, fast, cap, pos, kp, dst, end);
}
#endif

[[maybe_unused]] KernelSet g_kernels = KernelSet::Widest;

}  // namespace

void use_kernels(KernelSet kernels) { g_kernels = kernels; }

marlrdp_error::Result<void, SrlError> SrlDecoder::decode_into(std::span<std::int16_t> out, std::uint8_t bits) {
    const std::uint8_t* const data = data_.data();
    const std::size_t size = data_.size();
    const std::size_t total = size * 8;
    // Below this bit position a window can be loaded in one piece.
    const std::size_t fast = size >= 8 ? (size - 7) * 8 : 0;
    auto window = [&](std::size_t at) { return at < fast ? load_window(data, at) : tail_window(data, size, at); };
    const bool bits_valid = bits >= 1 && bits <= 15;
    // The zero bits of the largest magnitude, 2^bits - 1, which has no closing one bit.
    const std::size_t cap = bits_valid ? (std::size_t{1} << bits) - 2 : 0;
    const bool one_window = bits_valid && cap <= 12;

    // The state in locals while decoding, stored back on every way out.
    std::size_t pos = bit_pos_;
    std::size_t pending = pending_zeros_;
    std::uint32_t kp = kp_;
    bool value_follows = value_follows_;
    auto leave = [&](std::optional<SrlError::Variant> error) -> marlrdp_error::Result<void, SrlError> {
        bit_pos_ = pos;
        pending_zeros_ = pending;
        kp_ = kp;
        value_follows_ = value_follows;
        if (error) return fail(*error);
        return {};
    };
    std::int16_t* dst = out.data();
    std::int16_t* const end = dst + out.size();

    // A sign bit, then the magnitude less one as zero bits closed by a one bit. False when the data
    // ends first.
    auto read_value = [&]() -> bool {
        const std::size_t left = total - pos;
        if (left == 0) return false;
        const std::uint64_t w = window(pos);
        std::size_t zeros = 0;
        if (cap <= 55) {
            // Sign and zeros lie in one window: 56 or more bits follow the sign, or all that remain.
            zeros = leading_zeros(w << 1);
            if (zeros >= cap) {
                if (cap >= left) return false;
                zeros = cap;
                pos += 1 + cap;
            } else {
                pos += zeros + 2;  // a one bit seen is inside the data
            }
        } else {
            ++pos;
            for (;;) {
                const std::size_t want = cap - zeros;
                if (want == 0) break;
                const std::size_t limit = std::min<std::size_t>(want, 56);
                const std::size_t z = std::min({leading_zeros(window(pos)), limit, total - pos});
                pos += z;
                zeros += z;
                if (zeros == cap) break;
                if (z < limit) {
                    if (pos >= total) return false;
                    ++pos;  // the closing one bit
                    break;
                }
            }
        }
        const auto magnitude = static_cast<std::int32_t>(zeros + 1);
        *dst++ = static_cast<std::int16_t>((w >> 63) != 0 ? -magnitude : magnitude);
        return true;
    };

    // A run: zero bits that each add 2^k and raise kp, a one bit, then k bits more.
    auto read_run = [&](std::size_t& run) -> std::optional<SrlError::Variant> {
        std::uint64_t w = 0;
        std::size_t used = 0;  // bits of `w` taken
        for (;;) {
            w = window(pos);
            const std::size_t left = total - pos;
            const std::size_t z = std::min({leading_zeros(w), std::size_t{56}, left});
            for (std::size_t i = 0; i < z; ++i) {
                run += std::size_t{1} << (kp >> 3);
                kp = std::min(kp + KP_UP, KP_MAX);
            }
            if (run > MAX_ZERO_RUN) return SrlError::ZeroRunTooLong{};
            pos += z;
            if (z == 56) continue;
            if (z == left) return SrlError::Truncated{};
            ++pos;
            used = z + 1;
            break;
        }
        const unsigned k = kp >> 3;
        if (pos + k > total) return SrlError::Truncated{};
        if (k > 0) {
            // The window holds at least 57 bits past its start, or all that remain.
            const std::uint64_t tail = used + k <= 57 ? (w << used) >> (64 - k) : window(pos) >> (64 - k);
            run += static_cast<std::size_t>(tail);
            pos += k;
        }
        kp = kp >= KP_DOWN ? kp - KP_DOWN : 0;
        if (run > MAX_ZERO_RUN) return SrlError::ZeroRunTooLong{};
        return std::nullopt;
    };

    for (;;) {
        if (pending == 0 && !value_follows && one_window) {
            // The common case: a run code and its value, with room for both. Otherwise the steps one
            // at a time below, from the same place.
#if defined(__x86_64__)
            const bool done = g_kernels == KernelSet::Widest && simd::has_bmi2_lzcnt()
                                  ? decode_pairs_bit_ops(data, fast, cap, pos, kp, dst, end)
                                  : decode_pairs(data, fast, cap, pos, kp, dst, end);
#else
            const bool done = decode_pairs(data, fast, cap, pos, kp, dst, end);
#endif
            if (done) break;
        }
        if (pending > 0) {
            const auto room = static_cast<std::size_t>(end - dst);
            const auto n = std::min(pending, room);
            if (n <= 8 && room >= 8) {
                // Eight at once: what lies past the run is written again before this call returns.
                std::memset(dst, 0, 8 * sizeof(std::int16_t));
            } else {
                std::fill_n(dst, n, std::int16_t{0});
            }
            dst += n;
            pending -= n;
        }
        if (dst == end) break;
        if (value_follows) {
            if (!bits_valid) return leave(SrlError::InvalidBitCount{bits});
            if (!read_value()) return leave(SrlError::Truncated{});
            value_follows = false;
            continue;  // the next run may take the one-window way again
        }
        std::size_t run = 0;
        if (auto error = read_run(run)) return leave(*error);
        pending = run;
        value_follows = true;
    }
    return leave(std::nullopt);
}

marlrdp_error::Result<std::vector<std::int16_t>, SrlError> SrlDecoder::decode(std::size_t count, std::uint8_t bits) {
    std::vector<std::int16_t> out(count);
    if (auto r = decode_into(out, bits); !r) return std::unexpected(r.error());
    return out;
}

marlrdp_error::Result<std::vector<std::int16_t>, SrlError> decode_srl(std::span<const std::uint8_t> data,
                                                                      std::size_t count, std::uint8_t bits) {
    if (data.empty() || data.back() != 0) return fail(SrlError::MissingTerminator{});
    SrlDecoder decoder(data.first(data.size() - 1));
    return decoder.decode(count, bits);
}

void SrlEncoder::put_bit(bool bit) {
    if (bit) partial_ = static_cast<std::uint8_t>(partial_ | (0x80u >> partial_bits_));
    if (++partial_bits_ == 8) {
        out_.push_back(partial_);
        partial_ = 0;
        partial_bits_ = 0;
    }
}

void SrlEncoder::put_bits(unsigned n, std::uint32_t value) {
    for (unsigned i = n; i-- > 0;) put_bit(((value >> i) & 1u) != 0);
}

void SrlEncoder::encode_zero_run(std::size_t zeros) {
    auto k = kp_ >> 3;
    while (zeros >= (std::size_t{1} << k)) {
        put_bit(false);
        zeros -= std::size_t{1} << k;
        kp_ = std::min(kp_ + KP_UP, KP_MAX);
        k = kp_ >> 3;
    }
    put_bit(true);
    put_bits(k, static_cast<std::uint32_t>(zeros));
    kp_ = kp_ >= KP_DOWN ? kp_ - KP_DOWN : 0;
}

marlrdp_error::Result<void, SrlError> SrlEncoder::encode(std::span<const std::int16_t> values, std::uint8_t bits) {
    if (bits < 1 || bits > 15) return fail(SrlError::InvalidBitCount{bits});
    const std::uint32_t max = (1u << bits) - 1;
    for (const auto v : values) {
        if (v == 0) {
            if (run_ >= MAX_ZERO_RUN) return fail(SrlError::ZeroRunTooLong{});
            ++run_;
            continue;
        }
        const std::uint32_t magnitude =
            v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(v)) : static_cast<std::uint32_t>(v);
        if (magnitude > max) {
            return fail(
                SrlError::MagnitudeOutOfRange{static_cast<std::uint16_t>(magnitude), static_cast<std::uint16_t>(max)});
        }
        encode_zero_run(run_);
        run_ = 0;
        put_bit(v < 0);
        for (std::uint32_t i = 1; i < magnitude; ++i) put_bit(false);
        if (magnitude != max) put_bit(true);
    }
    return {};
}

std::vector<std::uint8_t> SrlEncoder::finish() {
    if (run_ > 0) {
        encode_zero_run(run_);
        run_ = 0;
    }
    if (partial_bits_ > 0) {
        out_.push_back(partial_);
        partial_ = 0;
        partial_bits_ = 0;
    }
    out_.push_back(0);
    return std::move(out_);
}

marlrdp_error::Result<std::vector<std::uint8_t>, SrlError> encode_srl(std::span<const std::int16_t> values,
                                                                      std::uint8_t bits) {
    SrlEncoder encoder;
    if (auto r = encoder.encode(values, bits); !r) return std::unexpected(r.error());
    return encoder.finish();
}

}  // namespace marlrdp_graphics::srl
