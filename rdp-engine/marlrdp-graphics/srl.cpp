#include "marlrdp-graphics/srl.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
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

// Run codes the pair loop takes at once, by z, the zero bits of the unary part (0 .. 64), and kp
// (always even, 0 .. 80), at z * 128 + kp: the zeros these stand for less 2^k,
// k = (kp + 4z) >> 3, so that adding the k + 1 bits from the closing one bit on gives the run.
// NO_RUN marks the codes left to the step-by-step reading: 16 or more zero bits, kp reaching its
// limit inside the unary part, or a run that could pass MAX_ZERO_RUN. Any run read through it is
// NO_RUN or more.
constexpr std::int16_t NO_RUN = 0x7FFF;
constexpr std::size_t RUN_ROW = 128;
constexpr auto RUN_CODES = [] {
    std::array<std::int16_t, 65 * RUN_ROW> table{};
    table.fill(NO_RUN);
    for (std::uint32_t kp = 0; kp <= KP_MAX; kp += 2) {
        std::int32_t zeros = 0;
        for (std::uint32_t z = 0; z < 16; ++z) {
            const std::uint32_t end_kp = kp + 4 * z;
            const std::int32_t step = std::int32_t{1} << (end_kp >> 3);
            if (end_kp <= KP_MAX && zeros + step - 1 <= std::int32_t{MAX_ZERO_RUN}) {
                table[z * RUN_ROW + kp] = static_cast<std::int16_t>(zeros - step);
            }
            zeros += step;
        }
    }
    return table;
}();

