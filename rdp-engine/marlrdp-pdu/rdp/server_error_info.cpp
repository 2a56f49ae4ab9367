/*
 * Turns a 32-bit error-info code into a readable message and moves the code to and from its
 * four-byte wire form. Decoding keeps the number as it came, known or not; it is judged only when
 * a category or text is asked for. A description joins two independent lookups: the category comes
 * from numeric ranges, the text from a range test and a binary search in a constant table. Both
 * must succeed, otherwise the code is shown in hex. The search depends on the table's order, which
 * is checked at compile time.
 */
#include "marlrdp-pdu/rdp/server_error_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace marlrdp_pdu::rdp::server_error_info {

namespace {

// One row of the table. The text views a string literal, which lives as long as the program, so a
// lookup can hand it out without copying.
struct Entry {
    std::uint32_t code;
    std::string_view text;
};

// Sorted by code.
constexpr std::array ERROR_TEXTS = {
    Entry{0x00000000, "no error"},
    Entry{0x00000001, "the session was disconnected by an administrative tool"},
    Entry{0x00000002, "the session was logged off by an administrative tool"},
    Entry{0x00000003, "the session reached its idle time limit"},
    Entry{0x00000004, "the session reached its active time limit"},
    Entry{0x00000005, "another connection took over the session"},
    Entry{0x00000006, "the server ran out of memory"},
    Entry{0x00000007, "the server refused the connection"},
    Entry{0x00000009, "the user has no right to log on remotely"},
    Entry{0x0000000A, "the server did not accept the saved credentials and needs fresh ones"},
    Entry{0x0000000B, "the user disconnected the session through an administrative tool"},
    Entry{0x0000000C, "the user logged off"},
    Entry{0x0000000F, "the display driver was not ready in time"},
    Entry{0x00000010, "the desktop window manager crashed"},
    Entry{0x00000011, "the display driver failed to start"},
    Entry{0x00000012, "the display driver interface failed"},
    Entry{0x00000017, "the logon process crashed"},
    Entry{0x00000018, "the client/server runtime process crashed"},
    Entry{0x00000019, "the server is shutting down"},
    Entry{0x0000001A, "the server is rebooting"},
    Entry{0x00000100, "an internal licensing error occurred"},
    Entry{0x00000101, "no licence server is available"},
    Entry{0x00000102, "no client access licence is available"},
    Entry{0x00000103, "the server received an invalid licensing message"},
    Entry{0x00000104, "the stored licence belongs to other hardware"},
    Entry{0x00000105, "the client licence is malformed"},
    Entry{0x00000106, "a network problem broke the licensing exchange"},
    Entry{0x00000107, "the client ended the licensing exchange early"},
    Entry{0x00000108, "a licensing message was wrongly encrypted"},
    Entry{0x00000109, "the client licence could not be upgraded or renewed"},
    Entry{0x0000010A, "the server does not accept remote connections in its licensing mode"},
    Entry{0x00000400, "the target endpoint was not found"},
    Entry{0x00000402, "the target endpoint is disconnecting from the connection broker"},
    Entry{0x00000404, "redirecting to the target endpoint failed"},
    Entry{0x00000405, "waking the target virtual machine failed"},
    Entry{0x00000406, "booting the target virtual machine failed"},
    Entry{0x00000407, "the target virtual machine has no DNS name"},
    Entry{0x00000408, "no free endpoint is left in the pool"},
    Entry{0x00000409, "processing of the connection was cancelled"},
    Entry{0x00000410, "the routing settings of the connection request are invalid"},
    Entry{0x00000411, "the target virtual machine took too long to start"},
    Entry{0x00000412, "session monitoring on the target virtual machine failed"},
    Entry{0x000010C9, "a data PDU had an unknown type"},
    Entry{0x000010CA, "a share control PDU had an unknown type"},
    Entry{0x000010CB, "a data PDU arrived out of sequence"},
    Entry{0x000010CD, "a control PDU arrived out of sequence"},
    Entry{0x000010CE, "a control PDU had an invalid action"},
    Entry{0x000010CF, "an input event had an invalid type"},
    Entry{0x000010D0, "a mouse event had invalid flags"},
    Entry{0x000010D1, "a refresh rectangle PDU was invalid"},
    Entry{0x000010D2, "the server could not build its conference user data"},
    Entry{0x000010D3, "the connection to the server failed"},
    Entry{0x000010D4, "a confirm active PDU had the wrong share id"},
    Entry{0x000010D5, "a confirm active PDU had the wrong originator id"},
    Entry{0x000010DA, "a persistent key list PDU was too short"},
    Entry{0x000010DB, "a persistent key list PDU misused its first-PDU flag"},
    Entry{0x000010DC, "a persistent key list held more keys than the caches"},
    Entry{0x000010DD, "a persistent key list held more keys than one cache"},
    Entry{0x000010DE, "an input PDU was too short"},
    Entry{0x000010DF, "a bitmap cache error PDU was too short"},
    Entry{0x000010E0, "security data was too short"},
    Entry{0x000010E1, "a virtual channel PDU was too short"},
    Entry{0x000010E2, "share data was too short"},
    Entry{0x000010E3, "a suppress output PDU was invalid"},
    Entry{0x000010E5, "a confirm active PDU was too short"},
    Entry{0x000010E7, "a capability set was shorter than its header"},
    Entry{0x000010E8, "a capability set ran past the end of its PDU"},
    Entry{0x000010E9, "both pointer cache sizes were zero"},
    Entry{0x000010EA, "the client capabilities were not acceptable"},
    Entry{0x000010EC, "virtual channel data could not be decompressed"},
    Entry{0x000010ED, "virtual channel data had an invalid compression type"},
    Entry{0x000010EF, "data arrived on an invalid channel"},
    Entry{0x000010F0, "too many channels were requested"},
    Entry{0x000010F3, "remote programs were requested but are not enabled on the server"},
    Entry{0x000010F4, "the client sent no cache capability set"},
    Entry{0x000010F5, "a bitmap cache error PDU had a bad length"},
    Entry{0x000010F6, "an offscreen cache error PDU was too short"},
    Entry{0x000010F7, "a draw nine grid cache error PDU was too short"},
    Entry{0x000010F8, "a GDI+ error PDU was too short"},
    Entry{0x00001111, "security data was too short"},
    Entry{0x00001129, "the client monitor data was invalid"},
    Entry{0x0000112A, "reassembling decompressed virtual channel data failed"},
    Entry{0x0000112B, "virtual channel data was too long"},
    Entry{0x0000112C, "frame acknowledge data was invalid"},
    Entry{0x0000112D, "the requested graphics mode is not supported"},
    Entry{0x0000112E, "resetting the graphics subsystem failed"},
    Entry{0x0000112F, "the graphics subsystem failed"},
    Entry{0x00001130, "the time zone key name was too short"},
    Entry{0x00001131, "the time zone key name was too long"},
    Entry{0x00001132, "the dynamic daylight time field was missing"},
    Entry{0x00001133, "virtual channel data could not be decoded"},
    Entry{0x00001134, "the requested virtual desktop is too large"},
    Entry{0x00001135, "the monitor geometry was invalid"},
    Entry{0x00001136, "the monitor count was invalid"},
    Entry{0x00001191, "updating the session key failed"},
    Entry{0x00001192, "decryption or the MAC check failed"},
    Entry{0x00001193, "encryption failed"},
    Entry{0x00001194, "the encryption package did not match"},
    Entry{0x00001195, "unencrypted data arrived where encrypted data was expected"},
};

// Compares each row with the one before it, hence the start at 1. Equal codes fail as well as
// falling ones: a second row for 0x000010D4 would be refused, since the lookup could reach only
// the first of the two.
constexpr bool sorted() {
    for (std::size_t i = 1; i < ERROR_TEXTS.size(); ++i)
        if (ERROR_TEXTS[i - 1].code >= ERROR_TEXTS[i].code) return false;
    return true;
}
// Stops the build when a row is inserted in the wrong place. Otherwise the binary search could
// miss existing codes at run time without any sign.
static_assert(sorted());

}  // namespace

