/*
 * Decodes 64 x 64 three-component tiles in passes and turns them into RGBA. A first pass fills a
 * tile's coefficients and signs; each upgrade pass then refines them using the bit positions the
 * pass before it left in the tile, so the first pass has to come before any upgrade. Upgrades read
 * two streams side by side: SRL codes for coefficients whose sign is still zero, raw bits for the
 * rest and for LL3. Reconstruction dequantizes and inverse-transforms a copy, which leaves the
 * tile ready for further passes.
 */
#include "progressive_reference.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "marlrdp-graphics/dwt.h"

namespace marlrdp_graphics::progressive_reference {

using progressive::COEFFICIENTS_PER_COMPONENT;
using progressive::NEUTRAL_QUANT;
using progressive::subbands;
using srl::MAX_ZERO_RUN;
using srl::SrlError;

namespace {

// kp_ counts in eighths of the exponent k = kp_ >> 3, so this cap limits one unary zero bit to a
// run of 2^10 = 1024.
constexpr std::uint32_t KP_MAX = 80;
constexpr std::uint32_t KP_UP = 4;
constexpr std::uint32_t KP_DOWN = 6;
constexpr std::size_t MAX_WIDTH = 64;

std::unexpected<SrlError> fail(SrlError::Variant v) { return std::unexpected(SrlError{v}); }

// Saturates, unlike trunc16 below, which wraps: 40000 becomes 32767 here and -25536 there.
std::int16_t clamp16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }
std::uint8_t clamp8(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

void require_component(std::span<std::int16_t> coefficients) {
    if (coefficients.size() < COEFFICIENTS_PER_COMPONENT) {
        std::fprintf(stderr, "assertion failed: coefficients.len() >= COEFFICIENTS_PER_COMPONENT\n");
        std::abort();
    }
}
void require_signs(std::span<const std::int8_t> signs) {
    if (signs.size() < COEFFICIENTS_PER_COMPONENT) {
        std::fprintf(stderr, "assertion failed: sign.len() >= COEFFICIENTS_PER_COMPONENT\n");
        std::abort();
    }
}

// Reads bits most significant first, with the unread ones kept at the top of window_. Past the end
// of the data it supplies zeros, so short raw data never causes an error.
class RawBits {
public:
    explicit RawBits(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint32_t read(unsigned n) {
        // Without this, a zero-bit read would shift a 64-bit value by 64, which is undefined.
        if (n == 0) return 0;
        if (count_ < n) refill();
        const auto v = static_cast<std::uint32_t>(window_ >> (64 - n));
        window_ <<= n;
        count_ -= n;
        return v;
    }

private:
    void refill() {
        // Tops the window up to at least 57 bits. With 10 bits held, the next byte is shifted by
        // 46 and lands directly below them.
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0;
            ++next_;
            window_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    std::span<const std::uint8_t> data_;
    std::size_t next_ = 0;
    std::uint64_t window_ = 0;
    unsigned count_ = 0;
};

inline std::int16_t trunc16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// Inverse of nl low and nh high values (strides ls, hs) into x[i * xs].
void inverse(const std::int16_t* l, std::size_t ls, const std::int16_t* h, std::size_t hs, std::size_t nl,
             std::size_t nh, std::int16_t* x, std::size_t xs) {
    // x0 is the latest even sample. The first one has no high value on its left, so h[0] stands in
    // for it: (h[0] + h[0]) / 2 = h[0].
    std::int32_t x0 = l[0] - h[0];
    for (std::size_t n = 1; n < nh; ++n) {
        const std::int32_t hp = h[(n - 1) * hs];
        // An odd sample needs the even samples on both sides, so the loop computes one even sample
        // ahead and writes a step behind. With x0 = 10, x2 = 20 and hp = 3 the odd sample is 15 +
        // 6 = 21. The division rounds toward zero, so a right shift would give other results for
        // negative odd sums.
        const std::int32_t x2 = l[n * ls] - (hp + h[n * hs]) / 2;
        x[(2 * n - 2) * xs] = trunc16(x0);
        x[(2 * n - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hp);
        x0 = x2;
    }
    x[(2 * nh - 2) * xs] = trunc16(x0);
    const std::int32_t hl = h[(nh - 1) * hs];
    // Two surplus low values, as with 33 and 31: the missing next high value counts as zero, and
    // the last sample is the mean of x2 and the final low value. This writes 2 * nh + 2 samples.
    if (nl > nh + 1) {
        const std::int32_t x2 = l[nh * ls] - hl / 2;
        x[(2 * nh - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hl);
        x[2 * nh * xs] = trunc16(x2);
        x[(2 * nh + 1) * xs] = trunc16((x2 + l[(nh + 1) * ls]) / 2);
    } else if (nl == nh + 1) {
        // One surplus low value, as with 9 and 8: the last high value is mirrored, so all of hl is
        // subtracted instead of half.
        const std::int32_t x2 = l[nh * ls] - hl;
        x[(2 * nh - 1) * xs] = trunc16((x0 + x2) / 2 + 2 * hl);
        x[2 * nh * xs] = trunc16(x2);
    } else {
        // With equal counts there is no even sample to the right, so x0 serves as both neighbours.
        x[(2 * nh - 1) * xs] = trunc16(x0 + 2 * hl);
    }
}

bool block_fits(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    const std::size_t w = nl + nh;
    return nh > 0 && nl > 0 && w <= MAX_WIDTH && buffer.size() >= w * w && temp.size() >= w * w;
}

void idwt_row(const std::int16_t* low, std::size_t nl, const std::int16_t* high, std::size_t nh, std::int16_t* dst) {
    inverse(low, 1, high, 1, nl, nh, dst, 1);
}

// Rebuilds one level in place from the bands HL, LH, HH and LL, stored in that order, and leaves w
// x w samples at the start of buffer. If the sizes don't fit, nothing is changed.
void decode_block(std::span<std::int16_t> buffer, std::span<std::int16_t> temp, std::size_t nl, std::size_t nh) {
    if (!block_fits(buffer, temp, nl, nh)) return;
    const std::size_t w = nl + nh;
    std::int16_t* b = buffer.data();
    std::int16_t* t = temp.data();
    // For nl = 33 and nh = 31 these offsets are 0, 1023, 2046 and 3007, and the 33 x 33 LL band
    // ends at 4096.
    const std::size_t hl = 0, lh = nl * nh, hh = 2 * nl * nh, ll = nh * (nh + 2 * nl);
    // Rows go to temp because the column pass overwrites the bands in buffer. The first nl rows
    // hold the vertical low half, the other nh rows the high half.
    for (std::size_t y = 0; y < nl; ++y) idwt_row(b + ll + y * nl, nl, b + hl + y * nh, nh, t + y * w);
    for (std::size_t y = 0; y < nh; ++y) idwt_row(b + lh + y * nl, nl, b + hh + y * nh, nh, t + (nl + y) * w);
    for (std::size_t col = 0; col < w; ++col) inverse(t + col, w, t + nl * w + col, w, nl, nh, b + col, w);
}

void inverse_transform(std::span<std::int16_t, 4096> c, bool reduce_extrapolate) {
    std::array<std::int16_t, 4096> temp{};
    if (reduce_extrapolate) {
        dwt_extrapolate_decode(c, temp);
    } else {
        dwt::decode(c, temp);
    }
}

}  // namespace

void dwt_extrapolate_decode(std::span<std::int16_t, 4096> buffer, std::span<std::int16_t, 4096> temp) {
    std::span<std::int16_t> all(buffer.data(), buffer.size());
    std::span<std::int16_t> scratch(temp.data(), temp.size());
    // The smallest level has to come first: its 17 x 17 result fills 3807 to 4095, which is the LL
    // band of the next level, and that level's 33 x 33 result at 3007 is the LL band of the last.
    decode_block(all.subspan(3807), scratch, 9, 8);
    decode_block(all.subspan(3007), scratch, 17, 16);
    decode_block(all, scratch, 33, 31);
}

// The next up to 57 bits, most significant first, zero-filled past the end of the data.
std::uint64_t SrlDecoder::peek() const {
    const std::size_t byte = bit_pos_ / 8;
    std::uint64_t w = 0;
    if (byte + 8 <= data_.size()) {
        std::memcpy(&w, data_.data() + byte, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
        for (std::size_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < data_.size() ? data_[byte + i] : 0u);
    }
    // Drops the bits of the first byte already consumed, at most 7 of 64, which is why 57 are
    // certain. At bit 13 the load starts at byte 1 and shifts by 5.
    return w << (bit_pos_ % 8);
}

// Counts zero bits up to `limit` without consuming them; stops at the first one bit or the end.
std::size_t SrlDecoder::count_zeros(std::size_t limit) const {
    // Keeps the zero fill behind the data from being counted as coded zeros.
    const std::size_t available = data_.size() * 8 - bit_pos_;
    const std::uint64_t w = peek();
    const std::size_t z = w == 0 ? 57 : static_cast<std::size_t>(std::countl_zero(w));
    return std::min({z, limit, available});
}

bool SrlDecoder::read_bit(std::uint32_t& bit) {
    if (bit_pos_ >= data_.size() * 8) return false;
    bit = (data_[bit_pos_ / 8] >> (7 - bit_pos_ % 8)) & 1u;
    ++bit_pos_;
    return true;
}

// Takes all n bits or none: on failure neither the position nor value changes.
bool SrlDecoder::read_bits(unsigned n, std::uint32_t& value) {
    if (bit_pos_ + n > data_.size() * 8) return false;
    value = n == 0 ? 0 : static_cast<std::uint32_t>(peek() >> (64 - n));
    bit_pos_ += n;
    return true;
}

// Fills out by alternating between a run of zeros and one nonzero value. pending_zeros_ and
// value_follows_ outlive the call, so a run may begin in one band and end in a later one; an empty
// out reads nothing. After an error, out may be partly written.
marlrdp_error::Result<void, SrlError> SrlDecoder::decode_into(std::span<std::int16_t> out, std::uint8_t bits) {
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (pending_zeros_ > 0) {
            const auto n = std::min(pending_zeros_, out.size() - produced);
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(produced), n, std::int16_t{0});
            produced += n;
            pending_zeros_ -= n;
            continue;
        }
        if (value_follows_) {
            // Checked only once a value is due, so output made up of zeros passes with any bit
            // count. The limit of 15 keeps the magnitude within 32767.
            if (bits < 1 || bits > 15) return fail(SrlError::InvalidBitCount{bits});
            std::uint32_t sign = 0;
            if (!read_bit(sign)) return fail(SrlError::Truncated{});
            // With bits = 2 the largest magnitude is 3: after the sign, 1 means 1, 01 means 2 and
            // 00 means 3. With bits = 1 the sign is the whole code.
            const std::uint32_t max = (1u << bits) - 1;
            // The magnitude is one more than its zero bits; the largest has no closing one bit.
            std::uint32_t magnitude = 1;
            for (;;) {
                const auto want = max - magnitude;
                if (want == 0) break;
                const auto z = count_zeros(std::min<std::size_t>(want, 56));
                bit_pos_ += z;
                magnitude += static_cast<std::uint32_t>(z);
                if (magnitude == max) break;
                // Fewer zeros than asked for means a one bit or the end of the data, and read_bit
                // tells them apart. A full window of 56 zeros goes round again.
                if (z < std::min<std::size_t>(want, 56)) {
                    std::uint32_t b = 0;
                    if (!read_bit(b)) return fail(SrlError::Truncated{});
                    break;  // a one bit
                }
            }
            out[produced++] = static_cast<std::int16_t>(sign ? -static_cast<std::int32_t>(magnitude)
                                                             : static_cast<std::int32_t>(magnitude));
            value_follows_ = false;
            continue;
        }
        std::size_t run = 0;
        for (;;) {
            // The zero bits of the unary part, a window at a time; each adds 2^k and raises kp.
            const auto z = count_zeros(56);
            for (std::size_t i = 0; i < z; ++i) {
                // Starting at kp_ = 4, the bits 001 add 1, then 2, and raise kp_ to 12. One tail
                // bit follows, so the run is 3 or 4, and kp_ falls to 6.
                run += std::size_t{1} << (kp_ >> 3);
                if (run > MAX_ZERO_RUN) return fail(SrlError::ZeroRunTooLong{});
                kp_ = std::min(kp_ + KP_UP, KP_MAX);
            }
            bit_pos_ += z;
            if (z == 56) continue;
            std::uint32_t b = 0;
            if (!read_bit(b)) return fail(SrlError::Truncated{});
            break;  // the one bit that ends the unary part
        }
        std::uint32_t tail = 0;
        // The tail length uses kp_ as the unary part left it, so this read has to stay ahead of
        // the decrease.
        if (!read_bits(kp_ >> 3, tail)) return fail(SrlError::Truncated{});
        run += tail;
        kp_ = kp_ >= KP_DOWN ? kp_ - KP_DOWN : 0;
        if (run > MAX_ZERO_RUN) return fail(SrlError::ZeroRunTooLong{});
        pending_zeros_ = run;
        value_follows_ = true;
    }
    return {};
}

// Entropy-decodes one component, undoes the LL3 differences, scales every band by its bit position
// and records the signs. The differences must be summed before scaling, because scaling saturates
// and a clamped difference would shift all later sums.
marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass_to_dwtq(std::span<const std::uint8_t> data,
                                                                       const Ten& bit_positions,
                                                                       bool reduce_extrapolate,
                                                                       std::span<std::int16_t> coefficients,
                                                                       std::span<std::int8_t> signs) {
    require_component(coefficients);
    require_signs(signs);
    auto c = coefficients.first(COEFFICIENTS_PER_COMPONENT);
    if (auto r = rlgr::decode(rlgr::EntropyAlgorithm::Rlgr1, data, c); !r) return std::unexpected(r.error());
    const auto& bands = subbands(reduce_extrapolate);
    // LL3 is coded as differences from its previous entry: the running sum starts at its second entry.
    for (std::size_t i = bands[9].first + 1; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        // The unsigned 16-bit operands make the running sum wrap modulo 65536 instead of
        // saturating.
        c[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(c[i]) + static_cast<std::uint16_t>(c[i - 1]));
    }
    for (const auto& band : bands) {
        const auto p = bit_positions[band.value];
        if (p == 0) continue;
        for (std::size_t i = band.first; i < band.first + band.count; ++i) {
            // Multiplying in 64 bits leaves room for the clamp: 300 with p = 7 gives 38400, stored
            // as 32767.
            c[i] = clamp16(static_cast<std::int64_t>(c[i]) * (std::int64_t{1} << p));
        }
    }
    for (std::size_t i = 0; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        signs[i] = static_cast<std::int8_t>((c[i] > 0) - (c[i] < 0));
    }
    return {};
}

void dequantize_component_ccq(std::span<std::int16_t> coefficients, const Ten& quant, bool reduce_extrapolate) {
    require_component(coefficients);
    for (const auto& band : subbands(reduce_extrapolate)) {
        const int q = quant[band.value];
        if (q == NEUTRAL_QUANT) continue;
        auto* c = coefficients.data() + band.first;
        if (q < NEUTRAL_QUANT) {
            // (v + 2^(5-q)) >> (6-q) of a 16-bit value stays within 16 bits.
            const int shift = 6 - q;
            // Adds half a step before the shift: for q = 4, 7 becomes (7 + 2) >> 2 = 2 and -7
            // becomes -5 >> 2 = -2.
            const std::int32_t round = 1 << (5 - q);
            for (std::size_t i = 0; i < band.count; ++i) c[i] = static_cast<std::int16_t>((c[i] + round) >> shift);
        } else {
            // Scales up with saturation: q = 8 multiplies by 4, so 10000 ends as 32767.
            const int shift = q - 6;
            for (std::size_t i = 0; i < band.count; ++i) {
                c[i] = static_cast<std::int16_t>(
                    std::clamp<std::int32_t>(std::int32_t{c[i]} * (1 << shift), -32768, 32767));
            }
        }
    }
}

// Adds the bits between the previous and next positions to one component. Both readers run on from
// band to band, so the band order and the number of values taken per band must match the streams.
// It works in place, and an SRL error leaves the earlier bands already upgraded.
marlrdp_error::Result<void, SrlError> decode_upgrade_pass(std::span<const std::uint8_t> srl_data,
                                                          std::span<const std::uint8_t> raw_data, const Ten& previous,
                                                          const Ten& next, bool reduce_extrapolate,
                                                          std::span<std::int16_t> coefficients,
                                                          std::span<std::int8_t> signs) {
    require_component(coefficients);
    require_signs(signs);
    const auto& bands = subbands(reduce_extrapolate);
    // MS-RDPEGFX gives the SRL data its own byte count and no end marker; running out of bits is
    // Truncated. A zero byte after the code (as our encoder writes) is never reached.
    SrlDecoder srl_decoder(srl_data);
    RawBits raw(raw_data);
    std::array<std::int16_t, 1024> values{};
    for (const auto& band : bands) {
        const auto p = previous[band.value];
        const auto n = next[band.value];
        // A band that gains no precision takes nothing from either stream.
        if (n >= p) continue;
        const auto budget = static_cast<std::uint8_t>(p - n);
        if (!band.ll3) {
            std::size_t zeros = 0;
            // This count must equal the number of values the loop below takes, so it uses the same
            // sign test and runs before any sign of the band changes.
            for (std::size_t i = band.first; i < band.first + band.count; ++i) zeros += signs[i] == 0;
            if (auto r = srl_decoder.decode_into(std::span(values).first(zeros), budget); !r) return r;
        }
        std::size_t next_value = 0;
        for (std::size_t i = band.first; i < band.first + band.count; ++i) {
            const std::int64_t c = coefficients[i];
            if (!band.ll3 && signs[i] == 0) {
                const std::int64_t u = values[next_value++];
                if (u != 0) {
                    // With p = 5 and n = 3, a value of -3 adds -24. Recording the sign moves this
                    // coefficient to the raw bits in later passes.
                    coefficients[i] = clamp16(c + u * (std::int64_t{1} << n));
                    signs[i] = static_cast<std::int8_t>(u > 0 ? 1 : -1);
                }
                continue;
            }
            // Raw bits carry magnitude only, so the stored sign decides the direction: with n = 3,
            // raw value 2 turns -40 into -56. LL3 always adds.
            const std::int64_t u = std::int64_t{raw.read(budget)} << n;
            if (u == 0) continue;
            coefficients[i] = clamp16(band.ll3 || signs[i] > 0 ? c + u : c - u);
        }
    }
    return {};
}

// Starts a tile by decoding its three components straight into it. On an error the components
// decoded so far stay overwritten, while the bit positions, quantizers and pass count keep their
// old values.
marlrdp_error::Result<void, rlgr::RlgrError> decode_first(TileState& tile,
                                                          const std::array<std::span<const std::uint8_t>, 3>& data,
                                                          const std::array<Ten, 3>& quant,
                                                          const std::array<Ten, 3>& bits,
                                                          const std::array<std::uint8_t, 3>& idx, std::uint8_t q,
                                                          bool rex, const std::array<Component, 3>* reference) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (auto r = decode_first_pass_to_dwtq(data[k], bits[k], rex, tile.coefficients[k], tile.signs[k]); !r) {
            return r;
        }
        if (reference) {
            for (std::size_t i = 0; i < COEFFICIENTS_PER_COMPONENT; ++i) {
                // The signs were taken before this addition, so they describe the coded difference
                // and not the sum, and upgrade passes rely on that.
                tile.coefficients[k][i] = clamp16(std::int32_t{tile.coefficients[k][i]} + (*reference)[k][i]);
            }
        }
    }
    tile.bit_positions = bits;
    tile.component_quant = quant;
    tile.pass_count = 1;
    tile.quant_idx = idx;
    tile.quality = q;
    tile.difference = reference != nullptr;
    tile.reduce_extrapolate = rex;
    return {};
}

marlrdp_error::Result<void, SrlError> decode_upgrade(TileState& tile,
                                                     const std::array<std::span<const std::uint8_t>, 3>& srl_data,
                                                     const std::array<std::span<const std::uint8_t>, 3>& raw_data,
                                                     const std::array<Ten, 3>& new_bits, std::uint8_t quality) {
    // Works on a heap copy that replaces the tile only after all three components succeed, so an
    // error leaves the tile as it was.
    auto s = std::make_unique<TileState>(tile);
    for (std::size_t k = 0; k < 3; ++k) {
        if (auto r = decode_upgrade_pass(srl_data[k], raw_data[k], s->bit_positions[k], new_bits[k],
                                         s->reduce_extrapolate != 0, s->coefficients[k], s->signs[k]);
            !r) {
            return r;
        }
    }
    // The next upgrade measures its bit budget from these positions.
    s->bit_positions = new_bits;
    s->quality = quality;
    // Stops at 65535 instead of wrapping to 0.
    if (s->pass_count < std::numeric_limits<std::uint16_t>::max()) ++s->pass_count;
    tile = *s;
    return {};
}

void reconstruct_to_rgba(const TileState& tile, std::span<std::uint8_t> pixels) {
    if (pixels.size() < 64 * 64 * 4) {
        std::fprintf(stderr, "pixel buffer too small\n");
        std::abort();
    }
    auto c = std::make_unique<std::array<Component, 3>>(tile.coefficients);
    for (std::size_t k = 0; k < 3; ++k) {
        // Each band has its own quantizer, so this must happen before the transform merges the
        // bands.
        dequantize_component_ccq((*c)[k], tile.component_quant[k], tile.reduce_extrapolate != 0);
        inverse_transform((*c)[k], tile.reduce_extrapolate != 0);
    }
    for (std::size_t i = 0; i < COEFFICIENTS_PER_COMPONENT; ++i) {
        const std::int64_t y = (*c)[0][i], cb = (*c)[1][i], cr = (*c)[2][i];
        // The factors are scaled by 65536, and 32768 rounds to nearest. With y = 0, cb = 0 and cr
        // = 100, red is 140 + 128 = 268, clamped to 255, green is 128 - 71 = 57 and blue is 128.
        pixels[4 * i + 0] = clamp8(y + ((cr * 91881 + 32768) >> 16) + 128);
        pixels[4 * i + 1] = clamp8(y - ((cb * 22554 + cr * 46802 + 32768) >> 16) + 128);
        pixels[4 * i + 2] = clamp8(y + ((cb * 116130 + 32768) >> 16) + 128);
        pixels[4 * i + 3] = 255;
    }
}

}  // namespace marlrdp_graphics::progressive_reference
