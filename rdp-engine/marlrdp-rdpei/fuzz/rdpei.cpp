// Pen and touch input messages. The input is decoded as one RdpeiPdu (whatever decodes must
// re-encode to exactly its size and decode again to the same value), as each PDU type on its own
// and as the five variable-length integers; then both processors take it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "marlrdp-rdpei/client.h"
#include "marlrdp-rdpei/pdu/varint.h"
#include "marlrdp-rdpei/server.h"

namespace {

template <typename T>
void round_trip(std::span<const std::uint8_t> in) {
    marlrdp_core::ReadCursor src(in);
    auto pdu = T::decode(src);
    if (!pdu) return;
    auto bytes = marlrdp_core::encode_vec(*pdu);
    if (!bytes || bytes->size() != pdu->size()) std::abort();
    marlrdp_core::ReadCursor again(*bytes);
    auto back = T::decode(again);
    if (!back || !(*back == *pdu)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marlrdp_rdpei;
    const std::span<const std::uint8_t> in(data, size);
    {
        marlrdp_core::ReadCursor src(in);
        if (auto pdu = pdu::RdpeiPdu::decode(src)) {
            auto bytes = marlrdp_core::encode_vec(*pdu);
            if (!bytes || bytes->size() != pdu->size()) std::abort();
            marlrdp_core::ReadCursor again(*bytes);
            auto back = pdu::RdpeiPdu::decode(again);
            // A PDU whose pduLength held extra bytes comes back shorter, but equal.
            if (!back || !(*back == *pdu)) std::abort();
        }
    }
    round_trip<pdu::TouchEventPdu>(in);
    round_trip<pdu::PenEventPdu>(in);
    round_trip<pdu::ScReadyPdu>(in);
    round_trip<pdu::CsReadyPdu>(in);
    round_trip<pdu::varint::TwoByteUnsigned>(in);
    round_trip<pdu::varint::TwoByteSigned>(in);
    round_trip<pdu::varint::FourByteUnsigned>(in);
    round_trip<pdu::varint::FourByteSigned>(in);
    round_trip<pdu::varint::EightByteUnsigned>(in);

    client::RdpeiClient input(pdu::RdpInputProtocolVersion::V300, pdu::CsReadyFlag::SHOW_TOUCH_VISUALS, 10);
    (void)input.process(1, in);
    (void)input.encode_dismiss_hovering(1, 1);
    server::RdpeiServer server(pdu::RdpInputProtocolVersion::V200, std::nullopt,
                               std::make_unique<server::RdpeiHandler>());
    (void)server.process(1, in);
    return 0;
}