// Answers in two steps: a range test for 21 codes that have no rows of their own, then the table
// for the rest. 0x00001111 lies just below that range and has its own row with the same text.
// description() relies on the empty result to recognise a code without a text.
std::string_view error_info_text(std::uint32_t code) {
    // 0x1112-0x1126: the numbered variants of "security data too short".
    if (code >= 0x00001112 && code <= 0x00001126) return "security data was too short";
    // Finds the first row whose code is not below the wanted one, which need not be a match. For
    // 0x00000008 it stops at the row for 0x00000009; for a code above 0x00001195 it gives end().
    auto it = std::lower_bound(ERROR_TEXTS.begin(), ERROR_TEXTS.end(), code,
                               [](const Entry& e, std::uint32_t c) { return e.code < c; });
    // end() has to be ruled out before the row is read. The comparison then rejects a neighbour,
    // so 0x00000008 yields the empty result and not the text of 0x00000009.
    if (it != ERROR_TEXTS.end() && it->code == code) return it->text;
    return {};
}

// Goes by the number alone and does not ask whether the code has a text: 0x000010CC is RDP
// specific although the table has no row for it. Numbers between the ranges, such as 0x00000200 or
// 0x000010C8, are Unknown.
ErrorInfoCategory ErrorInfo::category() const {
    if (code <= 0x00FF) return ErrorInfoCategory::ProtocolIndependentCode;
    if (code >= 0x0100 && code <= 0x01FF) return ErrorInfoCategory::ProtocolIndependentLicensingCode;
    if (code >= 0x0400 && code <= 0x04FF) return ErrorInfoCategory::ProtocolIndependentConnectionBrokerCode;
    // This range has no upper end, so even 0xFFFFFFFF lands here; in description() the missing
    // text is what marks such a code as unknown.
    if (code >= 0x10C9) return ErrorInfoCategory::RdpSpecificCode;
    return ErrorInfoCategory::Unknown;
}

