// The `Encode` contract: every sent PDU type offers
//
//   marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
//   std::string_view name() const;     // a static text: the structure or type name
//   std::size_t size() const;          // EXACTLY the number of bytes encode writes
//
// `encode_vec(pdu)` makes a vector of exactly size() bytes and encodes into it;
// `encode_buf(pdu, buf)` appends to a reusable WriteBuf and returns the count written.
// For PDUs handled polymorphically derive from `DynEncode` (it satisfies `Encode` too), or wrap
// any Encode value with `make_dyn_encode`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-core/write_buf.h"

namespace marlrdp_core {

namespace detail {
template <typename T>
concept HasNameFn = requires(const T& pdu) {
    { pdu.name() } -> std::convertible_to<std::string_view>;
};
template <typename T>
concept HasNameConst = requires {
    { T::NAME } -> std::convertible_to<std::string_view>;
};
}  // namespace detail

// A type whose field is called `name` gives its PDU name as `static constexpr std::string_view NAME`.
template <typename T>
concept Encode = requires(const T& pdu, WriteCursor& dst) {
    { pdu.encode(dst) } -> std::same_as<EncodeResult<void>>;
    { pdu.size() } -> std::convertible_to<std::size_t>;
} && (detail::HasNameFn<T> || detail::HasNameConst<T>);

// The PDU name of an Encode value.
template <Encode T>
std::string_view pdu_name(const T& pdu) {
    if constexpr (detail::HasNameFn<T>) {
        return pdu.name();
    } else {
        (void)pdu;
        return T::NAME;
    }
}

// The polymorphic form of Encode, in the order of its dispatch table: encode, name, size.
class DynEncode {
public:
    virtual ~DynEncode() = default;
    virtual EncodeResult<void> encode(WriteCursor& dst) const = 0;
    virtual std::string_view name() const = 0;
    virtual std::size_t size() const = 0;

protected:
    DynEncode() = default;
    DynEncode(const DynEncode&) = default;
    DynEncode& operator=(const DynEncode&) = default;
};

// Holds one Encode value behind the DynEncode interface.
template <Encode T>
class EncodeBox final : public DynEncode {
public:
    explicit EncodeBox(T value) : value_(std::move(value)) {}
    EncodeResult<void> encode(WriteCursor& dst) const override { return value_.encode(dst); }
    std::string_view name() const override { return pdu_name(value_); }
    std::size_t size() const override { return value_.size(); }
    const T& value() const { return value_; }
    T& value() { return value_; }

private:
    T value_;
};

template <Encode T>
std::unique_ptr<DynEncode> make_dyn_encode(T value) {
    return std::make_unique<EncodeBox<std::remove_cvref_t<T>>>(std::move(value));
}

// Raw bytes as an Encode value (copies them; NotEnoughBytes without room).
struct BytesEncode {
    std::span<const std::uint8_t> bytes;

    EncodeResult<void> encode(WriteCursor& dst) const;
    std::string_view name() const { return "Vec<u8>"; }
    std::size_t size() const { return bytes.size(); }
};

namespace detail {
// The encoder kept its word: it neither ran past size() bytes nor wrote fewer than size().
// The context is the PDU's name; the error is Other {"encoded more/fewer bytes than its size"}.
EncodeResult<void> check_encoded_size(std::string_view pdu, const WriteCursor& dst, std::size_t size);
}  // namespace detail

// A fresh vector of exactly pdu.size() bytes holding the encoded PDU, or the encoder's error.
// An encoder that writes more or fewer bytes than its size() fails here (Other).
template <Encode T>
EncodeResult<std::vector<std::uint8_t>> encode_vec(const T& pdu) {
    const std::size_t n = pdu.size();
    std::vector<std::uint8_t> out(n);
    WriteCursor dst(out.data(), out.size());
    MARLRDP_TRY_VOID(pdu.encode(dst));
    MARLRDP_TRY_VOID(detail::check_encoded_size(pdu_name(pdu), dst, n));
    return out;
}

// Appends the encoded PDU to buf; returns the number of bytes written (always pdu.size()). On
// failure, including an encoder that wrote more or fewer bytes than its size(), the written count
// of buf is unchanged.
template <Encode T>
EncodeResult<std::size_t> encode_buf(const T& pdu, WriteBuf& buf) {
    const std::size_t n = pdu.size();
    auto space = buf.reserve_zeroed(n);
    WriteCursor dst(space.data(), space.size());
    MARLRDP_TRY_VOID(pdu.encode(dst));
    MARLRDP_TRY_VOID(detail::check_encoded_size(pdu_name(pdu), dst, n));
    buf.advance(n);
    return n;
}

// Encodes into a cursor (the size check is the PDU's own).
template <Encode T>
EncodeResult<void> encode_cursor(const T& pdu, WriteCursor& dst) {
    return pdu.encode(dst);
}

}  // namespace marlrdp_core
