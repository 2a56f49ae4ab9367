// Bounded byte cursors over caller-owned memory.
//
// `ReadCursor` is a read-only view of received bytes plus a position; `WriteCursor` a writable
// view of a fixed-size output region plus a position. Integers are little-endian; the `_be`
// operations are the big-endian ones (TPKT, BER, PER).
//
// Codecs test `remaining()` before every fixed group of fields and report NotEnoughBytes
// themselves (see `ensure_size` in marlrdp-core/error.h). The primitives still check their
// bound: a primitive called without enough room never touches memory outside the view; it
// reads zeros (or writes nothing), moves the position to the end and sets `overrun()`.
//
// Strict builds (MARLRDP_STRICT_CURSOR=1, on in the sanitizer and fuzz builds) turn a read past
// the end into an abort with a message, so that a missing length check in a decoder is a crash
// under the fuzzer rather than a silently zero field. This covers the read_* and fixed-width
// peek_* primitives, read_array, read_slice and advance, on every cursor, also on a sub-cursor
// made over a slice of another. `read(span)` (the byte-source form), `peek_slice` and
// `peek_array` stay lenient: they are documented to return what there is.
//
// Views returned by `read_slice` / `read_remaining` point into the input and live as long as it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-error/error.h"

#ifndef MARLRDP_STRICT_CURSOR
#define MARLRDP_STRICT_CURSOR 0
#endif

namespace marlrdp_core {

// True in builds where a read past the end of a ReadCursor aborts.
inline constexpr bool kStrictCursor = MARLRDP_STRICT_CURSOR != 0;

namespace detail {
// Prints what was read where and aborts (strict builds only).
[[noreturn]] void cursor_overrun(const char* operation, std::size_t pos, std::size_t wanted, std::size_t remaining);
}  // namespace detail

// "not enough bytes for operation: received {received} bytes, expected {expected} bytes"
class NotEnoughBytesError final : public marlrdp_error::Source {
public:
    NotEnoughBytesError(std::size_t received, std::size_t expected) : received_(received), expected_(expected) {}
    std::size_t received() const { return received_; }
    std::size_t expected() const { return expected_; }
    std::string to_string() const override;
    std::unique_ptr<marlrdp_error::Source> clone_source() const override;

private:
    std::size_t received_;
    std::size_t expected_;
};

class ReadCursor {
public:
    ReadCursor() = default;
    explicit ReadCursor(std::span<const std::uint8_t> bytes) : data_(bytes) {}
    ReadCursor(const std::uint8_t* data, std::size_t len) : data_(data, len) {}
    explicit ReadCursor(const std::vector<std::uint8_t>& bytes) : data_(bytes.data(), bytes.size()) {}
    // A cursor only views memory: a temporary vector would be gone before the first read.
    explicit ReadCursor(std::vector<std::uint8_t>&&) = delete;
    // NOTE: the cursor only views the vector; never make one over a temporary.

