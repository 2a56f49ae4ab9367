#include "marlrdp-graphics/rlgr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "marlrdp-error/result.h"
#include "marlrdp-graphics/simd.h"

namespace marlrdp_graphics::rlgr {

namespace {

constexpr std::uint32_t KP_MAX = 80;
constexpr std::uint32_t LS_GR = 3;  // scale shift of kp and krp
constexpr std::uint32_t UP_GR = 4;  // kp increase per complete run block
constexpr std::uint32_t DN_GR = 6;  // kp decrease after a non-zero run-length value
constexpr std::uint32_t UQ_GR = 3;  // RLGR1 Golomb-Rice mode: kp increase after a zero
constexpr std::uint32_t DQ_GR = 3;  // RLGR1 Golomb-Rice mode: kp decrease after a non-zero

constexpr std::uint32_t up(std::uint32_t v, std::uint64_t by) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v + by, KP_MAX));
}
constexpr std::uint32_t down(std::uint32_t v, std::uint32_t by) { return v > by ? v - by : 0; }

RlgrError conversion_error(std::string_view name) { return RlgrError{RlgrError::InvalidIntegralConversion{name}}; }

// The name of the quantity that failed a mapping: "{even}" for an even value, "{odd}" for an odd one.
RlgrError mapping_error(std::uint32_t v, std::string_view even, std::string_view odd) {
    return conversion_error((v & 1u) ? odd : even);
}

// The decoder keeps the adaptive state as kp and krp (k = kp >> 3, kr = krp >> 3) and runs one
// loop per mode: Golomb-Rice steps while kp < 8, run-length steps while kp >= 8. A step refills
// the bit window once, takes its code from the window without reading bit by bit and updates
// the state through small tables. Whatever a fast step cannot take whole from the window (the
// end of the input, an overlong code, a value that fails its range check, the end of the output)
// goes to a careful step that reads bit by bit with every bound checked, then the fast loops
// resume. The coefficients go to a zeroed staging buffer, so a run of zeros costs no stores and
// an error leaves the caller's output past the values decoded so far untouched.

constexpr std::size_t STAGE = 4096;  // coefficients of one tile component
constexpr std::size_t STAGE_PAD = 8;
constexpr unsigned MAX_LEAD = 15;  // zero bits a fast run-length step takes

// The run that `lead` zero bits add for a given kp: each adds 1 << k, then kp rises by UP_GR.
constexpr auto RUN_TABLE = [] {
    std::array<std::uint16_t, (KP_MAX + 1) * (MAX_LEAD + 1)> t{};
    for (std::uint32_t kp = 0; kp <= KP_MAX; ++kp) {
        for (std::uint32_t lead = 0; lead <= MAX_LEAD; ++lead) {
            std::uint32_t run = 0, p = kp;
            for (std::uint32_t z = 0; z < lead; ++z) {
                run += 1u << (p >> LS_GR);
                p = up(p, UP_GR);
            }
            t[kp * (MAX_LEAD + 1) + lead] = static_cast<std::uint16_t>(run);
        }
    }
    return t;
}();

// krp after a Golomb-Rice code with a unary prefix of n (0..63) one bits, indexed and valued
// as krp << 6 | n: n = 0 lowers krp by 2, n = 1 keeps it, n > 1 raises it by n (within 0..80).
constexpr auto KRP_TABLE = [] {
    std::array<std::uint16_t, (KP_MAX + 1) << 6> t{};
    for (std::uint32_t krp = 0; krp <= KP_MAX; ++krp) {
        for (std::uint32_t n = 0; n < 64; ++n) {
            const std::uint32_t next = n == 0 ? down(krp, 2) : n == 1 ? krp : up(krp, n);
            t[krp << 6 | n] = static_cast<std::uint16_t>(next << 6);
        }
    }
    return t;
}();

// kp (0..7) after an RLGR1 Golomb-Rice value, indexed kp | (value != 0) << 3.
constexpr auto GR1_KP = [] {
    std::array<std::uint8_t, 16> t{};
    for (std::uint32_t kp = 0; kp < 8; ++kp) {
        t[kp] = static_cast<std::uint8_t>(up(kp, UQ_GR));
        t[kp | 8] = static_cast<std::uint8_t>(down(kp, DQ_GR));
    }
    return t;
}();

