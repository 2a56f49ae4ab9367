// One TPKT packet holding one X.224 TPDU around a body.
//
// A body type T takes part by offering (see the X224Pdu concept):
//   static constexpr std::string_view X224_NAME;   // the error context of its body codec
//   static constexpr tpdu::TpduCode TPDU_CODE;
//   static DecodeResult<T> x224_body_decode(ReadCursor&, const TpktHeader&, const TpduHeader&);
//   EncodeResult<void> x224_body_encode(WriteCursor&) const;   // variable part + user data
//   std::size_t tpdu_header_variable_part_size() const;
//   std::size_t tpdu_user_data_size() const;
//
//   auto bytes = encode_vec(X224<X224Data>{X224Data::borrowed(payload)});
//   auto frame = X224<X224Data>::decode(src);      // frame->pdu.data views the input
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/tpdu.h"
#include "marlrdp-pdu/tpkt.h"

namespace marlrdp_pdu::x224 {

// Checks at compile time that a type can serve as a body. The codec results must match exactly,
// because X224 and decode_owned_body pass them on unconverted; the name, code and sizes need only
// convert. It cannot check that the reported sizes equal what x224_body_encode writes.
template <typename T>
concept X224Pdu = requires(const T& pdu, marlrdp_core::ReadCursor& src, marlrdp_core::WriteCursor& dst,
                           const tpkt::TpktHeader& tpkt, const tpdu::TpduHeader& tpdu) {
    { T::X224_NAME } -> std::convertible_to<std::string_view>;
    { T::TPDU_CODE } -> std::convertible_to<tpdu::TpduCode>;
    { T::x224_body_decode(src, tpkt, tpdu) } -> std::same_as<marlrdp_core::DecodeResult<T>>;
    { pdu.x224_body_encode(dst) } -> std::same_as<marlrdp_core::EncodeResult<void>>;
    { pdu.tpdu_header_variable_part_size() } -> std::convertible_to<std::size_t>;
    { pdu.tpdu_user_data_size() } -> std::convertible_to<std::size_t>;
};

namespace detail {
inline constexpr std::string_view kDecodeContext = "<marlrdp_pdu::x224::X224<_> as marlrdp_core::decode::Decode<'_>>::decode";
inline constexpr std::string_view kEncodeContext = "<marlrdp_pdu::x224::X224<_> as marlrdp_core::encode::Encode>::encode";
inline constexpr std::string_view kEncodeClosureContext =
    "<marlrdp_pdu::x224::X224<_> as marlrdp_core::encode::Encode>::encode::{{closure}}";
}  // namespace detail

// Puts the TPKT and TPDU headers around a body. Both length fields are computed from the sizes the
// body reports, before the body is written, so those sizes must match its output exactly. Decoding
// reads in the same order and hands both headers to the body, which works out its own length.
template <X224Pdu T>
struct X224 {
    T pdu;

    std::string_view name() const { return T::X224_NAME; }

    std::size_t size() const {
        // For a Data TPDU, whose header is three bytes, ten bytes of payload give 4 + 3 + 0 + 10 =
        // 17.
        return tpkt::TpktHeader::kSize + T::TPDU_CODE.header_fixed_part_size() + pdu.tpdu_header_variable_part_size() +
               pdu.tpdu_user_data_size();
    }

    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const {
        using marlrdp_core::EncodeError;
        const std::size_t packet_length = size();
        MARLRDP_ENSURE_SIZE(detail::kEncodeContext, dst, packet_length);
        // The TPKT length field has 16 bits; without this test the cast below would turn 65536
        // into 0.
        if (packet_length > 0xFFFF) {
            return std::unexpected(
                marlrdp_core::too_many_elements<EncodeError>(detail::kEncodeClosureContext, "packet length", dst.pos()));
        }
        MARLRDP_TRY_VOID(tpkt::TpktHeader{static_cast<std::uint16_t>(packet_length)}.write(dst));
        // The length indicator counts the TPDU header without its own byte, hence the - 1. A Data
        // TPDU gives 3 - 1 + 0 = 2.
        const std::size_t li = T::TPDU_CODE.header_fixed_part_size() - 1 + pdu.tpdu_header_variable_part_size();
        // The indicator is a single byte, so a long variable part can exceed it. The TPKT header
        // is already in dst by now, and a failure leaves it there.
        if (li > 0xFF) {
            return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(detail::kEncodeClosureContext,
                                                                                "length indicator", dst.pos()));
        }
        MARLRDP_TRY_VOID((tpdu::TpduHeader{static_cast<std::uint8_t>(li), T::TPDU_CODE}.write(dst)));
        return pdu.x224_body_encode(dst);
    }