// 64 for a zero word.
inline unsigned leading_zeros(std::uint64_t w) { return static_cast<unsigned>(std::countl_zero(w)); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// Value codes the pair loop reads: at most 15 bits, a sign and at most 14 more.
constexpr std::size_t PAIR_VALUE_ZEROS = 14;

// How the pair loop reads values: a value code is a sign bit and, for cap = 2^bits - 2 >= 2, zero
// bits closed by a one bit or cap zero bits. One bit planted after cap - 1 zeros makes one count
// give the length less one; the value comes from a table of the sign and the cap bits after it
// (budgets of 2 and 3 bits) or from a count against a bit planted after cap zeros (4 bits). For
// budgets of 5 to 15 bits (`Long`) the bit is planted after 14 zeros, and a code of 14 or more
// zeros is left to the step-by-step reading.
enum class ValueKind { Sign, Table, Counted, Long };

struct ValueCodes {
    std::uint64_t length_stop = 0;
    std::uint64_t zeros_stop = 0;
    const std::int16_t* table = nullptr;
    unsigned table_shift = 0;
};

// The values of the codes of 2 and 3 bit budgets by their top 1 + cap bits (caps 2 and 6).
constexpr auto VALUE_TABLES = [] {
    std::array<std::int16_t, 8 + 128> table{};
    for (const std::size_t cap : {std::size_t{2}, std::size_t{6}}) {
        const std::size_t at = cap == 2 ? 0 : 8;
        for (std::size_t code = 0; code < (std::size_t{2} << cap); ++code) {
            std::size_t zeros = 0;
            while (zeros < cap && (code >> (cap - 1 - zeros) & 1) == 0) ++zeros;
            const auto magnitude = static_cast<std::int16_t>(zeros + 1);
            table[at + code] = (code >> cap) != 0 ? static_cast<std::int16_t>(-magnitude) : magnitude;
        }
    }
    return table;
}();

ValueKind value_kind(std::size_t cap) {
    return cap == 0                  ? ValueKind::Sign
           : cap <= 6                ? ValueKind::Table
           : cap <= PAIR_VALUE_ZEROS ? ValueKind::Counted
                                     : ValueKind::Long;
}

ValueCodes value_codes(std::size_t cap) {
    if (cap < 2) return {};
    if (cap > PAIR_VALUE_ZEROS) return {std::uint64_t{1} << (63 - PAIR_VALUE_ZEROS), 0, nullptr, 0};
    ValueCodes codes{std::uint64_t{1} << (64 - cap), std::uint64_t{1} << (63 - cap), nullptr, 0};
    if (cap <= 6) {
        codes.table = VALUE_TABLES.data() + (cap == 2 ? 0 : 8);
        codes.table_shift = static_cast<unsigned>(63 - cap);
    }
    return codes;
}

// The state the pair loop works on, loaded from and stored back to the decoder's.
struct PairState {
    std::size_t pos;
    std::uint32_t kp;
    std::size_t index;  // next output value
    std::size_t pending;
    bool value_follows;
};

// Runs and values while eight bytes can be read from the current one on. The output holds zeros
// already: a run only moves on. The bits sit in `w`, its first `spent` bits already taken and the
// next unread byte at `next`. A pair takes at most 41 bits and leaves at most 20 spent: the bytes
// loaded for the next pair join the bits left before the value's zero count shifts them. Stops
// before a run code left to the step-by-step reading. A run reaching the end of the output is
// taken and its value left pending, unless `limited` (the output goes on past `n`): then it is
// left to the steps too. With `Tail`, the data are a zero-padded copy of the stream's last bytes,
// their first `limit` bits real: stops before a pair that would pass them. False when it stops
// before the output is full. `Count` counts leading zeros (64 for a zero word).
template <ValueKind Kind, bool Tail, typename Count>
[[gnu::always_inline]] inline bool decode_pairs_inline(const std::uint8_t* data, std::size_t size,
                                                       const ValueCodes& codes, std::int16_t* out, std::size_t n,
                                                       bool limited, std::size_t limit, PairState& state,
                                                       Count count_zeros) {
    if (size < 8 || state.pos / 8 > size - 8 || state.index >= n) return false;
    const std::uint8_t* const last = data + (size - 8);
    const std::uint8_t* next = data + state.pos / 8;
    std::size_t spent = state.pos % 8;
    std::uint64_t w = load_be64(next) << spent;
    next += 8;
    std::size_t kp = state.kp;
    std::size_t index = state.index;
    constexpr bool sign_only = Kind == ValueKind::Sign;
    const std::uint64_t length_stop = codes.length_stop;
    const std::uint64_t zeros_stop = codes.zeros_stop;
    const std::int16_t* const table = codes.table;
    const unsigned table_shift = codes.table_shift;
    auto position = [&] { return static_cast<std::size_t>(next - data) * 8 - 64 + spent; };
    auto leave = [&](bool full) {
        state.pos = position();
        state.kp = static_cast<std::uint32_t>(kp);
        state.index = index;
        return full;
    };
    // Whether `bits` more bits lie inside the real data.
    auto inside = [&](std::size_t bits) { return !Tail || position() + bits <= limit; };
    // A value: the sign at the top of `signed_bits`, `v` the bits after it.
    auto value_of = [&](std::uint64_t signed_bits, std::uint64_t v) {
        const auto negative = static_cast<std::int64_t>(signed_bits) >> 63;
        if constexpr (Kind == ValueKind::Sign) {
            (void)v;
            return static_cast<std::int16_t>(1 + 2 * negative);
        } else if constexpr (Kind == ValueKind::Table) {
            (void)v;
            return table[signed_bits >> table_shift];
        } else if constexpr (Kind == ValueKind::Long) {
            // below PAIR_VALUE_ZEROS zeros, closed by a one bit
            const auto zeros = static_cast<std::int64_t>(count_zeros(v | length_stop));
            return static_cast<std::int16_t>((zeros ^ negative) + 1 + negative);
        } else {
            // (zeros + 1) with the sign: ~zeros when negative
            const auto zeros = static_cast<std::int64_t>(count_zeros(v | zeros_stop));
            return static_cast<std::int16_t>((zeros ^ negative) + 1 + negative);
        }
    };
    if (state.value_follows) {
        // The value of a run that ended the previous output.
        const std::uint64_t v = w << 1;
        const std::size_t length_less_one = sign_only ? 0 : count_zeros(v | length_stop);
        const std::size_t used = sign_only ? 1 : length_less_one + 2;
        if (Kind == ValueKind::Long && length_less_one >= PAIR_VALUE_ZEROS) return false;
        if (!inside(used)) return false;
        out[index] = value_of(w, v);
        w = sign_only ? v : (v << 1) << length_less_one;
        spent += used;
        state.value_follows = false;
        if (++index == n) return leave(true);
    }
    for (;;) {
        if (next > last) return leave(false);
        const std::uint64_t fresh = load_be64(next);

        const std::size_t z = count_zeros(w);
        const std::size_t kp4z = kp + 4 * z;
        const std::size_t k = kp4z >> 3;  // at most 42
        const std::uint64_t at_one = w << (z & 63);
        // ~k & 63 is 63 - k: the closing one bit and the k bits after it
        const std::size_t run = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(RUN_CODES[z * RUN_ROW + kp])) +
                                static_cast<std::size_t>(at_one >> (~k & 63));
        const std::size_t at = index + run;
        if (at >= n) [[unlikely]] {
            if (run >= static_cast<std::size_t>(NO_RUN) || limited || !inside(z + 1 + k)) return leave(false);
            w = (at_one << 1) << k;
            spent += z + 1 + k;
            kp = std::max<std::size_t>(kp4z, KP_DOWN) - KP_DOWN;
            state.pending = at - n;
            state.value_follows = true;
            index = n;
            return leave(true);
        }
        // Then the bits after the sign, `v`, and the bits left once the value is read bar the
        // value's zeros, `rest`, with the fresh bytes after them.
        const std::uint64_t signed_bits = (at_one << 1) << k;
        const std::uint64_t v = (at_one << 2) << k;  // not from signed_bits: one shift less before the count
        std::size_t length_less_one = 0;
        std::uint64_t rest = v;
        std::size_t taken = spent + z + k + 2;  // before the value's zeros
        if constexpr (!sign_only) {
            length_less_one = count_zeros(v | length_stop);
            rest = v << 1;
            ++taken;
        }
        if constexpr (Kind == ValueKind::Long) {
            if (length_less_one >= PAIR_VALUE_ZEROS) [[unlikely]] {
                // A longer value: the run taken, the value left to the steps.
                if (!inside(z + 1 + k)) return leave(false);
                spent += z + 1 + k;
                kp = std::max<std::size_t>(kp4z, KP_DOWN) - KP_DOWN;
                index = at;
                state.value_follows = true;
                return leave(false);
            }
        }
        if constexpr (Tail) {
            if (!inside(taken - spent + length_less_one)) return leave(false);
        }
        out[at] = value_of(signed_bits, v);
        index = at + 1;
        kp = std::max<std::size_t>(kp4z, KP_DOWN) - KP_DOWN;
        // 64 - taken bits of `rest` are data, 1 .. 48 of them; `fresh` after them.
        w = (rest | (fresh >> (-taken & 63))) << length_less_one;
        next += taken >> 3;
        spent = (taken & 7) + length_less_one;
        if (index == n) return leave(true);
    }
}