// kp (0..7) after an RLGR3 pair, indexed kp | (first != 0) << 3 | (second != 0) << 4.
constexpr auto GR3_KP = [] {
    std::array<std::uint8_t, 32> t{};
    for (std::uint32_t kp = 0; kp < 8; ++kp) {
        t[kp] = static_cast<std::uint8_t>(up(kp, 2 * UQ_GR));
        t[kp | 8] = static_cast<std::uint8_t>(kp);
        t[kp | 16] = static_cast<std::uint8_t>(kp);
        t[kp | 24] = static_cast<std::uint8_t>(down(kp, 2 * UQ_GR));
    }
    return t;
}();

[[gnu::always_inline]] inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
}

// Leading zero bits of a non-zero value.
[[gnu::always_inline]] inline unsigned clz(std::uint64_t x) { return static_cast<unsigned>(__builtin_clzll(x)); }

// The number of significant bits of v (0 for 0).
[[gnu::always_inline]] inline unsigned bit_length(std::uint64_t v) { return 63 - clz(v << 1 | 1); }

// unmap on both 16-bit halves (each below 65535) at once.
[[gnu::always_inline]] inline std::uint32_t unmap_pair(std::uint32_t v) {
    return ((v >> 1) & 0x7FFF7FFFu) ^ ((v & 0x00010001u) * 0xFFFFu);
}

// even: v >> 1; odd: -((v + 1) >> 1); v below 65535.
[[gnu::always_inline]] inline std::uint16_t unmap(std::uint32_t v) {
    return static_cast<std::uint16_t>((v >> 1) ^ (0u - (v & 1u)));
}

// The reader and state the fast loops carry. The window holds `cnt` (0..63) unread bits at its
// top, the bits below them are zero or the true bits that follow, and `p` is the byte after
// them: a refill loads eight bytes at `p`.
struct FastState {
    const std::uint8_t* p = nullptr;
    std::uint64_t bits = 0;
    unsigned cnt = 0;
    std::uint32_t kp = 8;
    std::uint32_t krs = 8 << 6;  // krp << 6
    std::int16_t* out = nullptr;
};

enum class FastExit { InputEnd, Careful, Done };

