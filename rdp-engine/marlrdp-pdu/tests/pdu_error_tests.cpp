/*
 * Pins how PDU-level errors wrap codec errors: the outer text gives just its own context and kind,
 * while the codec error stays reachable through source() and is nested in the debug string.
 */
#include <gtest/gtest.h>

#include "marlrdp-core/error.h"
#include "marlrdp-pdu/pdu_error.h"

using namespace marlrdp_pdu;

TEST(PduError, WrapsCodecErrorsAsTheirCause) {
    // The numbers are received bytes, expected bytes and offset, in that order, as the source text
    // below shows.
    auto codec = marlrdp_core::not_enough_bytes<marlrdp_core::DecodeError>("inner", 2, 4, 0);
    auto e = pdu_decode_error("marlrdp_svc::StaticVirtualChannel::process::{{closure}}", codec);
    EXPECT_EQ(e.to_string(), "[marlrdp_svc::StaticVirtualChannel::process::{{closure}}] decode error");
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(e.source()->to_string(),
              "[inner] not enough bytes provided to decode at offset 0: received 2 bytes, expected 4 bytes");
    auto enc = pdu_encode_error("ctx", marlrdp_core::other<marlrdp_core::EncodeError>("x", "y"));
    EXPECT_EQ(enc.to_string(), "[ctx] encode error");
    EXPECT_EQ(pdu_other_error("ctx", "").to_string(), "[ctx] other ()");
    EXPECT_EQ(enc.debug_string(),
              "Error { context: \"ctx\", kind: Encode, source: Some(Error { context: \"x\", kind: Other { description: "
              "\"y\" }, source: None }) }");
}
