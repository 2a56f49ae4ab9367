// The slow-path processor over X.224 frames (each a u16 length and the bytes): the I/O and message
// channels, the clipboard stand-in, and the dynamic-channel client with display control behind
// "drdynvc". Every frame either fails cleanly or yields outputs the active stage can convert.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/recording.h"
#include "marlrdp-session/x224.h"

using namespace marlrdp_session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_svc::StaticChannelSet channels;
    channels.insert(std::make_unique<test::IgnoredClipboard>());
    auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
    channels.insert(std::move(dvc));
    channels.attach_channel_id<test::IgnoredClipboard>(1005);
    channels.attach_channel_id<marlrdp_dvc::client::DrdynvcClient>(1004);
    x224::Processor processor(std::move(channels), 0x103EA, 1007, 1003, 1008);

    std::size_t pos = 0;
    for (int frames = 0; frames < 6 && pos + 2 <= size; ++frames) {
        const std::size_t len = std::min<std::size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
        pos += 2;
        auto out = processor.process(std::span<const std::uint8_t>(data + pos, len), nullptr);
        pos += len;
        if (!out) continue;
        for (auto& o : *out) {
            if (o.is<x224::ProcessorOutput::SlowPathGraphics>() || o.is<x224::ProcessorOutput::SlowPathPointer>())
                continue;
            if (!active_stage::to_active_stage_output(std::move(o))) std::abort();
        }
    }
    return 0;
}
