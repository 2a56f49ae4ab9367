// The active stage end to end over both kinds of frame: each frame is one action byte (bit 0: X.224
// or fast path), a u16 length and the bytes. Frames on the I/O, message and static channels reach
// the slow-path processor, the clipboard stand-in and the dynamic-channel client with display control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-displaycontrol/client.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/tests/support/recording.h"

using namespace marlrdp_session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marlrdp_connector::ConnectionResult r;
    r.io_channel_id = 1003;
    r.user_channel_id = 1007;
    r.share_id = 0x103EA;
    r.desktop_size = {160, 120};
    r.message_channel_id = 1008;
    r.enable_server_pointer = true;
    r.pointer_software_rendering = size > 0 && (data[0] & 1) != 0;
    r.static_channels.insert(std::make_unique<test::IgnoredClipboard>());
    auto dvc = std::make_unique<marlrdp_dvc::client::DrdynvcClient>();
    dvc->with_dynamic_channel(std::make_unique<marlrdp_displaycontrol::client::DisplayControlClient>());
    r.static_channels.insert(std::move(dvc));
    r.static_channels.attach_channel_id<test::IgnoredClipboard>(1005);
    r.static_channels.attach_channel_id<marlrdp_dvc::client::DrdynvcClient>(1004);
    auto stage = active_stage::ActiveStageBuilder(std::move(r)).build();
    auto image = image::DecodedImage::create(image::PixelFormat::BgrA32, 160, 120);
    if (!stage || !image) std::abort();

    std::size_t pos = 0;
    for (int frames = 0; frames < 16 && pos + 3 <= size; ++frames) {
        const auto action = (data[pos] & 1) ? marlrdp_pdu::PduFrameAction::X224 : marlrdp_pdu::PduFrameAction::FastPath;
        const std::size_t len = std::min<std::size_t>(data[pos + 1] | (data[pos + 2] << 8), size - pos - 3);
        pos += 3;
        auto out = stage->process(*image, action, std::span<const std::uint8_t>(data + pos, len));
        pos += len;
        if (!out) continue;
        for (const auto& o : *out) {
            if (const auto* d = o.get_if<active_stage::ActiveStageOutput::DirtyRegion>()) {
                if (d->rect != image::InclusiveRectangle{} && (d->rect.right >= 160 || d->rect.bottom >= 120)) std::abort();
            }
        }
        (void)stage->encode_resize(640, 480, std::nullopt, std::nullopt);
    }
    return 0;
}
