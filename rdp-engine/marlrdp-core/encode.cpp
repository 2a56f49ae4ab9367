#include "marlrdp-core/encode.h"

namespace marlrdp_core {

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