// Puts the category's prefix before the text. 0x00000101 becomes "[Protocol independent licensing
// error] no licence server is available".
std::string ErrorInfo::description() const {
    const std::string_view text = error_info_text(code);
    // The empty text catches gaps inside a range, so 0x000010CC reads "[Unknown code] 0x000010CC".
    // The category test covers a table row outside the known ranges, which would otherwise appear
    // without a prefix.
    if (text.empty() || category() == ErrorInfoCategory::Unknown) {
        // The result needs 11 bytes: two for "0x", eight digits and the terminator.
        char buf[32];
        // %X expects an unsigned int, so the cast keeps the argument right whatever type
        // std::uint32_t stands for on the platform.
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
        return std::string("[Unknown code] ") + buf;
    }
    std::string prefix;
    switch (category()) {
        case ErrorInfoCategory::ProtocolIndependentCode: prefix = "[Protocol independent error] "; break;
        case ErrorInfoCategory::ProtocolIndependentLicensingCode: prefix = "[Protocol independent licensing error] "; break;
        case ErrorInfoCategory::ProtocolIndependentConnectionBrokerCode:
            prefix = "[Protocol independent connection broker error] ";
            break;
        case ErrorInfoCategory::RdpSpecificCode: prefix = "[RDP specific code] "; break;
        // Not reached, because Unknown has already returned above. Naming it keeps the switch
        // complete without a default, so compilers can warn when a new category is left out.
        case ErrorInfoCategory::Unknown: break;
    }
    return prefix + std::string(text);
}

// Writes the bare code, the four bytes size() reports; any headers in front of it are up to the
// caller.
marlrdp_core::EncodeResult<void> ServerSetErrorInfoPdu::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("ServerSetErrorInfoPdu::encode", dst, 4);
    dst.write_u32(error_info.code);
    return {};
}

// Accepts every 32-bit value, so a code without a text survives decoding and encoding unchanged.
marlrdp_core::DecodeResult<ServerSetErrorInfoPdu> ServerSetErrorInfoPdu::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("ServerSetErrorInfoPdu::decode", src, 4);
    return ServerSetErrorInfoPdu{ErrorInfo{src.read_u32()}};
}

}  // namespace marlrdp_pdu::rdp::server_error_info
