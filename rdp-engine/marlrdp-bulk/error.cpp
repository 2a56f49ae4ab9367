/*
 * Turns an error into its message by visiting the variant; each alternative needs an overload in
 * Visitor, or the visit does not compile.
 */
#include "marlrdp-bulk/error.h"

#include <cstdio>

namespace marlrdp_bulk {

std::string BulkError::to_string() const {
    struct Visitor {
        std::string operator()(const UnsupportedCompressionType& e) const {
            // Room for 0x, up to eight hex digits of a 32-bit type and the terminator; type 4
            // gives 0x04.
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(e.type));
            return std::string("unsupported compression type: ") + buf;
        }
        std::string operator()(const InvalidCompressedData& e) const {
            return "invalid compressed data: " + std::string(e.what);
        }
        std::string operator()(const OutputBufferTooSmall& e) const {
            return "output buffer too small: need " + std::to_string(e.needed) + " bytes, but only " +
                   std::to_string(e.available) + " available";
        }
        std::string operator()(const HistoryBufferOverflow&) const { return "history buffer overflow"; }
        std::string operator()(const UnexpectedEndOfInput&) const { return "unexpected end of input"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace marlrdp_bulk
