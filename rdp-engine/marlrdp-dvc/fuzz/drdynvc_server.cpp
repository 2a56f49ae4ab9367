// The server half of DRDYNVC on fuzzed client messages. The input is a series of messages, each a
// two-byte length and that many bytes; a message whose length has its top bit set goes over the
// tunnel instead. Two channels are registered (ids 1 and 2), so that Create Responses, data,
// Soft-Sync and closes all meet channels in every state; after each message the server asks for
// the reliable UDP tunnel for whatever channel is open.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "marlrdp-dvc/server.h"

namespace {

class Sink final : public marlrdp_dvc::server::DvcServerProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "fuzz::ServerSink";
    explicit Sink(std::string_view name) : name_(name) {}
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return name_; }
    marlrdp_dvc::DvcResult start(std::uint32_t) override {
        marlrdp_dvc::DvcMessages out;
        out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{{1, 2, 3}}));
        return out;
    }
    marlrdp_dvc::DvcResult process(std::uint32_t, std::span<const std::uint8_t> payload) override {
        if (payload.size() > max_message_size()) std::abort();
        marlrdp_dvc::DvcMessages out;
        if (payload.size() < 4000)
            out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{{payload.begin(), payload.end()}}));
        return out;
    }
    std::size_t max_message_size() const override { return 64 * 1024; }

private:
    std::string_view name_;
};

void check(const marlrdp_svc::SvcResult& out) {
    if (!out) return;
    for (const auto& m : *out) {
        auto bytes = m.encode_unframed_pdu();
        if (!bytes || bytes->size() != m.pdu().size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_dvc::server::DrdynvcServer server;
    (void)server.add_dynamic_channel(std::make_unique<Sink>("A"));
    (void)server.add_dynamic_channel(std::make_unique<Sink>("B"));
    check(server.start());
    std::span<const std::uint8_t> in(data, size);
    for (int n = 0; in.size() >= 2 && n < 32; ++n) {
        const std::size_t word = in[0] | in[1] << 8;
        const std::size_t len = std::min<std::size_t>(word & 0x7FFF, in.size() - 2);
        const auto message = in.subspan(2, len);
        in = in.subspan(2 + len);
        check((word & 0x8000) ? server.process_tunnel(message) : server.process(message));
        for (std::uint32_t id : {1u, 2u}) {
            if (!server.is_channel_opened(id)) continue;
            const std::uint32_t ids[] = {id};
            (void)server.request_reliable_udp(ids);
        }
        if (n == 20) (void)server.close_channel(1);
    }
    (void)server.debug_text();
    return 0;
}
