/*
 * Measures, writes and parses a preconnection blob: 16 fixed bytes (total size, a zero word,
 * version, id), then optionally a unit count and null-terminated UTF-16 text. The encoder takes
 * the total from size() before it writes, so the two must change together. The decoder goes by the
 * advertised size, not the version, to tell whether text follows.
 */
#include "marlrdp-pdu/pcb.h"

#include "marlrdp-pdu/utf16.h"

namespace marlrdp_pdu::pcb {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {
constexpr std::string_view kEncodeContext = "<marlrdp_pdu::pcb::PreconnectionBlob as marlrdp_core::encode::Encode>::encode";
constexpr std::string_view kEncodeClosure =
    "<marlrdp_pdu::pcb::PreconnectionBlob as marlrdp_core::encode::Encode>::encode::{{closure}}";
constexpr std::string_view kDecodeContext =
    "<marlrdp_pdu::pcb::PreconnectionBlob as marlrdp_core::decode::Decode<'_>>::decode";
}  // namespace

// The 2 is the count field. Payload "ab" gives 16 + 2 + 6 = 24, and an empty but present payload
// gives 20, not 16.
std::size_t PreconnectionBlob::size() const {
    if (!payload) return kFixedSize;
    return kFixedSize + 2 + utf16::null_terminated_utf16_encoded_len(*payload);
}

marlrdp_core::EncodeResult<void> PreconnectionBlob::encode(marlrdp_core::WriteCursor& dst) const {
    if (payload && version == 1) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            "PreconnectionBlob", "version", "there is no string payload in Preconnection PDU V1", std::nullopt));
    }
    const std::size_t total = size();
    // One check covers all the writes below.
    MARLRDP_ENSURE_SIZE(kEncodeContext, dst, total);
    if (total > 0xFFFFFFFFu) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(kEncodeClosure, "cbSize", std::nullopt));
    }
    dst.write_u32(static_cast<std::uint32_t>(total));
    dst.write_u32(0);
    dst.write_u32(version);
    dst.write_u32(id);
    if (payload) {
        const auto units = utf16::encode_utf16_units(*payload);
        // Counts UTF-16 units and the terminator, not bytes: "ab" gives 3.
        const std::size_t cch = units.size() + 1;
        if (cch > 0xFFFF) {
            return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(kEncodeClosure, "cchPCB", std::nullopt));
        }
        dst.write_u16(static_cast<std::uint16_t>(cch));
        for (auto u : units) dst.write_u16(u);
        dst.write_u16(0);
    }
    return {};
}

marlrdp_core::DecodeResult<PreconnectionBlob> PreconnectionBlob::decode(marlrdp_core::ReadCursor& src) {
    // The advertised size counts from this position, its own field included.
    const std::size_t start = src.pos();
    MARLRDP_ENSURE_SIZE(kDecodeContext, src, kFixedSize);
    const std::uint32_t cb_size = src.read_u32();
    // Also keeps the subtraction for rest from wrapping below zero.
    if (cb_size < kFixedSize) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "PreconnectionBlob", "cbSize", "advertised size too small for Preconnection PDU V1", src.pos()));
    }
    src.advance(4);
    PreconnectionBlob pdu;
    pdu.version = src.read_u32();
    pdu.id = src.read_u32();
    const std::size_t rest = std::size_t{cb_size} - kFixedSize;
    MARLRDP_ENSURE_SIZE(kDecodeContext, src, rest);
    // 18 is the fixed part plus the count field; with less there is no text to read.
    if (cb_size < 18) return pdu;
    const std::uint16_t cch = src.read_u16();
    // A size of 24 leaves 6 bytes for text, so a count above 3 is refused.
    if (std::size_t{cch} * 2 > std::size_t{cb_size} - 18) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            "PreconnectionBlob", "cchPCB", "PCB string bigger than advertised size", src.pos()));
    }
    const auto text_bytes = src.read_slice(std::size_t{cch} * 2);
    MARLRDP_TRY_MAP(pdu.payload, utf16::read_utf16_string(text_bytes, cch),
                    marlrdp_core::invalid_field_err_with_source<DecodeError>, "PreconnectionBlob", "wszPCB",
                    "bad UTF-16 string", src.pos());
    // Skips bytes between the text and the advertised end, so the cursor lands on whatever follows
    // the blob.
    const std::size_t end = start + cb_size;
    if (src.pos() < end) src.advance(end - src.pos());
    return pdu;
}

}  // namespace marlrdp_pdu::pcb