// Runs fast steps until one cannot be taken whole. Main: reads the tile itself while eight bytes
// remain at the refill point (`p_limit` is the last such point). Tail: reads the zero-padded copy
// of the tile's last bytes that `p` points into; `real_end` is the bit offset of the input end
// from the copy's start, and no step reads past it.
template <bool Rlgr1, bool Tail>
[[gnu::always_inline]] inline FastExit run_fast(FastState& s, const std::uint8_t* base, const std::uint8_t* p_limit,
                                                std::size_t real_end, std::int16_t* end) {
    const std::uint8_t* p = s.p;
    std::uint64_t bits = s.bits;
    unsigned cnt = s.cnt;
    std::uint32_t kp = s.kp;
    std::uint32_t krs = s.krs;
    std::int16_t* out = s.out;
    FastExit why;
// Refills the window and sets `lim`, the bits the step may use.
#define RLGR_REFILL()                                                         \
    bits |= load_be64(p) >> cnt;                                              \
    p += (63 - cnt) >> 3;                                                     \
    cnt |= 56;                                                                \
    std::size_t lim = cnt;                                                    \
    if constexpr (Tail) {                                                     \
        const std::size_t pos = static_cast<std::size_t>(p - base) * 8 - cnt; \
        lim = std::min<std::size_t>(cnt, real_end - pos);                     \
    }
#define RLGR_LEAVE(reason) \
    do {                   \
        why = reason;      \
        goto leave;        \
    } while (false)
    (void)base;
    (void)real_end;
    (void)p_limit;

    for (;;) {
        // Golomb-Rice mode.
        while (kp < 8) {
            if constexpr (!Tail) {
                if (p > p_limit) RLGR_LEAVE(FastExit::InputEnd);
            }
            RLGR_REFILL()
            const unsigned n = clz(~bits | 1);  // unary prefix
            const unsigned kr = krs >> 9;
            const std::uint64_t t = bits << n;  // the zero bit, then the kr-bit remainder
            const std::uint32_t code = (n << kr) + static_cast<std::uint32_t>(t >> (63 - kr));
            if constexpr (Rlgr1) {
                // A code that fits the window is below 2^16 - 1: its value is in range.
                const unsigned len = n + 1 + kr;
                if (len > lim) RLGR_LEAVE(FastExit::Careful);
                krs = KRP_TABLE[krs + n];
                kp = GR1_KP[kp | (code != 0) << 3];
                bits = t << (kr + 1);
                cnt -= len;
                *out++ = static_cast<std::int16_t>(unmap(code));
            } else {
                // The first value of the pair follows in as many bits as the sum has.
                const std::uint64_t t2 = t << (kr + 1);
                // The bit length of the code, from its parts: shorter to wait for than the sum.
                const std::uint32_t rem = static_cast<std::uint32_t>(t >> (63 - kr));
                const unsigned nidx = n ? kr + bit_length(n) : bit_length(rem);
                const std::uint32_t val1 = static_cast<std::uint32_t>((t2 >> 1) >> (63 - nidx));
                const unsigned len = n + 1 + kr + nidx;
                if ((len > lim) | (val1 > code)) RLGR_LEAVE(FastExit::Careful);
                const std::uint32_t val2 = code - val1;
                krs = KRP_TABLE[krs + n];
                kp = GR3_KP[kp | (val1 != 0) << 3 | (val2 != 0) << 4];
                bits = t2 << nidx;
                cnt -= len;
                const std::uint32_t pair = unmap_pair(val1 | val2 << 16);
                std::memcpy(out, &pair, 4);  // the staging pad takes a second value past the end
                out += 2;
            }
            if (out >= end) RLGR_LEAVE(FastExit::Done);
        }
        // Run-length mode: zero bits (each a run of 1 << k), a one bit, the k-bit rest of the
        // run, the sign, and the magnitude less one as a Golomb-Rice code.
        while (kp >= 8) {
            if constexpr (!Tail) {
                if (p > p_limit) RLGR_LEAVE(FastExit::InputEnd);
            }
            RLGR_REFILL()
            const unsigned lead_bits = clz(bits | 1);
            const unsigned lead = lead_bits & MAX_LEAD;
            const std::uint32_t kpz = std::min<std::uint32_t>(kp + UP_GR * lead, KP_MAX);
            const unsigned k = kpz >> LS_GR;  // 1..10
            const std::uint64_t t = bits << lead << 1;
            const std::uint64_t rest = t >> (64 - k);
            const std::uint32_t negative = static_cast<std::uint32_t>(t >> (63 - k)) & 1u;
            const std::uint64_t t2 = t << (k + 1);
            const unsigned n = clz(~t2 | 1);
            const unsigned kr = krs >> 9;
            const std::uint64_t t3 = t2 << n;
            const std::uint32_t code = (n << kr) + static_cast<std::uint32_t>(t3 >> (63 - kr));
            const unsigned len = lead + k + n + kr + 3;
            const std::size_t run = RUN_TABLE[kp * (MAX_LEAD + 1) + lead] + rest;
            const std::size_t left = static_cast<std::size_t>(end - out);
            if ((lead_bits > MAX_LEAD) | (len > lim) | (code >= 32767) | (run >= left)) {
                RLGR_LEAVE(FastExit::Careful);
            }
            krs = KRP_TABLE[krs + n];
            kp = kpz - DN_GR;  // kpz >= 8
            bits = t3 << (kr + 1);
            cnt -= len;
            out += run;  // the zeros are in place
            const std::uint32_t magnitude = code + 1;
            *out++ = static_cast<std::int16_t>((magnitude ^ (0u - negative)) + negative);
            if (out >= end) RLGR_LEAVE(FastExit::Done);
        }
    }
leave:
    s = FastState{p, bits, cnt, kp, krs, out};
    return why;
#undef RLGR_REFILL
#undef RLGR_LEAVE
}

// The fast loops compiled for the baseline instruction set and, on x86-64, once more with BMI2
// and LZCNT (variable shifts in any register, a one-instruction leading-zero count): the same
// code, chosen at run time.
template <bool Rlgr1, bool Tail>
[[gnu::noinline]] FastExit run_fast_portable(FastState& s, const std::uint8_t* base, const std::uint8_t* p_limit,
                                             std::size_t real_end, std::int16_t* end) {
    return run_fast<Rlgr1, Tail>(s, base, p_limit, real_end, end);
}

