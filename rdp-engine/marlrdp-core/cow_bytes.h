// Bytes that either view a received buffer or own a copy.
//
//   CowBytes b = CowBytes::borrowed(cursor.read_slice(n));   // no copy; valid while the input lives
//   b.view();                                                // the bytes either way
//   b = b.into_owned();                                      // copies borrowed bytes (none for empty)
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace marlrdp_core {

class CowBytes {
public:
    CowBytes() = default;
    static CowBytes borrowed(std::span<const std::uint8_t> bytes) {
        CowBytes b;
        b.value_ = bytes;
        return b;
    }
    static CowBytes owned(std::vector<std::uint8_t> bytes) {
        CowBytes b;
        b.value_ = std::move(bytes);
        return b;
    }

    std::span<const std::uint8_t> view() const {
        if (auto* v = std::get_if<std::vector<std::uint8_t>>(&value_)) return *v;
        return std::get<std::span<const std::uint8_t>>(value_);
    }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    bool is_owned() const { return std::holds_alternative<std::vector<std::uint8_t>>(value_); }
    std::vector<std::uint8_t> to_vec() const {
        auto v = view();
        return {v.begin(), v.end()};
    }
    CowBytes into_owned() const& {
        if (is_owned()) return *this;
        return owned(to_vec());
    }
    CowBytes into_owned() && {
        if (is_owned()) return std::move(*this);
        return owned(to_vec());
    }

    bool operator==(const CowBytes& other) const {
        auto a = view();
        auto b = other.view();
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> value_;
};

}  // namespace marlrdp_core
