/*
 * Judges a finished encode by the state of its cursor, and writes raw byte spans as a PDU.
 */
#include "marlrdp-core/encode.h"

namespace marlrdp_core {

namespace detail {

EncodeResult<void> check_encoded_size(std::string_view pdu, const WriteCursor& dst, std::size_t size) {
    // A write that does not fit also ends at pos == size, so the overrun flag must be tested
    // before the count.
    if (dst.overrun()) return std::unexpected(other<EncodeError>(pdu, "encoded more bytes than its size"));
    if (dst.pos() != size) return std::unexpected(other<EncodeError>(pdu, "encoded fewer bytes than its size"));
    return {};
}

}  // namespace detail

EncodeResult<void> BytesEncode::encode(WriteCursor& dst) const {
    if (dst.remaining() < bytes.size()) {
        return std::unexpected(
            not_enough_bytes<EncodeError>("<Vec<u8> as marlrdp_core::encode::Encode>::encode", dst.remaining(),
                                          bytes.size(), dst.pos()));
    }
    dst.write_slice(bytes);
    return {};
}

}  // namespace marlrdp_core
