// Client Info, Save Session Info, the message-channel PDUs and RemoteFX blocks: never crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-core/encode.h"
#include "marlrdp-pdu/codecs/rfx_messages.h"
#include "marlrdp-pdu/rdp/autodetect.h"
#include "marlrdp-pdu/rdp/client_info.h"
#include "marlrdp-pdu/rdp/heartbeat.h"
#include "marlrdp-pdu/rdp/multitransport.h"
#include "marlrdp-pdu/rdp/session_info.h"

using namespace marlrdp_pdu;

// Every decoder gets a fresh cursor over the same input, so a failure or a partial read in one
// block does not change what the next one sees.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto info = rdp::client_info::ClientInfoPdu::decode(src)) {
            // A decoded value that the encoder refuses is accepted here; only a written form whose
            // length differs from size() aborts.
            if (auto out = marlrdp_core::encode_vec(*info)) {
                if (out->size() != info->size()) std::abort();
            }
        }
    }
    {
        marlrdp_core::ReadCursor src(bytes);
        (void)rdp::session_info::SaveSessionInfoPdu::decode(src);
    }
    {
        marlrdp_core::ReadCursor src(bytes);
        if (auto req = rdp::autodetect::AutoDetectReqPdu::decode(src)) {
            auto out = marlrdp_core::encode_vec(*req);
            // Stricter than the Client Info check above: a decoded auto-detect request must also
            // be encodable.
            if (!out || out->size() != req->size()) std::abort();
        }
    }
    {
        marlrdp_core::ReadCursor a(bytes), b(bytes);
        (void)rdp::multitransport::MultitransportRequestPdu::decode(a);
        (void)rdp::heartbeat::HeartbeatPdu::decode(b);
    }
    {
        marlrdp_core::ReadCursor src(bytes);
        // Blocks are read back to back from one cursor. The loop stops at the first failure, since
        // the start of the next block is then unknown.
        while (src.remaining() > 0) {
            auto block = codecs::rfx::Block::decode(src);
            if (!block) break;
        }
    }
    return 0;
}
