/*
 * Decodes and encodes the body of a Data TPDU, which is user data and nothing else. X224<T>
 * handles both headers first; decoding then derives the length from them and returns a view of the
 * input, while encoding copies the bytes out unchanged.
 */
#include "marlrdp-pdu/x224.h"

namespace marlrdp_pdu::x224 {

marlrdp_core::DecodeResult<X224Data> X224Data::x224_body_decode(marlrdp_core::ReadCursor& src,
                                                                const tpkt::TpktHeader& tpkt,
                                                                const tpdu::TpduHeader& tpdu) {
    const std::size_t n = user_data_size(tpkt, tpdu);
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::x224::X224Data<'_> as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_decode", src, n);
    return X224Data::borrowed(src.read_slice(n));
}

marlrdp_core::EncodeResult<void> X224Data::x224_body_encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_pdu::x224::X224Data<'_> as marlrdp_pdu::x224::X224Pdu<'_>>::x224_body_encode", dst,
                        data.size());
    dst.write_slice(data.view());
    return {};
}

}  // namespace marlrdp_pdu::x224
