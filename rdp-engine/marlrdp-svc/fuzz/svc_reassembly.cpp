// Static-channel reassembly. The input is a series of chunks, each a one-byte length and that
// many bytes, fed to one channel with a small message bound and chunk size: no message larger
// than both is delivered. Then the rest of the input is chunked at a limit taken from the input
// and must reassemble to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marlrdp-svc/svc.h"

namespace {

struct Bytes {
    std::span<const std::uint8_t> data;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const {
        MARLRDP_ENSURE_SIZE("Bytes", dst, data.size());
        dst.write_slice(data);
        return {};
    }
    std::string_view name() const { return "Bytes"; }
    std::size_t size() const { return data.size(); }
};

class Sink final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "fuzz::Sink";
    explicit Sink(std::size_t bound = marlrdp_svc::DEFAULT_MAX_MESSAGE_SIZE) : bound_(bound) {}
    std::size_t max_message_size() const override { return bound_; }
    std::string debug_text() const override { return "Sink"; }
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("fuzz"); }
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t> payload) override {
        last.assign(payload.begin(), payload.end());
        ++count;
        return std::vector<marlrdp_svc::SvcMessage>{};
    }
    std::vector<std::uint8_t> last;
    std::size_t count = 0;

private:
    std::size_t bound_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    // A small bound and chunk size, from the input, so that messages are dropped and chunks refused.
    const std::size_t bound = in.empty() ? 0 : static_cast<std::size_t>(in[0] >> 3) * 16;
    marlrdp_svc::StaticVirtualChannel channel(std::make_unique<Sink>(bound));
    std::size_t pos = 0;
    std::size_t chunks = in.empty() ? 0 : in[0] % 8;
    pos = in.empty() ? 0 : 1;
    for (std::size_t i = 0; i < chunks && pos < in.size(); ++i) {
        const std::size_t n = in[pos++];
        const std::size_t take = n < in.size() - pos ? n : in.size() - pos;
        const std::size_t max_chunk = 8 + (n & 0x7F);
        const auto* sink = channel.channel_processor_downcast_ref<Sink>();
        if (!sink) std::abort();
        const std::size_t before = sink->count;
        (void)channel.process(in.subspan(pos, take), max_chunk);
        pos += take;
        if (sink->count != before && sink->last.size() > std::max(bound, max_chunk)) std::abort();
    }

    // Round trip of the rest through a fresh channel.
    const auto rest = in.subspan(pos);
    const std::size_t max = 1600 + (rest.empty() ? 0 : rest[0]) * 57;
    std::vector<marlrdp_svc::SvcMessage> messages;
    messages.emplace_back(Bytes{rest});
    auto bufs = marlrdp_svc::ChunkProcessor::chunkify(messages, max);
    if (!bufs) std::abort();
    marlrdp_svc::StaticVirtualChannel fresh(std::make_unique<Sink>());
    for (const auto& b : *bufs) {
        if (!fresh.process(b.written())) std::abort();
    }
    const auto* sink = fresh.channel_processor_downcast_ref<Sink>();
    if (!sink || sink->count != 1 || sink->last.size() != rest.size() ||
        !std::equal(rest.begin(), rest.end(), sink->last.begin())) {
        std::abort();
    }
    return 0;
}
