/*
 * Renders an error kind as a readable phrase or a debug form; only Other includes the description,
 * which the debug form quotes.
 */
#include "marlrdp-pdu/pdu_error.h"

namespace marlrdp_pdu {

std::string PduErrorKind::to_string() const {
    switch (kind) {
        case Case::Encode:
            return "encode error";
        case Case::Decode:
            return "decode error";
        // Leaves the switch, so the final return also serves any unlisted value.
        case Case::Other:
            break;
    }
    return "other (" + std::string(description) + ")";
}

std::string PduErrorKind::debug_string() const {
    switch (kind) {
        case Case::Encode:
            return "Encode";
        case Case::Decode:
            return "Decode";
        case Case::Other:
            break;
    }
    return "Other { description: " + marlrdp_error::detail::debug_quoted(description) + " }";
}

}  // namespace marlrdp_pdu