constexpr auto plain_count = [](std::uint64_t w) { return static_cast<std::size_t>(std::countl_zero(w)); };

template <ValueKind Kind, bool Tail>
bool decode_pairs(const std::uint8_t* data, std::size_t size, const ValueCodes& codes, std::int16_t* out, std::size_t n,
                  bool limited, std::size_t limit, PairState& state) {
    return decode_pairs_inline<Kind, Tail>(data, size, codes, out, n, limited, limit, state, plain_count);
}

#if defined(__x86_64__)
// The same with single-instruction zero counts and shifts, where the processor has them.
template <ValueKind Kind, bool Tail>
[[gnu::target("lzcnt,bmi,bmi2")]] bool decode_pairs_bit_ops(const std::uint8_t* data, std::size_t size,
                                                            const ValueCodes& codes, std::int16_t* out, std::size_t n,
                                                            bool limited, std::size_t limit, PairState& state) {
#if defined(__clang__)
    return decode_pairs_inline<Kind, Tail>(data, size, codes, out, n, limited, limit, state, plain_count);
#else
    // For countl_zero GCC would branch on a zero word.
    return decode_pairs_inline<Kind, Tail>(data, size, codes, out, n, limited, limit, state, [](std::uint64_t w) {
        return static_cast<std::size_t>(__builtin_ia32_lzcnt_u64(w));
    });
#endif
}
#endif

using PairLoop = bool (*)(const std::uint8_t*, std::size_t, const ValueCodes&, std::int16_t*, std::size_t, bool,
                          std::size_t, PairState&);

// The loops by value kind, in the order of ValueKind.
template <bool Tail>
PairLoop pair_loop(ValueKind kind) {
    const auto at = static_cast<std::size_t>(kind);
#if defined(__x86_64__)
    if (simd::bit_manipulation()) {
        constexpr std::array<PairLoop, 4> bit_ops{
            decode_pairs_bit_ops<ValueKind::Sign, Tail>, decode_pairs_bit_ops<ValueKind::Table, Tail>,
            decode_pairs_bit_ops<ValueKind::Counted, Tail>, decode_pairs_bit_ops<ValueKind::Long, Tail>};
        return bit_ops[at];
    }
#endif
    constexpr std::array<PairLoop, 4> plain{decode_pairs<ValueKind::Sign, Tail>, decode_pairs<ValueKind::Table, Tail>,
                                            decode_pairs<ValueKind::Counted, Tail>,
                                            decode_pairs<ValueKind::Long, Tail>};
    return plain[at];
}

}  // namespace

marlrdp_error::Result<void, SrlError> SrlDecoder::decode_into(std::span<std::int16_t> out, std::uint8_t bits) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return decode_zeroed(out, bits);
}

