// DRDYNVC decoding and the client behind it. The input is a series of messages, each a two-byte
// length and that many bytes. Every message is decoded as both unions (whatever decodes must
// re-encode to exactly its size) and handed to a client that has one channel registered, so
// that creation, reassembly, Soft-Sync and close all run on fuzzed input.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "marlrdp-dvc/client.h"

namespace {

class Sink final : public marlrdp_dvc::DvcClientProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "fuzz::Sink";
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return "A"; }
    marlrdp_dvc::DvcResult start(std::uint32_t) override { return marlrdp_dvc::DvcMessages{}; }
    marlrdp_dvc::DvcResult process(std::uint32_t, std::span<const std::uint8_t> payload) override {
        if (payload.size() > max_message_size()) std::abort();
        marlrdp_dvc::DvcMessages out;
        // Echo small messages so that the answers are cut and encoded too.
        if (payload.size() < 4000)
            out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{{payload.begin(), payload.end()}}));
        return out;
    }
    std::size_t max_message_size() const override { return 64 * 1024; }
};

template <typename Pdu>
void check_round_trip(std::span<const std::uint8_t> message) {
    marlrdp_core::ReadCursor src(message);
    auto pdu = Pdu::decode(src);
    if (!pdu) return;
    auto bytes = marlrdp_core::encode_vec(*pdu);
    if (bytes && bytes->size() != pdu->size()) std::abort();
    if (message.size() < 128) (void)pdu->debug_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_dvc::client::DrdynvcClient client;
    client.with_dynamic_channel(std::make_unique<Sink>());
    client.enable_soft_sync_tunnel(marlrdp_dvc::pdu::SoftSyncTunnelType{1});
    std::span<const std::uint8_t> in(data, size);
    for (int n = 0; in.size() >= 2 && n < 32; ++n) {
        const std::size_t len = std::min<std::size_t>(in[0] | in[1] << 8, in.size() - 2);
        const auto message = in.subspan(2, len);
        in = in.subspan(2 + len);
        check_round_trip<marlrdp_dvc::pdu::DrdynvcServerPdu>(message);
        check_round_trip<marlrdp_dvc::pdu::DrdynvcClientPdu>(message);
        if (auto out = client.process(message)) {
            for (const auto& m : *out) {
                auto bytes = m.encode_unframed_pdu();
                if (!bytes || bytes->size() != m.pdu().size()) std::abort();
            }
        }
        (void)client.process_tunnel(marlrdp_dvc::pdu::SoftSyncTunnelType{1}, message);
    }
    (void)client.debug_text();
    return 0;
}
