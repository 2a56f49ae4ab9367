#include "marlrdp-graphics/srl.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    return w << (bit_pos_ % 8);
}

// Counts zero bits up to `limit` without consuming them; stops at the first one bit or the end.
std::size_t SrlDecoder::count_zeros(std::size_t limit) const {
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

bool SrlDecoder::read_bits(unsigned n, std::uint32_t& value) {
    if (bit_pos_ + n > data_.size() * 8) return false;
    value = n == 0 ? 0 : static_cast<std::uint32_t>(peek() >> (64 - n));
    bit_pos_ += n;
    return true;
}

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
            if (bits < 1 || bits > 15) return fail(SrlError::InvalidBitCount{bits});
            std::uint32_t sign = 0;
            if (!read_bit(sign)) return fail(SrlError::Truncated{});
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
        if (!read_bits(kp_ >> 3, tail)) return fail(SrlError::Truncated{});
        run += tail;
        kp_ = kp_ >= KP_DOWN ? kp_ - KP_DOWN : 0;
        if (run > MAX_ZERO_RUN) return fail(SrlError::ZeroRunTooLong{});
        pending_zeros_ = run;
        value_follows_ = true;
    }
    return {};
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
