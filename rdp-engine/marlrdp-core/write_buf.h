// A growable output buffer reused frame after frame.
//
//   WriteBuf buf;
//   buf.clear();                              // before each frame
//   encode_buf(pdu, buf);                      // appends (marlrdp-core/encode.h)
//   send(buf.written());
//
// `storage` is a byte vector whose initialised length never shrinks; the first `written_len()`
// bytes are output, the rest is scratch space (zero when first added, else left-over bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlrdp_core {

class WriteBuf {
public:
    static constexpr std::size_t kRetainedCapacity = 16384;

    WriteBuf() = default;

    std::span<const std::uint8_t> written() const { return std::span<const std::uint8_t>(storage_).first(written_); }
    std::size_t written_len() const { return written_; }
    // Initialised length and capacity of the storage.
    std::size_t initialized_len() const { return storage_.size(); }
    std::size_t capacity() const { return storage_.capacity(); }

    // Makes sure written_len() + n bytes are initialised (growing with zeros) and returns the n bytes
    // after the output, for an encoder to fill.
    std::span<std::uint8_t> reserve_zeroed(std::size_t n);
    // The initialised bytes after the output.
    std::span<std::uint8_t> unfilled() { return std::span<std::uint8_t>(storage_).subspan(written_); }
    // Counts n more bytes as output (at most up to the initialised length).
    void advance(std::size_t n);
    // Appends bytes to the output.
    void write_slice(std::span<const std::uint8_t> bytes);
    void write_u8(std::uint8_t v);
    // Makes room for at least n bytes of storage without initialising them.
    void reserve_capacity(std::size_t n) { storage_.reserve(n); }
    // Forgets the output; gives back capacity beyond max(16384, initialised length).
    void clear();

    // The output as an owned vector.
    std::vector<std::uint8_t> to_vec() const { return {storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(written_)}; }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t written_ = 0;
};

}  // namespace marlrdp_core
