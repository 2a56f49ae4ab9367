// String and rectangle codecs: decoded texts re-encode and decode to the same text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/geometry.h"
#include "marlrdp-pdu/utils.h"

// Runs the string, multistring and rectangle codecs over the same input, each from its start.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marlrdp_pdu::utils;
    const std::span<const std::uint8_t> bytes(data, size);
    for (auto enc : {StringEncoding::Ansi, StringEncoding::Utf16}) {
        // Together with the outer loop this covers four cases: both encodings, each read with and
        // without a terminator.
        for (bool terminated : {false, true}) {
            marlrdp_core::ReadCursor src(bytes);
            auto text = read_string_from_cursor(src, enc, terminated);
            if (src.overrun()) std::abort();
            if (!text) continue;
            // The text is written with a terminator however it was read. The buffer has exactly
            // the predicted length, so the position check below proves encoded_str_len right in
            // both directions.
            std::vector<std::uint8_t> out(encoded_str_len(*text, enc, true));
            marlrdp_core::WriteCursor dst(out);
            if (!encode_string(dst, *text, enc, true) || dst.pos() != out.size()) std::abort();
            auto back = decode_string(out, enc, true);
            // Zero characters inside an unterminated text end the terminated re-read early.
            if (!back || (text->find('\0') == std::string::npos && *back != *text)) std::abort();
        }
        // This sits outside the terminated loop, so it runs once per encoding.
        marlrdp_core::ReadCursor src(bytes);
        auto list = read_multistring_from_cursor(src, enc);
        if (list) {
            std::vector<std::uint8_t> out(encoded_multistring_len(*list, enc));
            marlrdp_core::WriteCursor dst(out);
            if (!write_multistring_to_cursor(dst, *list, enc) || dst.pos() != out.size()) std::abort();
        }
    }
    auto rect = marlrdp_core::decode<marlrdp_pdu::geometry::InclusiveRectangle>(bytes);
    if (rect) {
        auto out = marlrdp_core::encode_vec(*rect);
        // The input may be longer than a rectangle, so only its leading bytes are compared with
        // the encoded form.
        if (!out || !std::equal(out->begin(), out->end(), bytes.begin())) std::abort();
    }
    (void)marlrdp_pdu::utils::from_utf16_bytes(bytes);
    return 0;
}
