// The RLGR decoder as it stood before the table-driven one: one symbol at a time over a windowed
// bit reader. Kept as the reference the faster decoder is compared with, output and error alike.
#include "rlgr_reference.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace marlrdp_graphics::rlgr_reference {

using rlgr::RlgrError;

namespace {

constexpr std::uint32_t KP_MAX = 80;
constexpr std::uint32_t LS_GR = 3;  // scale shift of kp and krp
constexpr std::uint32_t UP_GR = 4;  // kp increase per complete run block
constexpr std::uint32_t DN_GR = 6;  // kp decrease after a non-zero run-length value
constexpr std::uint32_t UQ_GR = 3;  // RLGR1 Golomb-Rice mode: kp increase after a zero
constexpr std::uint32_t DQ_GR = 3;  // RLGR1 Golomb-Rice mode: kp decrease after a non-zero

std::uint32_t up(std::uint32_t v, std::uint64_t by) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v + by, KP_MAX));
}
std::uint32_t down(std::uint32_t v, std::uint32_t by) { return v > by ? v - by : 0; }

// Most-significant-bit-first reader over the tile bytes, with a 64-bit window whose top bits
// are the next unread ones. Refills keep at least 57 bits in the window while input lasts; bits
// below the valid ones are either zero or the true bits that follow.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) { refill(); }

    std::size_t remaining() const { return avail_ + (size_ - next_) * 8; }

    // Consumes the zero bits before the next one bit (all remaining bits if none); gives their count.
    std::size_t count_zeros() { return count_run(false); }
    // Consumes the one bits before the next zero bit (all remaining bits if none); gives their count.
    std::size_t count_ones() { return count_run(true); }

    // Skips n bits that the window holds.
    void skip(unsigned n) { consume(n); }

    // n (0..32) bits as a big-endian number; the caller checked that they remain.
    std::uint32_t read(unsigned n) {
        if (n == 0) return 0;
        refill();
        const auto v = static_cast<std::uint32_t>(window_ >> (64 - n));
        consume(n);
        return v;
    }

    // The window after a refill: its top `avail()` bits are input bits.
    std::uint64_t window() {
        refill();
        return window_;
    }
    unsigned avail() const { return avail_; }

private:
    void consume(unsigned n) {
        window_ = n >= 64 ? 0 : window_ << n;
        avail_ -= n;
    }

    void refill() {
        if (avail_ > 56) return;
        if (next_ + 8 <= size_) {
            std::uint64_t v;
            std::memcpy(&v, data_ + next_, 8);
            if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
            window_ |= v >> avail_;
            const unsigned take = (63 - avail_) >> 3;
            next_ += take;
            avail_ += take * 8;
            return;
        }
        while (avail_ <= 56 && next_ < size_) {
            window_ |= std::uint64_t{data_[next_++]} << (56 - avail_);
            avail_ += 8;
        }
    }

    std::size_t count_run(bool ones) {
        std::size_t n = 0;
        for (;;) {
            refill();
            if (avail_ == 0) return n;
            std::uint64_t w = ones ? ~window_ : window_;
            if (avail_ < 64) w &= ~(~std::uint64_t{0} >> avail_);
            const unsigned z = static_cast<unsigned>(std::countl_zero(w));
            if (z < avail_) {
                consume(z);
                return n + z;
            }
            n += avail_;
            consume(avail_);
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint64_t window_ = 0;
    unsigned avail_ = 0;
};

struct Params {
    std::uint32_t k = 1;
    std::uint32_t kp = 8;
    std::uint32_t kr = 1;
    std::uint32_t krp = 8;
};

[[gnu::always_inline]] inline void update_krp(Params& p, std::uint64_t n) {
    // n = 0: krp - 2 (not below 0); n = 1: unchanged; n > 1: krp + n (not above 80). Branch-free:
    // the choice follows the data and is not predictable.
    const std::int64_t delta =
        n > 1 ? static_cast<std::int64_t>(std::min<std::uint64_t>(n, KP_MAX)) : (n == 0 ? -2 : 0);
    p.krp = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{p.krp} + delta, 0, KP_MAX));
    p.kr = p.krp >> LS_GR;
}

// A Golomb-Rice code; false when the input ends inside it.
[[gnu::always_inline]] inline bool read_gr(BitReader& in, Params& p, std::uint32_t& code) {
    // Fast path: the whole code lies within the window.
    const std::uint64_t w = in.window();
    if (in.avail() >= 57) {
        const unsigned n = static_cast<unsigned>(std::countl_one(w));
        if (n + 1 + p.kr <= 56) {
            const std::uint32_t v = p.kr ? static_cast<std::uint32_t>((w << (n + 1)) >> (64 - p.kr)) : 0u;
            in.skip(n + 1 + p.kr);
            code = (n << p.kr) + v;
            update_krp(p, n);
            return true;
        }
    }
    const std::size_t n = in.count_ones();
    if (in.remaining() == 0) return false;
    in.skip(1);
    if (in.remaining() < p.kr) return false;
    const std::uint32_t v = in.read(p.kr);
    code = static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) << p.kr) + v);
    update_krp(p, n);
    return true;
}

// even: v >> 1; odd: -((v + 1) >> 1). False for a magnitude above 32767.
[[gnu::always_inline]] inline bool map_value(std::uint32_t v, std::int16_t& out) {
    const std::uint64_t m = (std::uint64_t{v} + (v & 1u)) >> 1;
    if (m > 32767) return false;
    out = static_cast<std::int16_t>((v & 1u) ? -static_cast<std::int32_t>(m) : static_cast<std::int32_t>(m));
    return true;
}

