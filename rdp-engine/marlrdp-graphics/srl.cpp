#include "marlrdp-graphics/srl.h"

#include <algorithm>

namespace marlrdp_graphics::srl {

namespace {

constexpr std::uint32_t KP_MAX = 80;
constexpr std::uint32_t KP_UP = 4;
constexpr std::uint32_t KP_DOWN = 6;

std::unexpected<SrlError> fail(SrlError::Variant v) { return std::unexpected(SrlError{v}); }

}  // namespace

std::string SrlError::to_string() const {
    struct V {
        std::string operator()(const MissingTerminator&) const { return "srl stream is missing its trailing zero byte"; }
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
        std::string operator()(const InvalidBitCount& e) const { return "InvalidBitCount(" + std::to_string(e.bits) + ")"; }
        std::string operator()(const MagnitudeOutOfRange& e) const {
            return "MagnitudeOutOfRange { magnitude: " + std::to_string(e.magnitude) + ", max: " + std::to_string(e.max) + " }";
        }
        std::string operator()(const ZeroRunTooLong&) const { return "ZeroRunTooLong"; }
    };
    return std::visit(V{}, value);
}

bool SrlDecoder::read_bit(std::uint32_t& bit) {
    if (bit_pos_ >= data_.size() * 8) return false;
    bit = (data_[bit_pos_ / 8] >> (7 - bit_pos_ % 8)) & 1u;
    ++bit_pos_;
    return true;
}

bool SrlDecoder::read_bits(unsigned n, std::uint32_t& value) {
    if (bit_pos_ + n > data_.size() * 8) return false;
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
        value = (value << 1) | ((data_[bit_pos_ / 8] >> (7 - bit_pos_ % 8)) & 1u);
        ++bit_pos_;
    }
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
            std::uint32_t magnitude = 1;
            while (magnitude < max) {
                std::uint32_t b = 0;
                if (!read_bit(b)) return fail(SrlError::Truncated{});
                if (b) break;
                ++magnitude;
            }
            out[produced++] = static_cast<std::int16_t>(sign ? -static_cast<std::int32_t>(magnitude)
                                                             : static_cast<std::int32_t>(magnitude));
            value_follows_ = false;
            continue;
        }
        std::size_t run = 0;
        for (;;) {
            std::uint32_t b = 0;
            if (!read_bit(b)) return fail(SrlError::Truncated{});
            if (b) break;
            run += std::size_t{1} << (kp_ >> 3);
            if (run > MAX_ZERO_RUN) return fail(SrlError::ZeroRunTooLong{});
            kp_ = std::min(kp_ + KP_UP, KP_MAX);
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
        const std::uint32_t magnitude = v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(v))
                                              : static_cast<std::uint32_t>(v);
        if (magnitude > max) {
            return fail(SrlError::MagnitudeOutOfRange{static_cast<std::uint16_t>(magnitude),
                                                      static_cast<std::uint16_t>(max)});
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
