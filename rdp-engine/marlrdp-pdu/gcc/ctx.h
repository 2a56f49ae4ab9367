// Error-context texts of the GCC block codecs.
#pragma once

// The path must be a string literal, because the pieces are joined by literal concatenation at
// compile time; a variable or a string_view would not compile.
#define MARLRDP_GCC_DECODE_CTX(path) "<marlrdp_pdu::gcc::" path " as marlrdp_core::decode::Decode<'_>>::decode"
#define MARLRDP_GCC_DECODE_FIELD_CTX(path) \
    "<marlrdp_pdu::gcc::" path " as marlrdp_core::decode::Decode<'_>>::decode::{{closure}}"
#define MARLRDP_GCC_ENCODE_CTX(path) "<marlrdp_pdu::gcc::" path " as marlrdp_core::encode::Encode>::encode"
#define MARLRDP_GCC_ENCODE_FIELD_CTX(path) "<marlrdp_pdu::gcc::" path " as marlrdp_core::encode::Encode>::encode::{{closure}}"