RlgrError conversion_error(std::string_view name) { return RlgrError{RlgrError::InvalidIntegralConversion{name}}; }

// The name of the quantity that failed a mapping: "{even}" for an even value, "{odd}" for an odd one.
RlgrError mapping_error(std::uint32_t v, std::string_view even, std::string_view odd) {
    return conversion_error((v & 1u) ? odd : even);
}

}  // namespace

marlrdp_error::Result<void, RlgrError> decode(rlgr::EntropyAlgorithm mode, std::span<const std::uint8_t> tile,
                                              std::span<std::int16_t> output) {
    if (tile.empty()) return std::unexpected(RlgrError{RlgrError::EmptyTile{}});

    const bool rlgr1 = mode == rlgr::EntropyAlgorithm::Rlgr1;
    BitReader in(tile);
    Params p;
    std::int16_t* out = output.data();
    std::size_t left = output.size();

    auto finish = [&]() -> marlrdp_error::Result<void, RlgrError> {
        if (left) std::memset(out, 0, left * sizeof(std::int16_t));
        return {};
    };
    auto put = [&](std::int16_t v) {
        *out++ = v;
        --left;
    };

    while (left) {
        if (p.k != 0) {
            // Run-length mode.
            std::uint64_t run = 0;
            bool negative = false;
            const std::uint64_t w = in.window();
            const unsigned lead = static_cast<unsigned>(std::countl_zero(w));
            if (in.avail() >= 57 && lead <= 16) {
                // Fast path: zeros, the one bit, the run remainder and the sign all lie in the window.
                std::uint32_t kp = p.kp, k = p.k;
                for (unsigned z = 0; z < lead; ++z) {
                    run += std::uint64_t{1} << k;
                    kp = up(kp, UP_GR);
                    k = kp >> LS_GR;
                }
                const unsigned used = lead + 1 + k;  // k is 1..10 here
                run += (w << (lead + 1)) >> (64 - k);
                negative = ((w >> (63 - used)) & 1u) != 0;
                in.skip(used + 1);
                p.kp = kp;
                p.k = k;
            } else {
                std::size_t zeros = in.count_zeros();
                if (in.remaining() == 0) return finish();
                while (zeros && p.kp < KP_MAX) {
                    run += std::uint64_t{1} << p.k;
                    p.kp = up(p.kp, UP_GR);
                    p.k = p.kp >> LS_GR;
                    --zeros;
                }
                run += static_cast<std::uint64_t>(zeros) << p.k;  // k stays at its cap
                in.skip(1);
                if (in.remaining() < p.k) return finish();
                run += in.read(p.k);
                if (in.remaining() < 1) return finish();
                negative = in.read(1) != 0;
            }
            std::uint32_t code = 0;
            if (!read_gr(in, p, code)) return finish();
            p.kp = down(p.kp, DN_GR);
            const std::uint64_t magnitude = std::uint64_t{code} + 1;
            if (magnitude > 32767) {
                return std::unexpected(conversion_error("code remainder + 1"));
            }
            const std::size_t zeros_out = run < left ? static_cast<std::size_t>(run) : left;
            if (zeros_out <= 8) {
                for (std::size_t z = 0; z < zeros_out; ++z) out[z] = 0;
            } else {
                std::memset(out, 0, zeros_out * sizeof(std::int16_t));
            }
            out += zeros_out;
            left -= zeros_out;
            if (left == 0) return {};
            put(static_cast<std::int16_t>(negative ? -static_cast<std::int32_t>(magnitude)
                                                   : static_cast<std::int32_t>(magnitude)));
            p.k = p.kp >> LS_GR;
        } else {
            // Golomb-Rice mode.
            std::uint32_t code = 0;
            if (!read_gr(in, p, code)) return finish();
            if (rlgr1) {
                std::int16_t v = 0;
                if (code == 0) {
                    p.kp = up(p.kp, UQ_GR);
                } else {
                    p.kp = down(p.kp, DQ_GR);
                    if (!map_value(code, v)) {
                        return std::unexpected(mapping_error(code, "code remainder >> 1", "(code remainder + 1) >> 1"));
                    }
                }
                put(v);
                p.k = p.kp >> LS_GR;
            } else {
                const unsigned nidx = code == 0 ? 0u : 32u - static_cast<unsigned>(std::countl_zero(code));
                if (in.remaining() < nidx) return finish();
                const std::uint32_t val1 = in.read(nidx);
                if (val1 > code) {
                    // The pair's first value cannot exceed the coded sum of both.
                    return std::unexpected(conversion_error("code remainder - val1"));
                }
                const std::uint32_t val2 = code - val1;
                if (val1 != 0 && val2 != 0) {
                    p.kp = down(p.kp, 2 * UQ_GR);
                } else if (val1 == 0 && val2 == 0) {
                    p.kp = up(p.kp, 2 * UQ_GR);
                }
                p.k = p.kp >> LS_GR;
                std::int16_t v1 = 0, v2 = 0;
                if (!map_value(val1, v1)) return std::unexpected(mapping_error(val1, "val >> 1", "(val + 1) >> 1"));
                put(v1);
                if (!map_value(val2, v2)) return std::unexpected(mapping_error(val2, "val >> 1", "(val + 1) >> 1"));
                if (left == 0) return {};
                put(v2);
            }
        }
        if (in.remaining() == 0) return finish();
    }
    return {};
}

}  // namespace marlrdp_graphics::rlgr_reference