#if defined(__x86_64__)
template <bool Rlgr1, bool Tail>
[[gnu::noinline, gnu::target("bmi,bmi2,lzcnt")]] FastExit run_fast_bmi2(FastState& s, const std::uint8_t* base,
                                                                        const std::uint8_t* p_limit,
                                                                        std::size_t real_end, std::int16_t* end) {
    return run_fast<Rlgr1, Tail>(s, base, p_limit, real_end, end);
}

#endif

template <bool Rlgr1, bool Tail>
FastExit run_fast_dispatch(FastState& s, const std::uint8_t* base, const std::uint8_t* p_limit, std::size_t real_end,
                           std::int16_t* end) {
#if defined(__x86_64__)
    if (simd::bit_manipulation()) {
        return run_fast_bmi2<Rlgr1, Tail>(s, base, p_limit, real_end, end);
    }
#endif
    return run_fast_portable<Rlgr1, Tail>(s, base, p_limit, real_end, end);
}

// Bit-by-bit reading at an absolute bit position, every read checked against the input end.
struct CarefulReader {
    std::span<const std::uint8_t> in;
    std::size_t pos;  // in bits

    std::size_t remaining() const { return in.size() * 8 - pos; }
    std::uint32_t bit_at(std::size_t at) const { return (in[at >> 3] >> (7 - (at & 7))) & 1u; }

    // Consumes the run of `one` bits at the position (up to the input end); gives its length.
    std::size_t count_run(std::uint32_t one) {
        const std::size_t total = in.size() * 8;
        const std::uint8_t whole = one ? 0xFF : 0x00;
        const std::size_t start = pos;
        while (pos < total) {
            if ((pos & 7) == 0 && in[pos >> 3] == whole) {
                pos += 8;
            } else if (bit_at(pos) == one) {
                ++pos;
            } else {
                break;
            }
        }
        return pos - start;
    }

    // n (0..32) bits as a big-endian number; the caller checked that they remain.
    std::uint32_t read(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | bit_at(pos++);
        return v;
    }
};

enum class CarefulStep { Next, End, Error };

// One step of either mode with every bound checked: the step a fast loop could not take.
// Zeros of a run are stored only when `zero_fill` (without a zeroed staging buffer). End: the
// input ended inside the step, or the output is full; the rest of the output is zero.
CarefulStep careful_step(bool rlgr1, CarefulReader& in, std::uint32_t& kp, std::uint32_t& krp, std::int16_t*& out,
                         std::int16_t* end, bool zero_fill, RlgrError& error) {
    auto read_gr = [&](std::uint32_t& code) {
        const std::size_t n = in.count_run(1);
        if (in.remaining() == 0) return false;
        in.pos += 1;
        const std::uint32_t kr = krp >> LS_GR;
        if (in.remaining() < kr) return false;
        const std::uint32_t v = in.read(kr);
        code = static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) << kr) + v);
        krp = n == 0 ? down(krp, 2) : n == 1 ? krp : up(krp, std::min<std::uint64_t>(n, KP_MAX));
        return true;
    };
    auto value = [&](std::uint32_t v, std::string_view even, std::string_view odd) {
        if (v >= 65535) {
            error = mapping_error(v, even, odd);
            return false;
        }
        *out++ = static_cast<std::int16_t>(unmap(v));
        return true;
    };

    if (kp >= 8) {
        std::size_t zeros = in.count_run(0);
        if (in.remaining() == 0) return CarefulStep::End;
        std::uint64_t run = 0;
        while (zeros && kp < KP_MAX) {
            run += std::uint64_t{1} << (kp >> LS_GR);
            kp = up(kp, UP_GR);
            --zeros;
        }
        run += static_cast<std::uint64_t>(zeros) << (kp >> LS_GR);  // k stays at its cap
        in.pos += 1;
        const std::uint32_t k = kp >> LS_GR;
        if (in.remaining() < k) return CarefulStep::End;
        run += in.read(k);
        if (in.remaining() < 1) return CarefulStep::End;
        const bool negative = in.read(1) != 0;
        std::uint32_t code = 0;
        if (!read_gr(code)) return CarefulStep::End;
        kp = down(kp, DN_GR);
        const std::uint64_t magnitude = std::uint64_t{code} + 1;
        if (magnitude > 32767) {
            error = conversion_error("code remainder + 1");
            return CarefulStep::Error;
        }
        const std::size_t left = static_cast<std::size_t>(end - out);
        const std::size_t zeros_out = run < left ? static_cast<std::size_t>(run) : left;
        if (zero_fill) std::fill_n(out, zeros_out, std::int16_t{0});
        out += zeros_out;
        if (out == end) return CarefulStep::End;
        *out++ = static_cast<std::int16_t>(negative ? -static_cast<std::int32_t>(magnitude)
                                                    : static_cast<std::int32_t>(magnitude));
        return CarefulStep::Next;
    }

    std::uint32_t code = 0;
    if (!read_gr(code)) return CarefulStep::End;
    if (rlgr1) {
        kp = code == 0 ? up(kp, UQ_GR) : down(kp, DQ_GR);
        return value(code, "code remainder >> 1", "(code remainder + 1) >> 1") ? CarefulStep::Next : CarefulStep::Error;
    }
    const unsigned nidx = code == 0 ? 0u : 32u - static_cast<unsigned>(std::countl_zero(code));
    if (in.remaining() < nidx) return CarefulStep::End;
    const std::uint32_t val1 = in.read(nidx);
    if (val1 > code) {
        // The pair's first value cannot exceed the coded sum of both.
        error = conversion_error("code remainder - val1");
        return CarefulStep::Error;
    }
    const std::uint32_t val2 = code - val1;
    if (val1 != 0 && val2 != 0) {
        kp = down(kp, 2 * UQ_GR);
    } else if (val1 == 0 && val2 == 0) {
        kp = up(kp, 2 * UQ_GR);
    }
    if (!value(val1, "val >> 1", "(val + 1) >> 1")) return CarefulStep::Error;
    if (val2 >= 65535) {
        error = mapping_error(val2, "val >> 1", "(val + 1) >> 1");
        return CarefulStep::Error;
    }
    if (out == end) return CarefulStep::End;
    value(val2, "", "");
    return CarefulStep::Next;
}