marlrdp_error::Result<void, SrlError> SrlDecoder::decode_pieces(std::span<std::int16_t> out,
                                                                std::span<const SrlPiece> pieces) {
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.count;
    if (total > out.size()) {
        std::fprintf(stderr, "srl pieces exceed their output\n");
        std::abort();
    }
    std::fill_n(out.begin(), total, std::int16_t{0});
    std::size_t used = 0;
    for (const auto& piece : pieces) {
        if (auto r = decode_zeroed(out.subspan(used, piece.count), piece.bits); !r) return r;
        used += piece.count;
    }
    return {};
}

marlrdp_error::Result<void, SrlError> SrlDecoder::decode_zeroed(std::span<std::int16_t> out, std::uint8_t bits) {
    const std::uint8_t* const data = data_.data();
    const std::size_t size = data_.size();
    const std::size_t total = size * 8;
    // Below this bit position a window can be loaded in one piece.
    const std::size_t fast = size >= 8 ? (size - 7) * 8 : 0;
    auto window = [&](std::size_t at) { return at < fast ? load_window(data, at) : tail_window(data, size, at); };
    const bool bits_valid = bits >= 1 && bits <= 15;
    // The zero bits of the largest magnitude, 2^bits - 1, which has no closing one bit.
    const std::size_t cap = bits_valid ? (std::size_t{1} << bits) - 2 : 0;
    const ValueCodes codes = value_codes(cap);

    std::int16_t* const values = out.data();
    const std::size_t n = out.size();

    // The state in locals while decoding, stored back on every way out.
    PairState st{bit_pos_, kp_, 0, pending_zeros_, value_follows_};
    std::size_t& pos = st.pos;
    std::uint32_t& kp = st.kp;
    std::size_t& index = st.index;
    std::size_t& pending = st.pending;
    bool& value_follows = st.value_follows;
    auto leave = [&](std::optional<SrlError::Variant> error) -> marlrdp_error::Result<void, SrlError> {
        bit_pos_ = pos;
        pending_zeros_ = pending;
        kp_ = kp;
        value_follows_ = value_follows;
        if (error) return fail(*error);
        return {};
    };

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
                const std::size_t z = std::min<std::size_t>({leading_zeros(window(pos)), limit, total - pos});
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
        values[index++] = static_cast<std::int16_t>((w >> 63) != 0 ? -magnitude : magnitude);
        return true;
    };

    // A run: zero bits that each add 2^k and raise kp, a one bit, then k bits more.
    auto read_run = [&](std::size_t& run) -> std::optional<SrlError::Variant> {
        std::uint64_t w = 0;
        std::size_t used = 0;  // bits of `w` taken
        for (;;) {
            w = window(pos);
            const std::size_t left = total - pos;
            const std::size_t z = std::min<std::size_t>({leading_zeros(w), 56, left});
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

    // Runs and values in the pair loop where it can take them, else one step at a time from the
    // same place. The pair loop sees at most NO_RUN - 1 values at a time, so that a run it leaves
    // to the steps never fits.
    PairLoop pairs = nullptr;
    PairLoop tail_pairs = nullptr;
    if (bits_valid) {
        pairs = pair_loop<false>(value_kind(cap));
        tail_pairs = pair_loop<true>(value_kind(cap));
    }
    // Where the pair loop stopped last: it is not asked again before a step one at a time.
    std::size_t stopped_at = total + 1;
    for (;;) {
        if (pending > 0) {
            const auto skip = std::min(pending, n - index);
            index += skip;
            pending -= skip;
        }
        if (index == n) break;
        if (pairs && pos != stopped_at) {
            const std::size_t span = NO_RUN - 1;
            const bool limited = n - index > span;
            const std::size_t upto = limited ? index + span : n;
            if (pairs(data, size, codes, values, upto, limited, 0, st)) continue;
            if (const std::size_t from = pos / 8; from < size && size - from < 16) {
                // The last bytes from a copy with room for whole words after them.
                std::array<std::uint8_t, 32> padded{};
                std::memcpy(padded.data(), data + from, size - from);
                pos -= from * 8;
                const bool full =
                    tail_pairs(padded.data(), padded.size(), codes, values, upto, limited, (size - from) * 8, st);
                pos += from * 8;
                if (full) continue;
            }
            stopped_at = pos;
        }
        if (value_follows) {
            if (!bits_valid) return leave(SrlError::InvalidBitCount{bits});
            if (!read_value()) return leave(SrlError::Truncated{});
            value_follows = false;
            continue;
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
