/*
 * Drives the client end of the clipboard channel as a state machine: host calls build outgoing
 * messages, while process decodes one incoming message, sweeps the time-outs and hands the message
 * to its handler. The two paths meet in shared members: initiate_copy needs the accepting answer
 * seen in handle_format_list_response to reach Ready, and a paste leaves a pending format id that
 * handle_format_data_response consumes. Three tables keyed by id hold locks placed on the server,
 * snapshots locked by the server and unanswered file requests. Their ages are checked only when a
 * message arrives, so a silent channel times nothing out.
 */
#include "marlrdp-cliprdr/cliprdr.h"

#include <algorithm>

#include "marlrdp-cliprdr/events.h"
#include "marlrdp-cliprdr/file_path.h"
#include "marlrdp-core/decode.h"

namespace marlrdp_cliprdr {

using namespace pdu;
using events::Level;

namespace {

// Context text attached to errors raised while an incoming message is handled;
// handle_format_data_request uses it too, because it runs inside process.
constexpr std::string_view kProcessCtx =
    "<marlrdp_cliprdr::Cliprdr<_> as marlrdp_svc::SvcProcessor>::process::{{closure}}";
constexpr std::string_view kInitiateCopyCtx = "marlrdp_cliprdr::Cliprdr<_>::initiate_copy::{{closure}}";
constexpr std::string_view kNotReady = "clipboard channel is not in Ready state";

std::string num(std::uint64_t v) { return std::to_string(v); }

// Rounds towards zero and turns a negative duration into 0, so 1,999,999 ns becomes 1 ms. A
// time-out that comes out as 0 is already due at the next sweep, because the sweep compares with
// >=.
std::uint64_t to_ms(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Elapsed time that stops at 0 when the clock has gone back. With now 5 and then 9, plain unsigned
// subtraction would wrap to a huge number and expire every entry at once.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

}  // namespace

std::string_view to_string(CliprdrState state) { return state == CliprdrState::Ready ? "Ready" : "Initialization"; }

std::string LockState::debug_string() const {
    if (const auto* e = std::get_if<Expired>(&value)) return "Expired { expired_at_ms: " + num(e->expired_at_ms) + " }";
    return "Active";
}

marlrdp_svc::SvcMessage into_cliprdr_message(ClipboardPdu pdu) {
    return marlrdp_svc::SvcMessage(std::move(pdu)).with_flags(marlrdp_svc::ChannelFlag::SHOW_PROTOCOL);
}

// ---- construction ----

Cliprdr<Client>::Cliprdr(std::unique_ptr<CliprdrBackend> backend, Duration lock_inactivity_timeout,
                         Duration lock_max_lifetime, Duration transfer_timeout)
    : backend_(std::move(backend)),
      lock_inactivity_timeout_(lock_inactivity_timeout),
      lock_max_lifetime_(lock_max_lifetime),
      transfer_timeout_(transfer_timeout) {
    // Long format names are requested whatever the backend reports. Until handle_capabilities
    // runs, negotiated_flags returns this client-side set.
    auto flags = backend_->client_capabilities();
    flags |= ClipboardGeneralCapabilityFlag::USE_LONG_FORMAT_NAMES;
    capabilities_ = Capabilities::create(ClipboardProtocolVersion::V2(), flags);
}

std::unique_ptr<Cliprdr<Client>> Cliprdr<Client>::with_all_config(std::unique_ptr<CliprdrBackend> backend,
                                                                  Duration lock_inactivity_timeout,
                                                                  Duration lock_max_lifetime,
                                                                  Duration transfer_timeout) {
    // The constructor is private, so std::make_unique could not call it; the plain new is owned at
    // once by the returned pointer.
    return std::unique_ptr<Cliprdr>(
        new Cliprdr(std::move(backend), lock_inactivity_timeout, lock_max_lifetime, transfer_timeout));
}

// Prints table sizes and not their contents, so no file names or clipboard data appear in the
// text.
std::string Cliprdr<Client>::debug_text() const {
    std::string out = "Cliprdr { backend: " + backend_->debug_text();
    out += ", state: " + std::string(to_string(state_));
    out += ", negotiated_flags: " + to_string(negotiated_flags());
    out += ", outgoing_locks: " + num(outgoing_locks_.size());
    out += ", locked_file_lists: " + num(locked_file_lists_.size());
    out += ", sent_file_contents_requests: " + num(sent_file_contents_requests_.size());
    out += " }";
    return out;
}

Cliprdr<Client>::Messages Cliprdr<Client>::tagged(Out messages) const {
    return marlrdp_svc::SvcProcessorMessages::of<Cliprdr<Client>>(std::move(messages));
}

// Format lists are encoded and parsed with this same flag, so both directions follow the current
// negotiated set.
bool Cliprdr<Client>::use_long_names() const {
    return negotiated_flags().contains(ClipboardGeneralCapabilityFlag::USE_LONG_FORMAT_NAMES);
}

// ---- host-facing operations ----

Cliprdr<Client>::Messages Cliprdr<Client>::initiate_copy(const std::vector<ClipboardFormat>& available_formats) {
    // A new copy replaces the earlier offer, so a host that offers files has to call
    // offer_local_files after this call; an offer made before it is lost here.
    local_file_list_.reset();
    local_file_list_format_id_.reset();
    local_drop_effect_format_id_.reset();

    Out out;
    // The state does not change here but only when the server accepts the list. A second copy made
    // before that answer therefore sends the capabilities and the directory again.
    if (state_ == CliprdrState::Initialization) {
        out.push_back(into_cliprdr_message(capabilities_));
        MARLRDP_TRY_MAP(auto dir, ClientTemporaryDirectory::create(backend_->temporary_directory()),
                        marlrdp_pdu::pdu_encode_error, kInitiateCopyCtx);
        out.push_back(into_cliprdr_message(std::move(dir)));
    } else {
        CLIPRDR_EVENT(Level::Trace, "User initiated copy, sending format list");
    }
    // The short or long name layout is fixed at this point, so the server's capabilities should
    // have been processed before the host announces its formats.
    MARLRDP_TRY_MAP(auto list, FormatList::new_unicode(available_formats, use_long_names()),
                    marlrdp_pdu::pdu_encode_error, kInitiateCopyCtx);
    out.push_back(into_cliprdr_message(std::move(list)));
    return tagged(std::move(out));
}

Cliprdr<Client>::Out Cliprdr<Client>::format_data_request(ClipboardFormatId format) {
    // A Format Data Response carries no format id, so this record is the only way
    // handle_format_data_response can tell a file list from other data.
    pending_format_data_request_ = format;
    if (remote_file_list_format_id_ == format) {
        CLIPRDR_EVENT(Level::Trace, "User initiated paste for FileGroupDescriptorW", {"format_id", num(format.value)});
    }
    Out out;
    out.push_back(into_cliprdr_message(FormatDataRequest{format}));
    return out;
}

Cliprdr<Client>::Messages Cliprdr<Client>::initiate_paste(ClipboardFormatId requested_format) {
    if (state_ != CliprdrState::Ready) {
        // The server may announce its clipboard before it accepted ours; the paste waits for Ready.
        deferred_paste_ = requested_format;
        CLIPRDR_EVENT(Level::Debug, "Paste requested before the clipboard channel is ready; deferred",
                      {"format_id", num(requested_format.value)});
        // Deferral counts as success with nothing to send. A second early paste overwrites the
        // first, so at most one request goes out later.
        return tagged({});
    }
    return tagged(format_data_request(requested_format));
}

// Unlike a paste, an early answer is not kept: it yields an empty, successful result.
Cliprdr<Client>::Messages Cliprdr<Client>::submit_format_data(FormatDataResponse response) {
    if (state_ != CliprdrState::Ready) {
        CLIPRDR_EVENT(Level::Debug, "Format data submitted before the clipboard channel is ready; dropped",
                      {"state", std::string(to_string(state_))});
        return tagged({});
    }
    // The message outlives this call, so data that is only borrowed is turned into an owned copy
    // before it is queued.
    if (!response.data.is_owned()) response = response.into_owned();
    Out out;
    out.push_back(into_cliprdr_message(std::move(response)));
    return tagged(std::move(out));
}

void Cliprdr<Client>::offer_local_files(std::vector<FileDescriptor> files, ClipboardFormatId file_list_format_id,
                                        std::optional<ClipboardFormatId> drop_effect_format_id) {
    // Nothing is sent here. The list and its format id are set together and cleared together, and
    // snapshots the server has already locked are separate copies that keep their old contents.
    local_file_list_ = std::move(files);
    local_file_list_format_id_ = file_list_format_id;
    local_drop_effect_format_id_ = drop_effect_format_id;
}

Cliprdr<Client>::Messages Cliprdr<Client>::request_file_contents(FileContentsRequest request) {
    // This is an error and not a deferral, so the caller learns that no response will follow;
    // nothing has been recorded at this point.
    if (state_ != CliprdrState::Ready) {
        return std::unexpected(marlrdp_pdu::pdu_other_error("request_file_contents", kNotReady));
    }
    // The index, flags and size are kept because the response is later checked against them.
    // Reusing a stream id that is still outstanding replaces its entry and restarts its time-out.
    sent_file_contents_requests_[request.stream_id] =
        FileTransferState{request.index, request.flags, backend_->now_ms(), request.requested_size};
    // A request made under a lock counts as use and postpones the lock's inactivity release,
    // though not its maximum lifetime. An id missing from the table is still sent but refreshes
    // nothing.
    if (request.data_id) {
        if (auto it = outgoing_locks_.find(*request.data_id); it != outgoing_locks_.end()) {
            it->second.last_used_at_ms = sent_file_contents_requests_[request.stream_id].sent_at_ms;
        }
    }
    Out out;
    out.push_back(into_cliprdr_message(request));
    return tagged(std::move(out));
}

// ---- SvcProcessor ----

marlrdp_svc::SvcResult Cliprdr<Client>::start() {
    // The server opens the exchange, so starting yields no messages. A start in the wrong state is
    // logged but does not fail.
    if (state_ != CliprdrState::Initialization) {
        CLIPRDR_EVENT(Level::Error, "Attempted to start clipboard static virtual channel in invalid state",
                      {"state", std::string(to_string(state_))});
    }
    return Out{};
}

marlrdp_svc::SvcResult Cliprdr<Client>::process(std::span<const std::uint8_t> payload) {
    // Decoding comes first, so a malformed message ends the call before any state changes or
    // time-outs run.
    MARLRDP_TRY_MAP(auto decoded, marlrdp_core::decode<ClipboardPdu>(payload), marlrdp_pdu::pdu_decode_error,
                    kProcessCtx);

    // Sweeping before the dispatch decides what happens to a late answer. With a 60,000 ms
    // transfer time-out, a request sent at 1,000 and answered at 61,000 is failed here, and its
    // response then finds no entry and is dropped.
    sweep_timeouts();

    Out out;
    auto& pdu = decoded.value;
    if (std::holds_alternative<ClipboardPdu::MonitorReady>(pdu)) {
        backend_->on_request_format_list();
    } else if (auto* list = std::get_if<FormatList>(&pdu)) {
        MARLRDP_TRY_ASSIGN(out, handle_format_list(*list));
    } else if (auto* response = std::get_if<FormatListResponse>(&pdu)) {
        out = handle_format_list_response(*response);
    } else if (auto* request = std::get_if<FormatDataRequest>(&pdu)) {
        MARLRDP_TRY_ASSIGN(out, handle_format_data_request(*request));
    } else if (auto* data = std::get_if<FormatDataResponse>(&pdu)) {
        handle_format_data_response(std::move(*data));
    } else if (std::holds_alternative<ClientTemporaryDirectory>(pdu)) {
        // Only the client sends it.
    } else if (auto* caps = std::get_if<Capabilities>(&pdu)) {
        handle_capabilities(*caps);
    } else if (auto* fc_request = std::get_if<FileContentsRequest>(&pdu)) {
        out = handle_file_contents_request(*fc_request);
    } else if (auto* fc_response = std::get_if<FileContentsResponse>(&pdu)) {
        handle_file_contents_response(std::move(*fc_response));
    } else if (auto* lock = std::get_if<ClipboardPdu::LockData>(&pdu)) {
        handle_lock(lock->id.clip_data_id);
    } else if (auto* unlock = std::get_if<ClipboardPdu::UnlockData>(&pdu)) {
        handle_unlock(unlock->id.clip_data_id);
    }
    // Unlocks follow whatever the handler produced. The queue is emptied only after its ids have
    // become messages, which is why a handler's early error return must stay above this step.
    for (auto id : unsent_unlocks_) out.push_back(into_cliprdr_message(ClipboardPdu::UnlockData{LockDataId{id}}));
    unsent_unlocks_.clear();
    return out;
}

// ---- handlers ----

void Cliprdr<Client>::handle_capabilities(const Capabilities& server) {
    // The client's own set is lowered in place, so the set that initiate_copy sends, the name
    // layout, locking and file streaming all follow the result from here on.
    capabilities_.downgrade(server);
    backend_->on_process_negotiated_capabilities(negotiated_flags());
}

marlrdp_svc::SvcResult Cliprdr<Client>::handle_format_list(const FormatList& list) {
    // Everything tied to the server's previous clipboard is dropped, even if the new list then
    // fails to parse. With the pending id gone, a late answer to an old file-list request goes to
    // the backend as ordinary data.
    remote_file_list_.reset();
    remote_file_list_format_id_.reset();
    pending_format_data_request_.reset();
    // A paste asked for before Ready was meant for the clipboard this list replaces.
    deferred_paste_.reset();

    // This has to run before send_lock: it clears current_lock_id_, which would otherwise wipe out
    // the lock taken for the new list.
    expire_all_locks();

    MARLRDP_TRY_ASSIGN(const auto formats, list.get_formats(use_long_names()));
    // The backend hears of the formats before the file-list id is looked up, so
    // remote_file_list_format_id() is still empty during this callback.
    backend_->on_remote_copy(formats);

    for (const auto& f : formats) {
        // The id for this format is chosen by the sender, so it can only be found by name; the
        // first match wins.
        if (f.name && *f.name == kFileGroupDescriptorW) {
            remote_file_list_format_id_ = f.id;
            CLIPRDR_EVENT(Level::Trace, "FileGroupDescriptorW format available in FormatList",
                          {"format_id", num(f.id.value)});
            break;
        }
    }

    Out out;
    out.push_back(into_cliprdr_message(FormatListResponse::Ok));
    // A lock is taken only when the server offers files, since only file contents are fetched
    // later in pieces. A list that arrives during Initialization is answered but not locked.
    if (remote_file_list_format_id_ && state_ == CliprdrState::Ready &&
        negotiated_flags().contains(ClipboardGeneralCapabilityFlag::CAN_LOCK_CLIPDATA)) {
        send_lock(out);
    }
    return out;
}

Cliprdr<Client>::Out Cliprdr<Client>::handle_format_list_response(FormatListResponse response) {
    Out out;
    // A rejection leaves the state alone: during Initialization the channel stays there, and the
    // next initiate_copy repeats the full opening sequence.
    if (response == FormatListResponse::Fail) {
        CLIPRDR_EVENT(Level::Warn, "Remote rejected our format list, clearing local clipboard state");
        local_file_list_.reset();
        local_file_list_format_id_.reset();
        local_drop_effect_format_id_.reset();
        fail_pending_transfers();
        backend_->on_format_list_response(false);
        return out;
    }
    if (state_ == CliprdrState::Initialization) {
        CLIPRDR_EVENT(Level::Debug, "Clipboard virtual channel initialized");
        // The state changes before the callbacks, so a backend that looks at the channel from
        // on_ready already sees Ready.
        state_ = CliprdrState::Ready;
        backend_->on_ready();
        backend_->on_format_list_response(true);
        // Taking the value out while clearing it makes sure the paste is sent once, and later
        // accepted lists do not repeat it.
        if (auto deferred = std::exchange(deferred_paste_, std::nullopt)) {
            CLIPRDR_EVENT(Level::Debug, "Sending the paste deferred until the channel was ready",
                          {"format_id", num(deferred->value)});
            out = format_data_request(*deferred);
        }
        return out;
    }
    CLIPRDR_EVENT(Level::Trace, "Remote accepted format list");
    backend_->on_format_list_response(true);
    return out;
}

marlrdp_svc::SvcResult Cliprdr<Client>::handle_format_data_request(FormatDataRequest request) {
    Out out;
    // An unset optional never equals an id, so without an offer this test fails and the request
    // moves on. The four bytes sent are the number 1 as a little-endian 32-bit value.
    if (local_drop_effect_format_id_ == request.requested_format) {
        // DROPEFFECT_COPY
        out.push_back(into_cliprdr_message(FormatDataResponse::new_data({1, 0, 0, 0})));
        return out;
    }
    if (local_file_list_format_id_ == request.requested_format) {
        // The stored list is answered here without asking the backend. If there is no list, the
        // request still reaches the backend below.
        if (local_file_list_) {
            CLIPRDR_EVENT(Level::Debug, "Responding to FileGroupDescriptorW request with stored file list",
                          {"format_id", num(request.requested_format.value)}, {"files", num(local_file_list_->size())});
            MARLRDP_TRY_MAP(auto response, FormatDataResponse::new_file_list(PackedFileList{*local_file_list_}),
                            marlrdp_pdu::pdu_encode_error, kProcessCtx);
            out.push_back(into_cliprdr_message(std::move(response)));
            return out;
        }
        CLIPRDR_EVENT(Level::Warn, "Received FormatDataRequest for file list format but no file list stored");
    }
    backend_->on_format_data_request(request);
    return out;
}

void Cliprdr<Client>::handle_format_data_response(FormatDataResponse response) {
    // Each response uses up the pending id, whatever its outcome, so a second response cannot be
    // taken for a file list.
    const auto pending = std::exchange(pending_format_data_request_, std::nullopt);
    if (pending && remote_file_list_format_id_ && *pending == *remote_file_list_format_id_) {
        handle_remote_file_list(std::move(response), *pending);
        return;
    }
    backend_->on_format_data_response(std::move(response));
}

void Cliprdr<Client>::handle_remote_file_list(FormatDataResponse response, ClipboardFormatId format) {
    // Failed and unreadable lists go through the ordinary data callback, so the backend still
    // learns that its paste has ended.
    if (response.is_error) {
        CLIPRDR_EVENT(Level::Warn, "FileGroupDescriptorW request failed", {"format_id", num(format.value)});
        backend_->on_format_data_response(std::move(response));
        return;
    }
    auto list = response.to_file_list();
    if (!list) {
        CLIPRDR_EVENT(Level::Error, "Failed to parse FileGroupDescriptorW from FormatDataResponse",
                      {"error", list.error().to_string()});
        backend_->on_format_data_response(std::move(response));
        return;
    }
    // Names come from the server and are cleaned before the backend sees them. A rejected entry
    // gets a placeholder name and is not removed, because file requests address files by position:
    // if the second of three names is bad, the third file must stay at index 2.
    for (auto& file : list->files) {
        auto safe = sanitize_file_path(file.name);
        if (!safe) {
            CLIPRDR_EVENT(Level::Warn, "Rejecting file with invalid name from remote", {"name", file.name});
            file.name = std::string(kUnnamedFile);
            file.relative_path.reset();
            continue;
        }
        if (safe->file_name != file.name || safe->relative_path != file.relative_path) {
            CLIPRDR_EVENT(Level::Warn, "Sanitized file path from remote", {"original", file.name},
                          {"file_name", safe->file_name}, {"relative_path", safe->relative_path.value_or("")});
        }
        file.name = std::move(safe->file_name);
        file.relative_path = std::move(safe->relative_path);
    }
    CLIPRDR_EVENT(Level::Debug, "Received FileGroupDescriptorW from remote", {"files", num(list->files.size())});
    // The list is passed before it is moved into the member, since it would be empty afterwards.
    // The lock id lets the backend tie its file requests to this clipboard; it is empty when no
    // lock is held.
    backend_->on_remote_file_list(list->files, current_lock_id_);
    remote_file_list_ = std::move(list->files);
}

Cliprdr<Client>::Out Cliprdr<Client>::handle_file_contents_request(FileContentsRequest request) {
    Out out;
    // Every refusal must echo the request's stream id, as the server matches answers by it.
    auto refuse = [&out, &request] {
        out.push_back(into_cliprdr_message(FileContentsResponse::new_error(request.stream_id)));
    };
    if (!negotiated_flags().contains(ClipboardGeneralCapabilityFlag::STREAM_FILECLIP_ENABLED)) {
        CLIPRDR_EVENT(Level::Warn, "Received FileContentsRequest but CB_STREAM_FILECLIP_ENABLED not negotiated",
                      {"stream_id", num(request.stream_id)});
        refuse();
        return out;
    }
    const std::vector<FileDescriptor>* files = nullptr;
    // A snapshot is preferred so that the index refers to the files as they were when the server
    // locked them, even if the local offer has changed since.
    if (request.data_id) {
        const std::uint32_t c = *request.data_id;
        if (auto it = locked_file_lists_.find(c); it != locked_file_lists_.end()) {
            files = &it->second;
            // Reading from a snapshot counts as activity and restarts its inactivity time-out.
            locked_file_list_activity_[c] = backend_->now_ms();
            CLIPRDR_EVENT(Level::Debug, "Using locked file list snapshot for FileContentsRequest",
                          {"stream_id", num(request.stream_id)}, {"clip_data_id", num(c)});
        } else {
            CLIPRDR_EVENT(Level::Debug, "Locked file list snapshot expired, falling back to local file list",
                          {"stream_id", num(request.stream_id)}, {"clip_data_id", num(c)});
        }
    }
    if (!files) {
        if (!local_file_list_) {
            CLIPRDR_EVENT(Level::Warn, "Received FileContentsRequest but no file list available",
                          {"stream_id", num(request.stream_id)});
            refuse();
            return out;
        }
        files = &*local_file_list_;
    }
    // With three files, indexes 0 to 2 pass, while -1 and 3 are refused. The backend therefore
    // only receives positions that exist in the chosen list.
    if (request.index < 0 || static_cast<std::size_t>(request.index) >= files->size()) {
        CLIPRDR_EVENT(Level::Warn, "Received FileContentsRequest with index out of bounds",
                      {"stream_id", num(request.stream_id)}, {"index", std::to_string(request.index)},
                      {"files", num(files->size())},
                      {"clip_data_id", request.data_id ? num(*request.data_id) : std::string("none")});
        refuse();
        return out;
    }
    CLIPRDR_EVENT(Level::Debug, "Processing FileContentsRequest", {"stream_id", num(request.stream_id)},
                  {"index", std::to_string(request.index)}, {"flags", to_string(request.flags)});
    backend_->on_file_contents_request(request);
    return out;
}

void Cliprdr<Client>::handle_file_contents_response(FileContentsResponse response) {
    // Only a response to a recorded request goes further. The entry is removed at once, so a
    // repeated response for the same stream id is dropped, as is one whose request has timed out
    // or been failed.
    auto it = sent_file_contents_requests_.find(response.stream_id);
    if (it == sent_file_contents_requests_.end()) {
        CLIPRDR_EVENT(Level::Warn,
                      "Received FileContentsResponse for unknown streamId (no matching request sent); dropping",
                      {"stream_id", num(response.stream_id)});
        return;
    }
    // This is a copy because the entry is erased on the next line, yet its flags and size are
    // still needed: the response itself does not say whether it answers a SIZE or a RANGE request.
    const FileTransferState sent = it->second;
    sent_file_contents_requests_.erase(it);
    CLIPRDR_EVENT(Level::Debug, "Received FileContentsResponse", {"stream_id", num(response.stream_id)},
                  {"file_index", std::to_string(sent.file_index)}, {"is_error", response.is_error ? "true" : "false"},
                  {"data_len", num(response.data.size())});
    if (response.is_error) {
        CLIPRDR_EVENT(Level::Warn, "FileContentsResponse indicates failure (CB_RESPONSE_FAIL)",
                      {"stream_id", num(response.stream_id)});
        if (!response.data.empty()) {
            CLIPRDR_EVENT(Level::Warn, "Sanitizing error response: clearing non-empty data per MS-RDPECLIP 2.2.5.4",
                          {"stream_id", num(response.stream_id)}, {"data_len", num(response.data.size())});
            response = FileContentsResponse::new_error(response.stream_id);
        }
    } else if (sent.flags.contains(FileContentsFlag::SIZE) && response.data.size() != 8) {
        // A file size is one 64-bit number, so an answer of 4 bytes, or of none, is handed on as a
        // failure.
        CLIPRDR_EVENT(Level::Warn,
                      "Converting malformed SIZE response to error: expected 8 bytes per MS-RDPECLIP 2.2.5.4",
                      {"stream_id", num(response.stream_id)}, {"data_len", num(response.data.size())});
        response = FileContentsResponse::new_error(response.stream_id);
    } else if (!sent.flags.contains(FileContentsFlag::SIZE) && response.data.size() > sent.requested_size) {
        // For a request of 65,536 bytes, an answer of 65,537 becomes an error, while 65,536 or
        // fewer pass; a short answer is normal near the end of a file.
        CLIPRDR_EVENT(Level::Warn, "Converting oversized RANGE response to error: more bytes than requested",
                      {"stream_id", num(response.stream_id)}, {"data_len", num(response.data.size())},
                      {"requested", num(sent.requested_size)});
        response = FileContentsResponse::new_error(response.stream_id);
    }
    backend_->on_file_contents_response(std::move(response));
}

void Cliprdr<Client>::fail_pending_transfers() {
    if (sent_file_contents_requests_.empty()) return;
    CLIPRDR_EVENT(Level::Debug, "Clearing pending file contents requests due to FormatListResponse::Fail",
                  {"count", num(sent_file_contents_requests_.size())});
    // The table is moved out and emptied before any callback, so a backend that issues new
    // requests from the callback does not disturb this loop. The explicit clear is needed because
    // a moved-from map has no guaranteed contents.
    auto pending = std::move(sent_file_contents_requests_);
    sent_file_contents_requests_.clear();
    for (const auto& [stream_id, state] : pending) {
        (void)state;
        backend_->on_file_contents_response(FileContentsResponse::new_error(stream_id));
    }
}

// ---- locks ----

void Cliprdr<Client>::expire_all_locks() {
    const auto active = static_cast<std::size_t>(std::count_if(
        outgoing_locks_.begin(), outgoing_locks_.end(), [](const auto& e) { return e.second.state.is_active(); }));
    if (active > 0) {
        CLIPRDR_EVENT(Level::Debug, "Expiring active locks due to clipboard change (new FormatList received)",
                      {"count", num(active)});
    }
    std::vector<std::uint32_t> expired;
    if (!outgoing_locks_.empty()) {
        const std::uint64_t now = backend_->now_ms();
        for (auto& [id, lock] : outgoing_locks_) {
            // Locks that expired earlier keep their first expiry time. One that expired at 1,000
            // stays at 1,000 when another list arrives at 50,000; otherwise frequent copies would
            // keep postponing its release.
            if (!lock.state.is_active()) continue;
            lock.state.value = LockState::Expired{now};
            expired.push_back(id);
        }
    }
    current_lock_id_.reset();
    if (!expired.empty()) {
        CLIPRDR_EVENT(Level::Debug, "Expiring locks due to clipboard change", {"count", num(expired.size())},
                      {"inactivity_timeout_s", num(to_ms(lock_inactivity_timeout_) / 1000)},
                      {"max_lifetime_s", num(to_ms(lock_max_lifetime_) / 1000)});
        // Expired locks stay in the table and on the server, so transfers already running can
        // finish; sweep_timeouts releases them later.
        backend_->on_outgoing_locks_expired(expired);
    }
}

void Cliprdr<Client>::send_lock(Out& out) {
    // Expired locks still waiting for release count towards the limit too. Skipping the lock does
    // not affect the reply to the format list.
    if (outgoing_locks_.size() >= MAX_OUTGOING_LOCKS) {
        CLIPRDR_EVENT(Level::Warn, "Too many outgoing locks, skipping automatic lock",
                      {"count", num(outgoing_locks_.size())}, {"max", num(MAX_OUTGOING_LOCKS)});
        return;
    }
    std::optional<std::uint32_t> chosen;
    for (std::size_t attempt = 0; attempt < MAX_OUTGOING_LOCKS + 2 && !chosen; ++attempt) {
        const std::uint32_t candidate = next_clip_data_id_;
        // Ids run from 1 and wrap from 0xFFFFFFFF back to 1, leaving out 0. If the next id is 7
        // and 7 is still held, the loop passes over it and takes 8.
        next_clip_data_id_ = candidate == 0xFFFFFFFFu ? 1 : candidate + 1;
        if (candidate != 0 && !outgoing_locks_.contains(candidate)) chosen = candidate;
    }
    if (!chosen) {
        // Fewer than 100 entries leave a free id among 102 candidates; never reached.
        CLIPRDR_EVENT(Level::Error, "No free clip data id for an automatic lock");
        return;
    }
    const std::uint64_t now = backend_->now_ms();
    // Creation and last use start out equal, so a lock that is never used ages from the moment it
    // was queued.
    outgoing_locks_[*chosen] = OutgoingLock{LockState{LockState::Active{}}, now, now};
    current_lock_id_ = *chosen;
    CLIPRDR_EVENT(Level::Trace, "Sent clipboard lock", {"clip_data_id", num(*chosen)});
    out.push_back(into_cliprdr_message(ClipboardPdu::LockData{LockDataId{*chosen}}));
}

void Cliprdr<Client>::handle_lock(std::uint32_t c) {
    // The limit bounds how many file lists the server can make the client hold. A request turned
    // away here is not reported to the backend.
    if (locked_file_lists_.size() >= MAX_LOCKED_FILE_LISTS) {
        CLIPRDR_EVENT(Level::Warn, "Too many locked file lists, rejecting new lock request", {"clip_data_id", num(c)},
                      {"count", num(locked_file_lists_.size())});
        return;
    }
    if (!local_file_list_) {
        CLIPRDR_EVENT(Level::Debug, "Received Lock PDU but no local file list available", {"clip_data_id", num(c)});
    } else {
        CLIPRDR_EVENT(Level::Debug, "Locking clipboard with file list snapshot", {"clip_data_id", num(c)});
        // This is a full copy, so later changes to the local offer leave it alone. Locking the
        // same id again replaces its snapshot.
        locked_file_lists_[c] = *local_file_list_;
        locked_file_list_activity_[c] = backend_->now_ms();
    }
    backend_->on_remote_lock(c);
}

void Cliprdr<Client>::handle_unlock(std::uint32_t c) {
    // The snapshot and its activity time are removed together; the sweep walks the activity map
    // and relies on the two having the same keys. The backend is told of the unlock even when
    // nothing was held.
    if (locked_file_lists_.erase(c) > 0) {
        locked_file_list_activity_.erase(c);
        CLIPRDR_EVENT(Level::Debug, "Unlocking clipboard and releasing file list snapshot", {"clip_data_id", num(c)});
    } else {
        CLIPRDR_EVENT(Level::Debug, "Received Unlock PDU but no locked file list found", {"clip_data_id", num(c)});
    }
    backend_->on_remote_unlock(c);
}

void Cliprdr<Client>::sweep_timeouts() {
    // With all three tables empty there is nothing to age, so the clock is not read.
    if (outgoing_locks_.empty() && locked_file_lists_.empty() && sent_file_contents_requests_.empty()) return;
    const std::uint64_t now = backend_->now_ms();
    const std::uint64_t inactivity = to_ms(lock_inactivity_timeout_);
    const std::uint64_t lifetime = to_ms(lock_max_lifetime_);

    std::vector<std::uint32_t> released;
    for (auto it = outgoing_locks_.begin(); it != outgoing_locks_.end();) {
        const OutgoingLock& lock = it->second;
        std::uint64_t idle_since = lock.last_used_at_ms;
        // An expired lock gets a full inactivity period counted from the later of its last use and
        // its expiry. Last used at 10,000 and expired at 50,000 with a 60,000 ms limit, it goes at
        // 110,000, unless its lifetime ends first.
        if (const auto* e = std::get_if<LockState::Expired>(&lock.state.value)) {
            idle_since = std::max(idle_since, e->expired_at_ms);
        }
        if (since(now, lock.created_at_ms) >= lifetime || since(now, idle_since) >= inactivity) {
            released.push_back(it->first);
            // Without this, a file list arriving later would be handed to the backend with the id
            // of a lock that is being released.
            if (current_lock_id_ == it->first) current_lock_id_.reset();
            it = outgoing_locks_.erase(it);
        } else {
            ++it;
        }
    }
    if (!released.empty()) {
        CLIPRDR_EVENT(Level::Debug, "Releasing timed-out clipboard locks", {"count", num(released.size())});
        // The sweep has no output list of its own, so the ids wait here until process appends the
        // Unlock messages.
        unsent_unlocks_.insert(unsent_unlocks_.end(), released.begin(), released.end());
        backend_->on_outgoing_locks_cleared(released);
    }

    for (auto it = locked_file_list_activity_.begin(); it != locked_file_list_activity_.end();) {
        if (since(now, it->second) >= inactivity) {
            CLIPRDR_EVENT(Level::Debug, "Dropping idle locked file list snapshot", {"clip_data_id", num(it->first)});
            // The snapshot goes first because its key is read through the iterator that the next
            // line erases. A later request naming this id falls back to the current local list.
            locked_file_lists_.erase(it->first);
            it = locked_file_list_activity_.erase(it);
        } else {
            ++it;
        }
    }

    const std::uint64_t transfer = to_ms(transfer_timeout_);
    // Ids are collected first, since erasing from the map inside the range loop would invalidate
    // its iterator.
    std::vector<std::uint32_t> timed_out;
    for (const auto& [stream_id, state] : sent_file_contents_requests_) {
        if (since(now, state.sent_at_ms) >= transfer) timed_out.push_back(stream_id);
    }
    for (auto stream_id : timed_out) {
        CLIPRDR_EVENT(Level::Warn, "File contents request timed out", {"stream_id", num(stream_id)});
        // The entry is removed before the callback, so a backend that reuses the stream id for a
        // retry does not have its new request erased.
        sent_file_contents_requests_.erase(stream_id);
        backend_->on_file_contents_response(FileContentsResponse::new_error(stream_id));
    }
}

}  // namespace marlrdp_cliprdr
