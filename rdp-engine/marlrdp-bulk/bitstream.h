// Most-significant-bit-first bit streams of the MPPC coder.
//
// The reader keeps a 32-bit window whose top bit is the next unread bit, and a prefetch word with
// the bits that follow; bytes past the end read as zero. The writer collects bits in a 32-bit
// accumulator and stores whole words, dropping bytes that fall outside its capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlrdp_bulk::bitstream {

class BitStreamReader {
public:
    BitStreamReader() = default;
    explicit BitStreamReader(std::span<const std::uint8_t> data) { attach(data); }

    void attach(std::span<const std::uint8_t> data);

    // The next 32 bits, most significant first.
    std::uint32_t accumulator() const { return accumulator_; }
    std::uint32_t prefetch() const { return prefetch_; }
    std::size_t position() const { return consumed_; }
    std::size_t remaining_length() const { return consumed_ >= length_bits_ ? 0 : length_bits_ - consumed_; }

    // Consumes count bits (0-31).
    void shift(std::uint32_t count) {
        if (count == 0) return;
        consumed_ += count;
        mask_ += count;
        accumulator_ = (accumulator_ << count) | (prefetch_ >> (32 - count));
        if (mask_ < 32) {
            prefetch_ <<= count;
            return;
        }
        mask_ -= 32;
        pointer_ += 4;
        prefetch_ = load_be(pointer_ + 4);
        if (mask_ != 0) {
            accumulator_ |= prefetch_ >> (32 - mask_);
            prefetch_ <<= mask_;
        }
    }

private:
    std::uint32_t load_be(std::size_t at) const {
        if (at + 4 <= data_.size()) {
            return (std::uint32_t{data_[at]} << 24) | (std::uint32_t{data_[at + 1]} << 16) |
                   (std::uint32_t{data_[at + 2]} << 8) | std::uint32_t{data_[at + 3]};
        }
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v <<= 8;
            if (at + i < data_.size()) v |= data_[at + i];
        }
        return v;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pointer_ = 0;
    std::size_t consumed_ = 0;
    std::size_t length_bits_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t accumulator_ = 0;
    std::uint32_t prefetch_ = 0;
};

class BitStreamWriter {
public:
    BitStreamWriter() = default;
    BitStreamWriter(std::uint8_t* buffer, std::size_t capacity) { attach(buffer, capacity); }

    void attach(std::uint8_t* buffer, std::size_t capacity);

    // Appends the low count bits (1-31) of value, most significant first.
    void write_bits(std::uint32_t value, std::uint32_t count) {
        position_ += count;
        offset_ += count;
        if (offset_ < 32) {
            accumulator_ |= value << (32 - offset_);
            return;
        }
        offset_ -= 32;
        accumulator_ |= value >> offset_;
        store_accumulator();
        pointer_ += 4;
        accumulator_ = 0;
        if (offset_ > 0) accumulator_ = (value & ((std::uint32_t{1} << offset_) - 1)) << (32 - offset_);
    }

    // Stores the pending accumulator (under the capacity rule) without moving the word position.
    void flush() { store_accumulator(); }

    std::size_t bits_written() const { return position_; }
    std::size_t bytes_written() const { return (position_ + 7) / 8; }

private:
    void store_accumulator() {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = pointer_ + i;
            if (at < capacity_) buffer_[at] = static_cast<std::uint8_t>(accumulator_ >> (24 - 8 * i));
        }
    }

    std::uint8_t* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t pointer_ = 0;
    std::size_t position_ = 0;
    std::uint32_t offset_ = 0;
    std::uint32_t accumulator_ = 0;
};

}  // namespace marlrdp_bulk::bitstream
