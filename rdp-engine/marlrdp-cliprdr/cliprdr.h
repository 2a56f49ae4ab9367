// The client side of the clipboard static virtual channel "cliprdr" (MS-RDPECLIP).
//
// The processor decodes every reassembled channel message, keeps the channel state, answers what
// the protocol requires by itself and passes every clipboard decision to its backend
// (marlrdp-cliprdr/backend.h). It never writes to the connection: every operation returns the
// channel messages to send.
//
//   auto clip = CliprdrClient::with_all_config(std::move(backend), 60s, 7200s, 60s);
//   channels.insert(std::move(clip));                              // marlrdp_svc::StaticChannelSet
//   ...
//   auto* clip = channel->channel_processor_downcast_mut<CliprdrClient>();
//   auto out = clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)});
//   auto out = clip->initiate_paste(ClipboardFormatId::CF_UNICODETEXT);
//   auto out = clip->submit_format_data(FormatDataResponse::new_unicode_string(text));
//   // each: PduResult<SvcProcessorMessages> tagged with this processor type, to send on "cliprdr"
//
// The exchange: the server sends Clipboard Capabilities and Monitor Ready; the backend hears
// on_request_format_list and the host calls initiate_copy (capabilities, temporary directory,
// format list); the server's Format List Response makes the channel Ready (on_ready). From then on
// server Format Lists reach on_remote_copy, pastes go out through initiate_paste, and server data
// requests reach on_format_data_request and are answered through submit_format_data.
//
// Commands that come before the channel is Ready are not errors: the latest initiate_paste waits
// and goes out when the channel becomes Ready (unless a server Format List arrives first, which
// makes it stale); a submit_format_data is dropped with a debug event.
//
// Locks the client placed on the server's clipboard are released (Unlock Clipboard Data) once
// unused for the inactivity time-out or older than the maximum lifetime; file-list snapshots the
// server locked are dropped after the inactivity time-out; File Contents Requests unanswered for
// the transfer time-out are failed to the backend. The clock is the backend's now_ms(), read only
// while one of those tables holds something.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-cliprdr/backend.h"
#include "marlrdp-cliprdr/pdu.h"
#include "marlrdp-pdu/pdu_error.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_cliprdr {

// The role marker: only the client role exists.
struct Client {};

enum class CliprdrState : std::uint8_t { Initialization, Ready };
std::string_view to_string(CliprdrState state);

struct LockState {
    struct Active {
        bool operator==(const Active&) const = default;
    };
    struct Expired {
        std::uint64_t expired_at_ms = 0;
        bool operator==(const Expired&) const = default;
    };
    std::variant<Active, Expired> value;

    bool is_active() const { return std::holds_alternative<Active>(value); }
    std::string debug_string() const;
    bool operator==(const LockState&) const = default;
};

struct OutgoingLock {
    LockState state;
    std::uint64_t created_at_ms = 0;
    std::uint64_t last_used_at_ms = 0;
    bool operator==(const OutgoingLock&) const = default;
};

struct FileTransferState {
    std::int32_t file_index = 0;
    pdu::FileContentsFlags flags;
    std::uint64_t sent_at_ms = 0;
    std::uint32_t requested_size = 0;  // a RANGE answer may carry at most this many bytes
    bool operator==(const FileTransferState&) const = default;
};

inline constexpr std::size_t MAX_OUTGOING_LOCKS = 100;
inline constexpr std::size_t MAX_LOCKED_FILE_LISTS = 100;

template <typename Role>
class Cliprdr;

template <>
class Cliprdr<Client> final : public marlrdp_svc::SvcProcessor {
public:
    static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_cliprdr::Cliprdr<Client>";
    static constexpr int SVC_ORDER = marlrdp_svc::svc_order::CLIPRDR;

    using Duration = std::chrono::nanoseconds;
    using Messages = marlrdp_pdu::PduResult<marlrdp_svc::SvcProcessorMessages>;

    // Asks the backend for its capabilities once; nothing is sent.
    static std::unique_ptr<Cliprdr> with_all_config(std::unique_ptr<CliprdrBackend> backend,
                                                    Duration lock_inactivity_timeout, Duration lock_max_lifetime,
                                                    Duration transfer_timeout);

    // Announces the local clipboard's formats (in Initialization preceded by the capabilities and
    // the temporary directory). Forgets any local file offer.
    [[nodiscard]] Messages initiate_copy(const std::vector<pdu::ClipboardFormat>& available_formats);
    // Asks the server for its data in one format; only the latest request is remembered.
    [[nodiscard]] Messages initiate_paste(pdu::ClipboardFormatId requested_format);
    // Answers a Format Data Request of the server.
    [[nodiscard]] Messages submit_format_data(pdu::FormatDataResponse response);

    // For hosts that offer files: the list served under the file-list format id, and the id of the
    // drop-effect format. Cleared by initiate_copy and by a rejected format list.
    void offer_local_files(std::vector<pdu::FileDescriptor> files, pdu::ClipboardFormatId file_list_format_id,
                           std::optional<pdu::ClipboardFormatId> drop_effect_format_id);
    // For hosts that fetch files: sends a File Contents Request and records it under its stream id,
    // so that the response reaches on_file_contents_response. Only in Ready.
    [[nodiscard]] Messages request_file_contents(pdu::FileContentsRequest request);

