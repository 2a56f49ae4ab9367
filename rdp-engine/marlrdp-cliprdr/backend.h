// The host's side of the clipboard channel.
//
// The clipboard processor (marlrdp-cliprdr/cliprdr.h) owns exactly one backend and calls it
// synchronously, on the thread that runs the processor, from inside its own operations. A backend
// never sends anything and never calls back into the processor: it records or queues what it
// needs, and the host later calls the processor's initiate_copy / initiate_paste /
// submit_format_data and sends what they return.
//
// Calling order within one received message:
//   Format List:                 on_outgoing_locks_expired (only if locks expired), on_remote_copy
//   Format List Response Fail:   on_file_contents_response per pending transfer, on_format_list_response(false)
//   Format List Response Ok
//     (first one, channel Ready): on_ready, on_format_list_response(true)
//   Clipboard Capabilities:      on_process_negotiated_capabilities (after the negotiation)
//
// Arguments passed by value are handed over; spans are valid only during the call. A
// FormatDataResponse or FileContentsResponse handed over may still view the received message
// bytes: call into_owned() on it to keep it past the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-core/as_any.h"

namespace marlrdp_cliprdr {

class CliprdrBackend : public marlrdp_core::AsAny {
public:
    ~CliprdrBackend() override = default;

    virtual std::string debug_text() const { return "CliprdrBackend"; }

    // Copied into the Temporary Directory PDU that initiate_copy sends before the channel is Ready.
    virtual std::string_view temporary_directory() = 0;
    // Asked once, at construction; the processor adds USE_LONG_FORMAT_NAMES itself.
    virtual pdu::ClipboardGeneralCapabilityFlags client_capabilities() = 0;
    // Once, when the server accepted the first format list.
    virtual void on_ready() = 0;
    // On every Monitor Ready: the host is expected to call initiate_copy.
    virtual void on_request_format_list() = 0;
    // On every Format List Response, after the processor's own handling.
    virtual void on_format_list_response(bool ok) { (void)ok; }
    // After every Clipboard Capabilities PDU, with the negotiated general flags.
    virtual void on_process_negotiated_capabilities(pdu::ClipboardGeneralCapabilityFlags flags) = 0;
    // The server's formats exactly as listed (names included).
    virtual void on_remote_copy(std::span<const pdu::ClipboardFormat> formats) = 0;
    // A data request the processor does not serve itself; the host answers with submit_format_data.
    virtual void on_format_data_request(pdu::FormatDataRequest request) = 0;
    // Every data response except a successfully read server file list; failures too (is_error).
    virtual void on_format_data_response(pdu::FormatDataResponse response) = 0;
    // A File Contents Request the processor accepted.
    virtual void on_file_contents_request(pdu::FileContentsRequest request) = 0;
    // A File Contents Response matching a sent request (sanitised), or the failure of a pending one.
    virtual void on_file_contents_response(pdu::FileContentsResponse response) = 0;
    // The server locked (accepted) / unlocked our clipboard data under a clip data id.
    virtual void on_remote_lock(std::uint32_t clip_data_id) { (void)clip_data_id; }
    virtual void on_remote_unlock(std::uint32_t clip_data_id) { (void)clip_data_id; }
    // The server's file list, names made safe; the id of the current outgoing lock, if any.
    virtual void on_remote_file_list(std::span<const pdu::FileDescriptor> files,
                                     std::optional<std::uint32_t> clip_data_id) {
        (void)files;
        (void)clip_data_id;
    }
    // Outgoing locks released (Unlock Clipboard Data sent) because they timed out.
    virtual void on_outgoing_locks_cleared(std::span<const std::uint32_t> clip_data_ids) { (void)clip_data_ids; }
    // Active outgoing locks that a new server Format List turned into expired ones; never empty.
    virtual void on_outgoing_locks_expired(std::span<const std::uint32_t> clip_data_ids) { (void)clip_data_ids; }
    // Monotonic milliseconds from an origin of the backend's choice; never goes backwards.
    virtual std::uint64_t now_ms() = 0;
    // Milliseconds from t to now, 0 when t lies ahead of now.
    virtual std::uint64_t elapsed_ms(std::uint64_t t) = 0;

protected:
    CliprdrBackend() = default;
    CliprdrBackend(const CliprdrBackend&) = default;
    CliprdrBackend& operator=(const CliprdrBackend&) = default;
};

}  // namespace marlrdp_cliprdr