// Careful steps only, straight into the output: for outputs larger than the staging buffer.
marlrdp_error::Result<void, RlgrError> decode_careful(bool rlgr1, std::span<const std::uint8_t> tile,
                                                      std::span<std::int16_t> output) {
    CarefulReader in{tile, 0};
    std::uint32_t kp = 8, krp = 8;
    std::int16_t* out = output.data();
    std::int16_t* const end = out + output.size();
    RlgrError error;
    for (;;) {
        switch (careful_step(rlgr1, in, kp, krp, out, end, true, error)) {
            case CarefulStep::Next:
                if (out == end) return {};
                break;
            case CarefulStep::End:
                std::fill(out, end, std::int16_t{0});
                return {};
            case CarefulStep::Error:
                return std::unexpected(error);
        }
    }
}

template <bool Rlgr1>
marlrdp_error::Result<void, RlgrError> decode_staged(std::span<const std::uint8_t> tile,
                                                     std::span<std::int16_t> output) {
    alignas(64) std::int16_t stage[STAGE + STAGE_PAD];
    std::memset(stage, 0, (output.size() + STAGE_PAD) * sizeof(std::int16_t));
    std::int16_t* const end = stage + output.size();

    // The last bytes of the tile, zero-padded so that refills near the end stay in bounds.
    const std::size_t size = tile.size();
    const std::size_t tail_off = size > 16 ? size - 16 : 0;
    alignas(8) std::uint8_t tail[40] = {};
    std::memcpy(tail, tile.data() + tail_off, size - tail_off);
    const std::size_t tail_bits = (size - tail_off) * 8;

    FastState s;
    s.out = stage;
    std::size_t pos = 0;
    RlgrError error;
    for (;;) {
        // Seat the window at `pos` (claiming 56 - pos % 8 bits of the eight loaded), in the tile
        // while a refill after this one stays inside it, else in the padded copy.
        const bool in_tail = pos / 8 + 16 > size;
        const std::uint8_t* base = in_tail ? tail : tile.data();
        const std::size_t rel = in_tail ? pos - tail_off * 8 : pos;
        const unsigned skip = static_cast<unsigned>(rel & 7);
        s.bits = load_be64(base + rel / 8) << skip;
        s.cnt = 56 - skip;
        s.p = base + rel / 8 + 7;
        const FastExit why = in_tail ? run_fast_dispatch<Rlgr1, true>(s, tail, nullptr, tail_bits, end)
                                     : run_fast_dispatch<Rlgr1, false>(s, tile.data(), tile.data() + size - 8, 0, end);
        if (why == FastExit::Done) break;
        pos = static_cast<std::size_t>(s.p - base) * 8 - s.cnt + (in_tail ? tail_off * 8 : 0);
        if (why == FastExit::InputEnd) continue;

        CarefulReader in{tile, pos};
        std::uint32_t krp = s.krs >> 6;
        const CarefulStep step = careful_step(Rlgr1, in, s.kp, krp, s.out, end, false, error);
        if (step == CarefulStep::Error) {
            std::memcpy(output.data(), stage, static_cast<std::size_t>(s.out - stage) * sizeof(std::int16_t));
            return std::unexpected(error);
        }
        if (step == CarefulStep::End || s.out >= end) break;
        s.krs = krp << 6;
        pos = in.pos;
    }
    std::memcpy(output.data(), stage, output.size() * sizeof(std::int16_t));
    return {};
}

}  // namespace