    // SvcProcessor
    std::string debug_text() const override;
    marlrdp_svc::ChannelName channel_name() const override { return marlrdp_svc::ChannelName::literal("cliprdr"); }
    marlrdp_svc::CompressionCondition compression_condition() const override {
        return marlrdp_svc::CompressionCondition::WhenRdpDataIsCompressed;
    }
    marlrdp_svc::ChannelOptions channel_options() const override { return marlrdp_svc::ChannelOption::COMPRESS_RDP; }
    marlrdp_svc::SvcResult start() override;
    marlrdp_svc::SvcResult process(std::span<const std::uint8_t> payload) override;
    // A clipboard message is at most MAX_MESSAGE_SIZE; a larger one is dropped by the reassembly.
    std::size_t max_message_size() const override { return MAX_MESSAGE_SIZE; }
    // Room for 16 MiB of text in UTF-16 (the most the VNC side takes is 16 MiB too).
    static constexpr std::size_t MAX_MESSAGE_SIZE = 32 * 1024 * 1024;

    // State, for the host and for tests.
    CliprdrState state() const { return state_; }
    const pdu::Capabilities& capabilities() const { return capabilities_; }
    pdu::ClipboardGeneralCapabilityFlags negotiated_flags() const { return capabilities_.flags(); }
    std::optional<pdu::ClipboardFormatId> pending_format_data_request() const { return pending_format_data_request_; }
    std::optional<pdu::ClipboardFormatId> deferred_paste() const { return deferred_paste_; }
    const std::optional<std::vector<pdu::FileDescriptor>>& remote_file_list() const { return remote_file_list_; }
    std::optional<pdu::ClipboardFormatId> remote_file_list_format_id() const { return remote_file_list_format_id_; }
    const std::map<std::uint32_t, FileTransferState>& sent_file_contents_requests() const {
        return sent_file_contents_requests_;
    }
    const std::map<std::uint32_t, OutgoingLock>& outgoing_locks() const { return outgoing_locks_; }
    std::optional<std::uint32_t> current_lock_id() const { return current_lock_id_; }
    const std::map<std::uint32_t, std::vector<pdu::FileDescriptor>>& locked_file_lists() const {
        return locked_file_lists_;
    }
    CliprdrBackend& backend() { return *backend_; }
    const CliprdrBackend& backend() const { return *backend_; }

private:
    Cliprdr(std::unique_ptr<CliprdrBackend> backend, Duration lock_inactivity_timeout, Duration lock_max_lifetime,
            Duration transfer_timeout);

    using Out = std::vector<marlrdp_svc::SvcMessage>;
    Messages tagged(Out messages) const;
    bool use_long_names() const;

    Out format_data_request(pdu::ClipboardFormatId format);
    marlrdp_svc::SvcResult handle_format_list(const pdu::FormatList& list);
    Out handle_format_list_response(pdu::FormatListResponse response);
    marlrdp_svc::SvcResult handle_format_data_request(pdu::FormatDataRequest request);
    void handle_format_data_response(pdu::FormatDataResponse response);
    void handle_remote_file_list(pdu::FormatDataResponse response, pdu::ClipboardFormatId format);
    void handle_capabilities(const pdu::Capabilities& server);
    Out handle_file_contents_request(pdu::FileContentsRequest request);
    void handle_file_contents_response(pdu::FileContentsResponse response);
    void handle_lock(std::uint32_t clip_data_id);
    void handle_unlock(std::uint32_t clip_data_id);
    void expire_all_locks();
    void send_lock(Out& out);
    void fail_pending_transfers();
    // Releases timed-out locks and snapshots and fails timed-out transfers; the released locks'
    // ids join unsent_unlocks_.
    void sweep_timeouts();

    std::unique_ptr<CliprdrBackend> backend_;
    pdu::Capabilities capabilities_;
    CliprdrState state_ = CliprdrState::Initialization;
    std::optional<pdu::ClipboardFormatId> pending_format_data_request_;
    std::optional<std::vector<pdu::FileDescriptor>> local_file_list_;
    std::optional<pdu::ClipboardFormatId> local_file_list_format_id_;
    std::optional<pdu::ClipboardFormatId> local_drop_effect_format_id_;
    std::optional<std::vector<pdu::FileDescriptor>> remote_file_list_;
    std::optional<pdu::ClipboardFormatId> remote_file_list_format_id_;
    std::map<std::uint32_t, FileTransferState> sent_file_contents_requests_;
    std::map<std::uint32_t, OutgoingLock> outgoing_locks_;
    std::optional<std::uint32_t> current_lock_id_;
    // Locks released by the time-out whose Unlock has not been returned yet: a process call that
    // fails keeps them for the next one.
    std::vector<std::uint32_t> unsent_unlocks_;
    std::uint32_t next_clip_data_id_ = 1;
    Duration lock_inactivity_timeout_;
    Duration lock_max_lifetime_;
    std::map<std::uint32_t, std::vector<pdu::FileDescriptor>> locked_file_lists_;
    std::map<std::uint32_t, std::uint64_t> locked_file_list_activity_;
    Duration transfer_timeout_;
    std::optional<pdu::ClipboardFormatId> deferred_paste_;
};

using CliprdrClient = Cliprdr<Client>;

// A clipboard PDU as a message of the channel (flags: SHOW_PROTOCOL).
marlrdp_svc::SvcMessage into_cliprdr_message(pdu::ClipboardPdu pdu);

}  // namespace marlrdp_cliprdr