    static marlrdp_core::DecodeResult<X224> decode(marlrdp_core::ReadCursor& src) {
        using marlrdp_core::DecodeError;
        MARLRDP_TRY_ASSIGN(const tpkt::TpktHeader tpkt, tpkt::TpktHeader::read(src));
        // Requires the whole packet to be present before the TPDU is parsed. The subtraction
        // depends on packet_length being at least 4, as a smaller value would wrap to a huge size.
        MARLRDP_ENSURE_SIZE(detail::kDecodeContext, src, std::size_t{tpkt.packet_length} - tpkt::TpktHeader::kSize);
        MARLRDP_TRY_ASSIGN(const tpdu::TpduHeader tpdu, tpdu::TpduHeader::read(src, tpkt));
        // Stops a TPDU of another type from being parsed as T.
        MARLRDP_TRY_VOID(tpdu.code.check_expected(T::TPDU_CODE));
        // li + 1 is the full TPDU header, so it must at least hold the fixed part: li = 1 with a
        // three-byte fixed part gives 2 < 3 and is refused.
        if (std::size_t{tpdu.li} + 1 < tpdu.fixed_part_size()) {
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                "TpduHeader", "li", "fixed part bigger than total header size", std::nullopt));
        }
        // The body alone decides how far the cursor moves from here; nothing afterwards skips to
        // the end of the packet.
        MARLRDP_TRY_ASSIGN(T body, T::x224_body_decode(src, tpkt, tpdu));
        return X224{std::move(body)};
    }

    bool operator==(const X224&) const = default;
};

// Decodes a whole frame as X224<T>::decode does and returns the body in its owning form.
template <X224Pdu T>
marlrdp_core::DecodeResult<T> decode_owned_body(marlrdp_core::ReadCursor& src) {
    auto frame = X224<T>::decode(src);
    if (!frame) return std::unexpected(std::move(frame).error());
    // A type without a matching into_owned is moved out as it stands, so such a type must not hold
    // views of the input.
    if constexpr (requires(const T& t) { { t.into_owned() } -> std::same_as<T>; }) {
        return std::move(frame->pdu).into_owned();
    } else {
        return std::move(frame->pdu);
    }
}

// The raw user data of a Data TPDU (the BER-encoded MCS connect messages).
struct X224Data {
    static constexpr std::string_view X224_NAME = "X224Data";
    static constexpr tpdu::TpduCode TPDU_CODE = tpdu::TpduCode::DATA;

    // Either a view or owned bytes. After a decode it is a view, so the input buffer must outlive
    // it unless into_owned is called.
    marlrdp_core::CowBytes data;

    static X224Data borrowed(std::span<const std::uint8_t> bytes) { return {marlrdp_core::CowBytes::borrowed(bytes)}; }
    static X224Data owned(std::vector<std::uint8_t> bytes) { return {marlrdp_core::CowBytes::owned(std::move(bytes))}; }

    static marlrdp_core::DecodeResult<X224Data> x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                 const tpkt::TpktHeader& tpkt,
                                                                 const tpdu::TpduHeader& tpdu);
    marlrdp_core::EncodeResult<void> x224_body_encode(marlrdp_core::WriteCursor& dst) const;
    std::size_t tpdu_header_variable_part_size() const { return 0; }
    std::size_t tpdu_user_data_size() const { return data.size(); }

    X224Data into_owned() const { return {data.into_owned()}; }
    static marlrdp_core::DecodeResult<X224Data> decode_owned(marlrdp_core::ReadCursor& src) {
        return decode_owned_body<X224Data>(src);
    }
    bool operator==(const X224Data&) const = default;
};

// The user-data size of a Data TPDU body: packet length - li - 5.
inline std::size_t user_data_size(const tpkt::TpktHeader& tpkt, const tpdu::TpduHeader& tpdu) {
    // The 5 is the 4-byte TPKT header plus the li byte, which li does not count. A packet length
    // of 17 with li = 2 leaves 17 - 7 = 10 bytes. Headers that claim more than the packet give 0
    // instead of wrapping.
    const std::size_t header = std::size_t{tpdu.li} + 5;
    return tpkt.packet_length > header ? tpkt.packet_length - header : 0;
}

}  // namespace marlrdp_pdu::x224