std::string RlgrError::to_string() const {
    struct V {
        std::string operator()(const Io&) const { return "IO error"; }
        std::string operator()(const Yuv&) const { return "YUV error"; }
        std::string operator()(const EmptyTile&) const { return "the input tile is empty"; }
        std::string operator()(const InvalidIntegralConversion& e) const {
            return "invalid `" + std::string(e.name) + "`: out of range integral type conversion";
        }
        std::string operator()(const OutputTooSmall& e) const {
            return "encoded tile needs " + std::to_string(e.needed) + " bytes, output buffer is " +
                   std::to_string(e.available);
        }
    };
    return std::visit(V{}, value);
}

std::string RlgrError::debug_string() const {
    struct V {
        std::string operator()(const Io& e) const { return "Io(" + e.error.message + ")"; }
        std::string operator()(const Yuv& e) const { return "Yuv(" + e.error.message + ")"; }
        std::string operator()(const EmptyTile&) const { return "EmptyTile"; }
        std::string operator()(const InvalidIntegralConversion& e) const {
            return "InvalidIntegralConversion(\"" + std::string(e.name) + "\")";
        }
        std::string operator()(const OutputTooSmall& e) const {
            return "OutputTooSmall { needed: " + std::to_string(e.needed) + ", available: " + std::to_string(e.available) +
                   " }";
        }
    };
    return std::visit(V{}, value);
}

std::string RlgrError::source_text() const {
    if (const auto* io = get_if<Io>()) return io->error.message;
    if (const auto* yuv = get_if<Yuv>()) return yuv->error.message;
    return {};
}

marlrdp_error::Result<void, RlgrError> decode(EntropyAlgorithm mode, std::span<const std::uint8_t> tile,
                                              std::span<std::int16_t> output) {
    if (tile.empty()) return std::unexpected(RlgrError{RlgrError::EmptyTile{}});
    if (output.empty()) return {};
    const bool rlgr1 = mode == EntropyAlgorithm::Rlgr1;
    if (output.size() > STAGE) return decode_careful(rlgr1, tile, output);
    return rlgr1 ? decode_staged<true>(tile, output) : decode_staged<false>(tile, output);
}

bool BitStream::reserve(std::size_t count, std::size_t& at) {
    at = position_;
    const std::size_t capacity = bytes_.size() * 8;
    const std::size_t next = position_ > SIZE_MAX - count ? SIZE_MAX : position_ + count;
    position_ = next;
    if (next > capacity) {
        overflow_ = true;
        return false;
    }
    return true;
}

void BitStream::output_bit(std::size_t count, bool bit) {
    std::size_t at = 0;
    if (count == 0 || !reserve(count, at)) return;
    std::size_t end = at + count;
    // Partial leading byte, whole bytes, partial trailing byte.
    while (at < end && at % 8) put(at++, bit);
    const std::size_t whole = (end - at) / 8;
    if (whole) {
        std::memset(bytes_.data() + at / 8, bit ? 0xFF : 0x00, whole);
        at += whole * 8;
    }
    while (at < end) put(at++, bit);
}

