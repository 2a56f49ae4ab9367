// Fast-path output frames (header, updates, every body), slow-path bodies and fast-path input:
// never crash; fast-path input decodes to a value that survives its own wire form.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/fast_path.h"
#include "marlrdp-pdu/input/fast_path.h"

using namespace marlrdp_pdu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto header = fast_path::FastPathHeader::decode(src)) {
            while (src.remaining() > 0) {
                auto update = fast_path::FastPathUpdatePdu::decode(src);
                if (!update) break;
                auto out = marlrdp_core::encode_vec(*update);
                if (!out || out->size() != update->size()) std::abort();
                (void)fast_path::FastPathUpdate::decode_with_code(update->update_code, update->data);
            }
        }
    }
    if (size > 0) {
        // The first byte picks an update code for the rest.
        const auto code = static_cast<fast_path::UpdateCode>(bytes[0] % 13);
        (void)fast_path::FastPathUpdate::decode_with_code(code, bytes.subspan(1));
    }
    (void)fast_path::decode_slow_path_pointer(bytes);
    (void)fast_path::decode_slow_path_bitmap(bytes);
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto input = input::fast_path::FastPathInput::decode(src)) {
            auto out = marlrdp_core::encode_vec(*input);
            if (out) {
                if (out->size() != input->size()) std::abort();
                marlrdp_core::ReadCursor again(*out);
                auto back = input::fast_path::FastPathInput::decode(again);
                if (!back || !(*back == *input)) std::abort();
            }
        }
    }
    return 0;
}