    std::size_t len() const { return data_.size(); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool is_empty() const { return remaining() == 0; }
    // Set once a primitive was asked for more than remained (a codec fault, never caused by input).
    // marlrdp_core::decode and its siblings report a set flag as NotEnoughBytes (ensure_no_overrun).
    bool overrun() const { return overrun_; }
    // The first such read: where it started and how many bytes it asked for (0, 0 without one).
    std::size_t overrun_pos() const { return overrun_pos_; }
    std::size_t overrun_wanted() const { return overrun_wanted_; }

    // The whole input, and the unread rest (without consuming it).
    std::span<const std::uint8_t> inner() const { return data_; }
    std::span<const std::uint8_t> remaining_slice() const { return data_.subspan(pos_); }

    std::uint8_t read_u8() { return static_cast<std::uint8_t>(read_le(1)); }
    std::int8_t read_i8() { return static_cast<std::int8_t>(read_u8()); }
    std::uint16_t read_u16() { return static_cast<std::uint16_t>(read_le(2)); }
    std::int16_t read_i16() { return static_cast<std::int16_t>(read_u16()); }
    std::uint32_t read_u32() { return static_cast<std::uint32_t>(read_le(4)); }
    std::int32_t read_i32() { return static_cast<std::int32_t>(read_u32()); }
    std::uint64_t read_u64() { return read_le(8); }
    std::int64_t read_i64() { return static_cast<std::int64_t>(read_u64()); }
    std::uint16_t read_u16_be() { return static_cast<std::uint16_t>(read_be(2)); }
    std::uint32_t read_u32_be() { return static_cast<std::uint32_t>(read_be(4)); }
    std::uint64_t read_u64_be() { return read_be(8); }

    std::uint8_t peek_u8() const { return static_cast<std::uint8_t>(peek_le(1)); }
    std::uint16_t peek_u16() const { return static_cast<std::uint16_t>(peek_le(2)); }
    std::uint32_t peek_u32() const { return static_cast<std::uint32_t>(peek_le(4)); }
    std::uint16_t peek_u16_be() const { return static_cast<std::uint16_t>(peek_be(2)); }

    template <std::size_t N>
    std::array<std::uint8_t, N> read_array() {
        std::array<std::uint8_t, N> out{};
        copy_out(out.data(), N);
        return out;
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> peek_array() const {
        std::array<std::uint8_t, N> out{};
        std::size_t n = N <= remaining() ? N : remaining();
        if (n) std::memcpy(out.data(), data_.data() + pos_, n);
        return out;
    }

    // The next n bytes as a view into the input. Asked for more than remains: the rest (shorter).
    std::span<const std::uint8_t> read_slice(std::size_t n) {
        if (n > remaining()) {
            note_overrun("read_slice", n);
            n = remaining();
        }
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const std::uint8_t> peek_slice(std::size_t n) const {
        return data_.subspan(pos_, n <= remaining() ? n : remaining());
    }
    std::span<const std::uint8_t> read_remaining() { return read_slice(remaining()); }

    void advance(std::size_t n) {
        if (n > remaining()) {
            note_overrun("advance", n);
            n = remaining();
        }
        pos_ += n;
    }
    // Steps back n bytes (never before the start).
    void rewind(std::size_t n) { pos_ = n <= pos_ ? pos_ - n : 0; }

    // Byte-source use: copies min(buf.size(), remaining) bytes, advances by that count, returns it.
    std::size_t read(std::span<std::uint8_t> buf) {
        std::size_t n = buf.size() <= remaining() ? buf.size() : remaining();
        if (n) std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    void note_overrun(const char* operation, std::size_t wanted) {
        if constexpr (kStrictCursor) detail::cursor_overrun(operation, pos_, wanted, remaining());
        if (overrun_) return;
        overrun_ = true;
        overrun_pos_ = pos_;
        overrun_wanted_ = wanted;
    }
    void copy_out(std::uint8_t* dst, std::size_t n) {
        if (n > remaining()) {
            note_overrun("read_array", n);
            std::size_t have = remaining();
            if (have) std::memcpy(dst, data_.data() + pos_, have);
            pos_ = data_.size();
            return;
        }
        std::memcpy(dst, data_.data() + pos_, n);
        pos_ += n;
    }
    std::uint64_t peek_le(std::size_t width) const {
        if (width > remaining()) {
            if constexpr (kStrictCursor) detail::cursor_overrun("peek", pos_, width, remaining());
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
        return v;
    }
    std::uint64_t peek_be(std::size_t width) const {
        if (width > remaining()) {
            if constexpr (kStrictCursor) detail::cursor_overrun("peek_be", pos_, width, remaining());
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
        return v;
    }
    std::uint64_t read_le(std::size_t width) {
        if (width > remaining()) {
            note_overrun("read", width);
            pos_ = data_.size();
            return 0;
        }
        std::uint64_t v = peek_le(width);
        pos_ += width;
        return v;
    }
    std::uint64_t read_be(std::size_t width) {
        if (width > remaining()) {
            note_overrun("read_be", width);
            pos_ = data_.size();
            return 0;
        }
        std::uint64_t v = peek_be(width);
        pos_ += width;
        return v;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
    std::size_t overrun_pos_ = 0;
    std::size_t overrun_wanted_ = 0;
};

class WriteCursor {
public:
    WriteCursor() = default;
    explicit WriteCursor(std::span<std::uint8_t> bytes) : data_(bytes) {}
    WriteCursor(std::uint8_t* data, std::size_t len) : data_(data, len) {}
    explicit WriteCursor(std::vector<std::uint8_t>& bytes) : data_(bytes.data(), bytes.size()) {}

    std::size_t len() const { return data_.size(); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool overrun() const { return overrun_; }

    // The bytes written so far, and the whole region.
    std::span<const std::uint8_t> filled() const { return std::span<const std::uint8_t>(data_).first(pos_); }
    std::span<std::uint8_t> inner_mut() { return data_; }

    void write_u8(std::uint8_t v) { write_le(v, 1); }
    void write_i8(std::int8_t v) { write_u8(static_cast<std::uint8_t>(v)); }
    void write_u16(std::uint16_t v) { write_le(v, 2); }
    void write_i16(std::int16_t v) { write_u16(static_cast<std::uint16_t>(v)); }
    void write_u32(std::uint32_t v) { write_le(v, 4); }
    void write_i32(std::int32_t v) { write_u32(static_cast<std::uint32_t>(v)); }
    void write_u64(std::uint64_t v) { write_le(v, 8); }
    void write_i64(std::int64_t v) { write_u64(static_cast<std::uint64_t>(v)); }
    void write_u16_be(std::uint16_t v) { write_be(v, 2); }
    void write_u32_be(std::uint32_t v) { write_be(v, 4); }
    void write_u64_be(std::uint64_t v) { write_be(v, 8); }

    template <std::size_t N>
    void write_array(const std::array<std::uint8_t, N>& bytes) {
        write_slice(std::span<const std::uint8_t>(bytes));
    }
    // Copies the bytes at pos. Without room for all of them nothing is written.
    void write_slice(std::span<const std::uint8_t> bytes) {
        if (!fits(bytes.size())) return;
        if (!bytes.empty()) std::memcpy(data_.data() + pos_, bytes.data(), bytes.size());
        pos_ += bytes.size();
    }
    // Steps back n bytes (never before the start), e.g. to patch a length written earlier.
    void rewind(std::size_t n) { pos_ = n <= pos_ ? pos_ - n : 0; }

private:
    bool fits(std::size_t n) {
        if (n > remaining()) {
            overrun_ = true;
            pos_ = data_.size();
            return false;
        }
        return true;
    }
    void write_le(std::uint64_t v, std::size_t width) {
        if (!fits(width)) return;
        for (std::size_t i = 0; i < width; ++i) data_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
        pos_ += width;
    }
    void write_be(std::uint64_t v, std::size_t width) {
        if (!fits(width)) return;
        for (std::size_t i = 0; i < width; ++i)
            data_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
        pos_ += width;
    }

    std::span<std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace marlrdp_core