void BitStream::output_bits(unsigned n, std::uint32_t value) {
    std::size_t at = 0;
    if (n == 0 || n > 32 || !reserve(n, at)) return;
    for (unsigned i = n; i-- > 0;) put(at++, ((value >> i) & 1u) != 0);
}

std::uint32_t load_be_u32(std::span<const std::uint8_t> bytes, std::size_t first_bit, unsigned count) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count && i < 32; ++i) {
        const std::size_t at = first_bit + i;
        const std::uint32_t bit = at / 8 < bytes.size() ? (bytes[at / 8] >> (7 - at % 8)) & 1u : 0u;
        v = (v << 1) | bit;
    }
    return v;
}

namespace {

void write_gr(BitStream& bs, std::uint32_t& krp, std::uint32_t u) {
    const std::uint32_t kr = krp >> LS_GR;
    const std::uint32_t n = u >> kr;
    bs.output_bit(n, true);
    bs.output_bit(1, false);
    if (kr > 0) bs.output_bits(kr, u & ((1u << kr) - 1));
    if (n == 0) {
        krp = down(krp, 2);
    } else if (n > 1) {
        krp = up(krp, n);
    }
}

unsigned significant_bits(std::uint32_t v) { return v == 0 ? 0u : 32u - static_cast<unsigned>(std::countl_zero(v)); }

std::uint32_t two_ms(std::int16_t v) {
    const std::int32_t x = v;
    return x >= 0 ? static_cast<std::uint32_t>(2 * x) : static_cast<std::uint32_t>(-2 * x - 1);
}

}  // namespace

marlrdp_error::Result<std::size_t, RlgrError> encode(EntropyAlgorithm mode, std::span<const std::int16_t> input,
                                                     std::span<std::uint8_t> tile) {
    if (input.empty()) return std::unexpected(RlgrError{RlgrError::EmptyTile{}});
    const bool rlgr1 = mode == EntropyAlgorithm::Rlgr1;
    BitStream bs(tile);
    std::uint32_t k = 1, kp = 8, krp = 8;
    std::size_t i = 0;
    const std::size_t n = input.size();

    while (i < n) {
        if (k != 0) {
            std::int32_t t = input[i++];
            std::size_t run = 0;
            bool ended = false;
            if (t == 0) {
                run = 1;
                while (i < n && input[i] == 0) {
                    ++run;
                    ++i;
                }
                if (i < n) {
                    t = input[i++];
                } else {
                    ended = true;
                }
            }
            while (run >= (std::size_t{1} << k)) {
                bs.output_bit(1, false);
                run -= std::size_t{1} << k;
                kp = up(kp, UP_GR);
                k = kp >> LS_GR;
            }
            bs.output_bit(1, true);
            bs.output_bits(k, static_cast<std::uint32_t>(run));
            if (ended) break;
            bs.output_bit(1, t < 0);
            const std::uint32_t magnitude = static_cast<std::uint32_t>(t < 0 ? -t : t);
            write_gr(bs, krp, magnitude - 1);
            kp = down(kp, DN_GR);
            k = kp >> LS_GR;
        } else if (rlgr1) {
            const std::uint32_t twoms = two_ms(input[i++]);
            write_gr(bs, krp, twoms);
            kp = twoms == 0 ? up(kp, UQ_GR) : down(kp, DQ_GR);
            k = kp >> LS_GR;
        } else {
            const std::uint32_t a = two_ms(input[i++]);
            const std::uint32_t b = i < n ? two_ms(input[i++]) : 0;
            const std::uint32_t sum = a + b;
            write_gr(bs, krp, sum);
            if (sum != 0) bs.output_bits(significant_bits(sum), a);
            if (a != 0 && b != 0) {
                kp = down(kp, 2 * UQ_GR);
            } else if (a == 0 && b == 0) {
                kp = up(kp, 2 * UQ_GR);
            }
            k = kp >> LS_GR;
        }
    }

    const std::size_t bytes = bs.position() / 8 + (bs.position() % 8 ? 1 : 0);
    if (bs.overflow()) return std::unexpected(RlgrError{RlgrError::OutputTooSmall{bytes, tile.size()}});
    return bytes;
}

}  // namespace marlrdp_graphics::rlgr
