/*
 * Works out how long a received frame is from its first bytes, without consuming them. The free
 * function find_size tells fast-path and X.224 frames apart and gives "need more bytes" as an
 * empty optional, apart from a real error. The template hint turns that result into a match flag
 * plus length, and the three hint classes differ only in the predicate they pass to it.
 */
#include "marlrdp-pdu/find_size.h"

#include "marlrdp-core/cursor.h"
#include "marlrdp-pdu/tpkt.h"

namespace marlrdp_pdu {

using marlrdp_core::DecodeError;

const X224Hint X224_HINT;
const FastPathHint FAST_PATH_HINT;
const RdpHint RDP_HINT;

marlrdp_core::DecodeResult<std::optional<PduFrameInfo>> find_size(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    // Only the low two bits select the framing; the upper six are ignored, so 0xC4 counts as
    // action 0 just as 0x00 does.
    const std::uint8_t action = bytes[0] & 0x03;
    if (action == 0) {
        if (bytes.size() < 2) return std::nullopt;
        const std::uint8_t a = bytes[1];
        std::size_t length = 0;
        // A clear top bit means a one-byte length. Otherwise the low seven bits are the high part
        // of a 15-bit length: 0x81 0x2C gives (1 << 8) | 0x2C = 300.
        if ((a & 0x80) == 0) {
            length = a;
            if (length < 2) {
                return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                    "marlrdp_pdu::find_size", "fastPathLength", "length is smaller than the Fast-Path header", 1));
            }
        } else {
            if (bytes.size() < 3) return std::nullopt;
            length = (std::size_t{a & 0x7Fu} << 8) | bytes[2];
            // The length counts the header too, and the long form has a three-byte header, so the
            // minimum here is 3 and not 2.
            if (length < 3) {
                return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                    "marlrdp_pdu::find_size", "fastPathLength", "length is smaller than the Fast-Path header", 1));
            }
        }
        return PduFrameInfo{PduFrameAction::FastPath, length};
    }
    if (action == 3) {
        if (bytes.size() < 4) return std::nullopt;
        // The cursor sees just four bytes, so the answer cannot depend on how much of the frame
        // has arrived.
        marlrdp_core::ReadCursor src(bytes.first(4));
        auto header = tpkt::TpktHeader::read(src);
        if (!header) return std::unexpected(std::move(header).error());
        return PduFrameInfo{PduFrameAction::X224, header->packet_length};
    }
    return std::unexpected(marlrdp_core::unexpected_message_type<DecodeError>("fpOutputHeader", action, 0));
}

namespace {

template <typename Pred>
marlrdp_core::DecodeResult<std::optional<HintMatch>> hint(std::span<const std::uint8_t> bytes, Pred matches) {
    auto r = find_size(bytes);
    if (!r) return std::unexpected(std::move(r).error());
    // An undecided size stays empty here rather than becoming a non-match, so the caller keeps
    // reading instead of skipping.
    if (!*r) return std::nullopt;
    return HintMatch{matches((*r)->action), (*r)->length};
}

}  // namespace

marlrdp_core::DecodeResult<std::optional<HintMatch>> X224Hint::find_size(std::span<const std::uint8_t> bytes) const {
    return hint(bytes, [](PduFrameAction a) { return a == PduFrameAction::X224; });
}

marlrdp_core::DecodeResult<std::optional<HintMatch>> FastPathHint::find_size(std::span<const std::uint8_t> bytes) const {
    return hint(bytes, [](PduFrameAction a) { return a == PduFrameAction::FastPath; });
}

marlrdp_core::DecodeResult<std::optional<HintMatch>> RdpHint::find_size(std::span<const std::uint8_t> bytes) const {
    return hint(bytes, [](PduFrameAction) { return true; });
}

}  // namespace marlrdp_pdu
