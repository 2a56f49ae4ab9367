/*
 * Keeps the output at the front of a reused vector: writers reserve space, fill it and then raise
 * the count, and clearing resets that count without erasing bytes.
 */
#include "marlrdp-core/write_buf.h"

#include <algorithm>
#include <cstring>

namespace marlrdp_core {

std::span<std::uint8_t> WriteBuf::reserve_zeroed(std::size_t n) {
    if (storage_.size() < written_ + n) storage_.resize(written_ + n, 0);
    return std::span<std::uint8_t>(storage_).subspan(written_, n);
}

void WriteBuf::advance(std::size_t n) { written_ = std::min(written_ + n, storage_.size()); }

void WriteBuf::write_slice(std::span<const std::uint8_t> bytes) {
    auto space = reserve_zeroed(bytes.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
    written_ += bytes.size();
}

void WriteBuf::write_u8(std::uint8_t v) {
    reserve_zeroed(1)[0] = v;
    written_ += 1;
}

void WriteBuf::clear() {
    written_ = 0;
    // A capacity of 40000 with 20000 initialised bytes is cut to about 20000.
    const std::size_t keep = std::max(kRetainedCapacity, storage_.size());
    if (storage_.capacity() > keep) {
        std::vector<std::uint8_t> smaller;
        smaller.reserve(keep);
        smaller.assign(storage_.begin(), storage_.end());
        storage_.swap(smaller);
    }
}

}  // namespace marlrdp_core
