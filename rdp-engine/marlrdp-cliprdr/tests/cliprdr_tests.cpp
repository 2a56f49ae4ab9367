// The clipboard processor driven through copy, paste, file-list, file-contents and lock exchanges
// with a backend that records every call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlrdp-cliprdr/cliprdr.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-core/encode.h"

namespace marlrdp_cliprdr {
namespace {

using namespace pdu;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using F = ClipboardGeneralCapabilityFlag;

// Equals 49407 in decimal, the form in which it appears in the recorded call strings. It lies in
// the 0xC000 to 0xFFFF range that Windows uses for registered formats, so it has no fixed meaning
// and is recognised by the name sent with it.
constexpr ClipboardFormatId kFileList{0xC0FF};

// Callbacks append text to one shared vector, so a test can compare the order across different
// callbacks as well as their arguments. Payloads too large for a string go to separate vectors.
// The temporary directory and the two clock methods leave no trace in the log, so an expected list
// never has to account for them.
class RecordingBackend final : public CliprdrBackend {
public:
    explicit RecordingBackend(ClipboardGeneralCapabilityFlags caps) : caps_(caps) {}

    // The view points into temp_dir, so that string must not change while a caller still holds the
    // result.
    std::string_view temporary_directory() override { return temp_dir; }
    ClipboardGeneralCapabilityFlags client_capabilities() override {
        calls.push_back("client_capabilities");
        return caps_;
    }
    void on_ready() override { calls.push_back("on_ready"); }
    void on_request_format_list() override { calls.push_back("on_request_format_list"); }
    void on_format_list_response(bool ok) override {
        calls.push_back(std::string("on_format_list_response(") + (ok ? "true" : "false") + ")");
    }
    void on_process_negotiated_capabilities(ClipboardGeneralCapabilityFlags flags) override {
        calls.push_back("on_process_negotiated_capabilities(" + to_string(flags) + ")");
    }
    // The span only borrows the formats, so they are copied for checks made after the call has
    // returned.
    void on_remote_copy(std::span<const ClipboardFormat> formats) override {
        remote_formats.assign(formats.begin(), formats.end());
        calls.push_back("on_remote_copy");
    }
    void on_format_data_request(FormatDataRequest request) override {
        calls.push_back("on_format_data_request(" + std::to_string(request.requested_format.value) + ")");
    }
    // The response may borrow from the buffer given to process(), which in Fixture::receive is a
    // local that is gone before a test looks at the data. Only an owned copy can be stored.
    void on_format_data_response(FormatDataResponse response) override {
        data_responses.push_back(response.into_owned());
        calls.push_back("on_format_data_response");
    }
    void on_file_contents_request(FileContentsRequest request) override {
        calls.push_back("on_file_contents_request(" + std::to_string(request.stream_id) + ")");
    }
    void on_file_contents_response(FileContentsResponse response) override {
        contents_responses.push_back(response.into_owned());
        calls.push_back("on_file_contents_response(" + std::to_string(response.stream_id) + ")");
    }
    void on_remote_lock(std::uint32_t id) override { calls.push_back("on_remote_lock(" + std::to_string(id) + ")"); }
    void on_remote_unlock(std::uint32_t id) override {
        calls.push_back("on_remote_unlock(" + std::to_string(id) + ")");
    }
    void on_remote_file_list(std::span<const FileDescriptor> files, std::optional<std::uint32_t> id) override {
        remote_files.assign(files.begin(), files.end());
        calls.push_back("on_remote_file_list(" + (id ? std::to_string(*id) : std::string("none")) + ")");
    }
    // Logs the number of ids only, which keeps the expectation short when a hundred locks are
    // released at once; the expiry callback below lists each id.
    void on_outgoing_locks_cleared(std::span<const std::uint32_t> ids) override {
        calls.push_back("on_outgoing_locks_cleared(" + std::to_string(ids.size()) + ")");
    }
    void on_outgoing_locks_expired(std::span<const std::uint32_t> ids) override {
        std::string s = "on_outgoing_locks_expired(";
        // The separator goes in front of every id but the first, so ids 1 and 2 give "1,2".
        for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
        calls.push_back(s + ")");
    }
    // Time stands still unless a test changes now, which makes the time-out checks exact and free
    // of sleeps.
    std::uint64_t now_ms() override { return now; }
    // Clamped to 0 for a time later than now; the unsigned subtraction would otherwise wrap to a
    // huge age and make everything look timed out.
    std::uint64_t elapsed_ms(std::uint64_t t) override { return now >= t ? now - t : 0; }

    // Hands over the log and leaves it empty, so the next expectation covers only what happened
    // since this call.
    std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

    std::string temp_dir = ".";
    std::uint64_t now = 1000;
    std::vector<std::string> calls;
    std::vector<ClipboardFormat> remote_formats;
    std::vector<FormatDataResponse> data_responses;
    std::vector<FileContentsResponse> contents_responses;
    std::vector<FileDescriptor> remote_files;

private:
    ClipboardGeneralCapabilityFlags caps_;
};

Bytes wire(const ClipboardPdu& pdu) { return marlrdp_core::encode_vec(pdu).value(); }

// The messages as PDUs, checking that each goes out with SHOW_PROTOCOL.
std::vector<ClipboardPdu> pdus(const std::vector<marlrdp_svc::SvcMessage>& messages) {
    // Every outgoing message is encoded and decoded again, so the tests compare what a peer would
    // read and not the object the processor built.
    std::vector<ClipboardPdu> out;
    for (const auto& m : messages) {
        EXPECT_TRUE(m.flags().contains(marlrdp_svc::ChannelFlag::SHOW_PROTOCOL));
        auto bytes = m.encode_unframed_pdu();
        EXPECT_TRUE(bytes);
        // The size a message announces must equal the bytes it really writes.
        EXPECT_EQ(bytes->size(), m.pdu().size());
        auto pdu = marlrdp_core::decode<ClipboardPdu>(*bytes);
        EXPECT_TRUE(pdu) << pdu.error().to_string();
        // The decoded PDU can refer to bytes, which dies at the end of this iteration, so it must
        // be made owned before it is kept.
        out.push_back(pdu->into_owned());
    }
    return out;
}

std::vector<ClipboardMessageType> types(const std::vector<ClipboardPdu>& list) {
    std::vector<ClipboardMessageType> out;
    for (const auto& p : list) out.push_back(p.message_type());
    return out;
}

// Joins a client and its backend. clip owns the backend; the raw pointer beside it is valid for as
// long as clip keeps it.
struct Fixture {
    explicit Fixture(ClipboardGeneralCapabilityFlags caps = {}) {
        // The pointer is taken before the move, since b is null afterwards.
        auto b = std::make_unique<RecordingBackend>(caps);
        backend = b.get();
        // The tests step the clock by 60000 and 7200000 ms to land exactly on these durations, so
        // changing one here means changing those steps too.
        clip = CliprdrClient::with_all_config(std::move(b), 60s, 7200s, 60s);
        // Drops whatever was logged while the client was built, so tests start from an empty list.
        backend->take_calls();
    }

    // Plays the server: the PDU is encoded, fed to process() and the replies are decoded. A
    // failure is recorded and gives an empty list, so a test that expects an error must call
    // process() itself.
    std::vector<ClipboardPdu> receive(const ClipboardPdu& pdu) {
        const Bytes bytes = wire(pdu);
        auto r = clip->process(bytes);
        // The streamed part runs only when the expectation fails, so error() is not read on a
        // successful result.
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? pdus(*r) : std::vector<ClipboardPdu>{};
    }
    // Checks a command issued by the local side and unwraps its messages. They must carry the key
    // of CliprdrClient.
    std::vector<ClipboardPdu> host(CliprdrClient::Messages r) {
        EXPECT_TRUE(r) << r.error().to_string();
        if (!r) return {};
        EXPECT_EQ(r->processor, marlrdp_svc::StaticChannelKey::of<CliprdrClient>());
        return pdus(r->messages);
    }
    // Long and short names have different layouts and the message does not say which it uses, so
    // the list is encoded by the negotiated flags, as the client will decode it.
    std::vector<ClipboardPdu> server_format_list(std::vector<ClipboardFormat> formats) {
        return receive(
            FormatList::new_unicode(formats, clip->negotiated_flags().contains(F::USE_LONG_FORMAT_NAMES)).value());
    }
    // Capabilities, Monitor Ready, our copy and the server's acceptance.
    void make_ready(ClipboardGeneralCapabilityFlags server_flags = F::USE_LONG_FORMAT_NAMES) {
        // The order matters: only the acceptance of a copy moves the client to Ready. Without the
        // last two steps a paste would be deferred instead of sent.
        receive(Capabilities::create(ClipboardProtocolVersion::V2(), server_flags));
        receive(ClipboardPdu::MonitorReady{});
        host(clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}));
        receive(FormatListResponse::Ok);
        backend->take_calls();
    }

    RecordingBackend* backend = nullptr;
    std::unique_ptr<CliprdrClient> clip;
};

// All other fields keep their defaults, so comparing a whole descriptor with file("x") also proves
// that no relative path or other field was set.
FileDescriptor file(std::string name) {
    FileDescriptor d;
    d.name = std::move(name);
    return d;
}

TEST(Cliprdr, CopyExchange) {
    Fixture f;
    // No flags from the backend: long names are still announced.
    EXPECT_EQ(f.clip->capabilities(), Capabilities::create(ClipboardProtocolVersion::V2(), F::USE_LONG_FORMAT_NAMES));
    // Starting the channel sends nothing; the server speaks first.
    auto started = f.clip->start();
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->empty());

    // The server offers locking and version 1, while the client announced long names and version
    // 2. What remains is the common part: the long-names flag alone, and version 1 in the
    // capabilities sent below.
    EXPECT_TRUE(
        f.receive(Capabilities::create(ClipboardProtocolVersion::V1(), F::USE_LONG_FORMAT_NAMES | F::CAN_LOCK_CLIPDATA))
            .empty());
    EXPECT_TRUE(f.receive(ClipboardPdu::MonitorReady{}).empty());
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{
                                           "on_process_negotiated_capabilities(USE_LONG_FORMAT_NAMES)",
                                           "on_request_format_list",
                                       }));

    // The first copy carries the rest of the handshake: the negotiated capabilities and the
    // temporary directory go out ahead of the format list, in one batch.
    auto out = f.host(f.clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}));
    using T = ClipboardMessageType;
    ASSERT_EQ(types(out), (std::vector<T>{T::Capabilities, T::TemporaryDirectory, T::FormatList}));
    EXPECT_EQ(std::get<Capabilities>(out[0].value),
              Capabilities::create(ClipboardProtocolVersion::V1(), F::USE_LONG_FORMAT_NAMES));
    EXPECT_EQ(std::get<ClientTemporaryDirectory>(out[1].value).temporary_directory_path().value(), ".");
    // Format 13 as a little-endian 32-bit id, then two zero bytes that end an empty UTF-16 name.
    EXPECT_EQ(std::get<FormatList>(out[2].value).format_data.to_vec(), (Bytes{13, 0, 0, 0, 0, 0}));
    // Sending the list is not enough to be Ready; the server has to accept it first.
    EXPECT_EQ(f.clip->state(), CliprdrState::Initialization);

    EXPECT_TRUE(f.receive(FormatListResponse::Ok).empty());
    EXPECT_EQ(f.clip->state(), CliprdrState::Ready);
    // on_ready comes before the list result, so the host already knows the channel is usable when
    // it learns of the acceptance.
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_ready", "on_format_list_response(true)"}));

    // Two server requests before the host answers: two backend calls, each answer one response.
    f.receive(FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT});
    f.receive(FormatDataRequest{ClipboardFormatId::CF_TEXT});
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_format_data_request(13)", "on_format_data_request(1)"}));
    auto answer = f.host(f.clip->submit_format_data(FormatDataResponse::new_unicode_string("hi")));
    ASSERT_EQ(types(answer), (std::vector<T>{T::FormatDataResponse}));
    EXPECT_EQ(std::get<FormatDataResponse>(answer[0].value).to_unicode_string().value(), "hi");

    // Monitor Ready again while Ready: the next copy is the format list alone.
    f.receive(ClipboardPdu::MonitorReady{});
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_request_format_list"}));
    // An empty copy is valid and still sends a list. Capabilities and temporary directory are not
    // repeated once Ready.
    EXPECT_EQ(types(f.host(f.clip->initiate_copy({}))), (std::vector<T>{T::FormatList}));
    f.receive(FormatListResponse::Ok);
    // on_ready is reported on the change to Ready only, so a later acceptance brings just the list
    // result.
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_format_list_response(true)"}));

    // The server's own temporary directory is dropped.
    EXPECT_TRUE(f.receive(ClientTemporaryDirectory::create("C:\\tmp").value()).empty());
    EXPECT_TRUE(f.backend->take_calls().empty());
}

TEST(Cliprdr, RejectedFirstListAndShortNames) {
    Fixture f;
    // The server sent no capability set: nothing negotiated, short names from then on.
    f.receive(Capabilities{});
    f.receive(ClipboardPdu::MonitorReady{});
    auto out = f.host(f.clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}));
    ASSERT_EQ(out.size(), 3u);
    // One short-name entry takes a 4-byte id and a fixed 32-byte name field, present even though
    // this format has no name.
    EXPECT_EQ(std::get<FormatList>(out[2].value).format_data.size(), 36u);
    f.backend->take_calls();

    f.receive(FormatListResponse::Fail);
    // A rejected first list leaves the client in Initialization and on_ready is not reported.
    EXPECT_EQ(f.clip->state(), CliprdrState::Initialization);
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_format_list_response(false)"}));

    // The paste and submit refusals of a channel that is not Ready are no errors (see EarlyCommands).
    auto bad_dir = Fixture();
    // 300 characters exceed the 260-character path field of the temporary directory message. The
    // first copy includes that message, so the whole call fails and nothing is sent.
    bad_dir.backend->temp_dir = std::string(300, 'd');
    auto failed = bad_dir.clip->initiate_copy({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().context(), "marlrdp_cliprdr::Cliprdr<_>::initiate_copy::{{closure}}");
    EXPECT_EQ(failed.error().to_string(), "[marlrdp_cliprdr::Cliprdr<_>::initiate_copy::{{closure}}] encode error");
}

TEST(Cliprdr, PasteExchange) {
    Fixture f;
    f.make_ready();
    // Shows how the file list format is found: the lower-case name does not match, and of the two
    // exact matches the first one, kFileList, wins over 0xC101.
    const std::vector<ClipboardFormat> offered = {
        ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT),
        ClipboardFormat(ClipboardFormatId{0xC100}).with_name("filegroupdescriptorw"),
        ClipboardFormat(kFileList).with_name("FileGroupDescriptorW"),
        ClipboardFormat(ClipboardFormatId{0xC101}).with_name("FileGroupDescriptorW"),
    };
    auto reply = f.server_format_list(offered);
    ASSERT_EQ(types(reply), (std::vector<ClipboardMessageType>{ClipboardMessageType::FormatListResponse}));
    EXPECT_EQ(std::get<FormatListResponse>(reply[0].value), FormatListResponse::Ok);
    EXPECT_EQ(f.backend->remote_formats, offered);
    EXPECT_EQ(f.clip->remote_file_list_format_id(), kFileList);

    // Only the latest paste is pending.
    EXPECT_EQ(std::get<FormatDataRequest>(f.host(f.clip->initiate_paste(ClipboardFormatId::CF_TEXT))[0].value),
              FormatDataRequest{ClipboardFormatId::CF_TEXT});
    // Sent at once although the previous paste is unanswered. The pending slot holds one format,
    // so 13 replaces 1.
    f.host(f.clip->initiate_paste(ClipboardFormatId::CF_UNICODETEXT));
    EXPECT_EQ(f.clip->pending_format_data_request(), ClipboardFormatId::CF_UNICODETEXT);
    f.backend->take_calls();
    f.receive(FormatDataResponse::new_unicode_string("remote"));
    // The response clears the pending slot.
    EXPECT_EQ(f.clip->pending_format_data_request(), std::nullopt);
    f.receive(FormatDataResponse::new_error());  // nothing pending: still delivered
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_format_data_response", "on_format_data_response"}));
    ASSERT_EQ(f.backend->data_responses.size(), 2u);
    EXPECT_EQ(f.backend->data_responses[0].to_unicode_string().value(), "remote");
    EXPECT_TRUE(f.backend->data_responses[1].is_error);
}

TEST(Cliprdr, EarlyCommandsWaitOrDrop) {
    Fixture f;
    f.receive(Capabilities::create(ClipboardProtocolVersion::V2(), F::USE_LONG_FORMAT_NAMES));
    f.receive(ClipboardPdu::MonitorReady{});
    // The first list is out but not accepted, so the client is still in Initialization for
    // everything up to the acceptance below.
    f.host(f.clip->initiate_copy({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)}));
    // The server announces its clipboard and asks for ours before it answered our list.
    f.server_format_list({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)});
    f.receive(FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT});
    f.backend->take_calls();

    // Both pastes succeed without sending anything. The single deferred slot keeps the later one,
    // so CF_TEXT is forgotten.
    EXPECT_TRUE(f.host(f.clip->initiate_paste(ClipboardFormatId::CF_TEXT)).empty());
    EXPECT_TRUE(f.host(f.clip->initiate_paste(ClipboardFormatId::CF_UNICODETEXT)).empty());
    // Data submitted before Ready is dropped and not queued: the acceptance below produces the
    // deferred paste request and no data response.
    EXPECT_TRUE(f.host(f.clip->submit_format_data(FormatDataResponse::new_unicode_string("early"))).empty());
    EXPECT_EQ(f.clip->deferred_paste(), ClipboardFormatId::CF_UNICODETEXT);

    // The acceptance makes the client Ready and, in the same call, returns the deferred paste as a
    // reply. It then moves from the deferred slot to the pending one.
    auto reply = f.receive(FormatListResponse::Ok);
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_ready", "on_format_list_response(true)"}));
    ASSERT_EQ(types(reply), (std::vector<ClipboardMessageType>{ClipboardMessageType::FormatDataRequest}));
    EXPECT_EQ(std::get<FormatDataRequest>(reply[0].value).requested_format, ClipboardFormatId::CF_UNICODETEXT);
    EXPECT_EQ(f.clip->pending_format_data_request(), ClipboardFormatId::CF_UNICODETEXT);
    EXPECT_EQ(f.clip->deferred_paste(), std::nullopt);

    // A server list that arrives before Ready makes a deferred paste stale.
    Fixture g;
    // In the first fixture the server list came before the paste and the paste survived. Here the
    // list comes after it, so the paste refers to a clipboard that is gone and the acceptance
    // sends no request.
    g.host(g.clip->initiate_paste(ClipboardFormatId::CF_UNICODETEXT));
    g.server_format_list({ClipboardFormat(ClipboardFormatId::CF_TEXT)});
    g.host(g.clip->initiate_copy({}));
    EXPECT_TRUE(g.receive(FormatListResponse::Ok).empty());
}

TEST(Cliprdr, ServerFileList) {
    Fixture f;
    f.make_ready();
    f.server_format_list({ClipboardFormat(kFileList).with_name("FileGroupDescriptorW")});
    // A response does not say what it holds. It is read as a file list because the pending paste
    // asked for the id that the server's list had named.
    f.host(f.clip->initiate_paste(kFileList));
    f.backend->take_calls();

    // One plain name and five that must change: traversal, a directory part, nothing but "..", a
    // device name, and a drive path with reserved characters.
    PackedFileList list{{file("ok.txt"), file("..\\..\\evil.txt"), file("dir/sub/a.txt"), file(".."), file("CON.txt"),
                         file("C:\\Windows\\x<y>.dll")}};
    f.receive(FormatDataResponse::new_file_list(list).value());
    // The list replaces the ordinary data callback. "none" because locking was not negotiated and
    // so no lock exists.
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_remote_file_list(none)"}));
    const auto& got = f.backend->remote_files;
    // All six entries are kept. File contents requests address files by index, so leaving one out
    // would shift those behind it.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], file("ok.txt"));
    EXPECT_EQ(got[1], file("evil.txt"));
    EXPECT_EQ(got[2].name, "a.txt");
    EXPECT_EQ(got[2].relative_path, "dir\\sub");
    // ".." leaves no usable name, so a placeholder takes its position.
    EXPECT_EQ(got[3], file("unnamed_file"));
    EXPECT_EQ(got[4], file("_CON.txt"));
    // The drive prefix is dropped, "Windows" becomes the relative path, and both angle brackets
    // turn into underscores.
    EXPECT_EQ(got[5].name, "x_y_.dll");
    EXPECT_EQ(got[5].relative_path, "Windows");
    ASSERT_TRUE(f.clip->remote_file_list());
    EXPECT_EQ(*f.clip->remote_file_list(), got);

    // An unreadable list and a failure reach the host as ordinary data.
    f.server_format_list({ClipboardFormat(kFileList).with_name("FileGroupDescriptorW")});
    // Each new server list discards the file list received for the previous clipboard.
    EXPECT_EQ(f.clip->remote_file_list(), std::nullopt);
    f.host(f.clip->initiate_paste(kFileList));
    // Announces five files but carries no descriptors, so it cannot be parsed as a file list.
    f.receive(FormatDataResponse::new_data({5, 0, 0, 0}));
    f.host(f.clip->initiate_paste(kFileList));
    f.receive(FormatDataResponse::new_error());
    // A list that arrives between the paste and its response makes the response plain data.
    f.host(f.clip->initiate_paste(kFileList));
    // The new list clears the pending paste. The late response, though a valid file list, is
    // therefore not interpreted and does not become the current remote file list.
    f.server_format_list({ClipboardFormat(kFileList).with_name("FileGroupDescriptorW")});
    f.receive(FormatDataResponse::new_file_list(list).value());
    f.backend->take_calls();
    // The unreadable list, the failure and the late response.
    EXPECT_EQ(f.backend->data_responses.size(), 3u);
    EXPECT_EQ(f.clip->remote_file_list(), std::nullopt);
}

TEST(Cliprdr, LocalFileOffer) {
    // File transfer needs the flag on both sides; the backend sets it here and the server in
    // make_ready.
    Fixture f(F::STREAM_FILECLIP_ENABLED);
    f.make_ready(F::USE_LONG_FORMAT_NAMES | F::STREAM_FILECLIP_ENABLED);
    const ClipboardFormatId drop{0xC200};
    f.clip->offer_local_files({file("a.txt"), file("b.txt")}, kFileList, drop);

    // Both offered formats are answered by the client itself: the third argument's format with a
    // little-endian 32-bit 1, the file list with the two descriptors. The backend is not asked, as
    // the empty call list shows.
    auto effect = f.receive(FormatDataRequest{drop});
    ASSERT_EQ(effect.size(), 1u);
    EXPECT_EQ(std::get<FormatDataResponse>(effect[0].value).data.to_vec(), (Bytes{1, 0, 0, 0}));
    auto served = f.receive(FormatDataRequest{kFileList});
    ASSERT_EQ(served.size(), 1u);
    auto served_list = std::get<FormatDataResponse>(served[0].value).to_file_list();
    ASSERT_TRUE(served_list);
    EXPECT_EQ(served_list->files.size(), 2u);
    EXPECT_TRUE(f.backend->take_calls().empty());

    auto request = [](std::uint32_t stream, std::int32_t index, std::optional<std::uint32_t> data_id) {
        return FileContentsRequest{stream, index, FileContentsFlag::RANGE, 0, 16, data_id};
    };
    // A refusal is a single error response that repeats the stream id, by which the server matches
    // it to its request.
    auto refused = [](const std::vector<ClipboardPdu>& out, std::uint32_t stream) {
        return out.size() == 1 &&
               std::get<FileContentsResponse>(out[0].value) == FileContentsResponse::new_error(stream);
    };
    // An empty reply means the request was accepted and handed to the backend, which supplies the
    // content later. Index 1 is the last valid one for two files.
    EXPECT_TRUE(f.receive(request(1, 1, std::nullopt)).empty());
    EXPECT_TRUE(refused(f.receive(request(2, 2, std::nullopt)), 2));  // index == number of files
    EXPECT_TRUE(f.receive(request(3, 0, 42)).empty());                // unknown clip data id: local list
    // Stream 2 is missing because a refused request does not reach the backend.
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_file_contents_request(1)", "on_file_contents_request(3)"}));

    // A snapshot locked by the server outlives the next offer.
    f.receive(ClipboardPdu::LockData{{7}});
    f.clip->offer_local_files({file("only.txt")}, kFileList, std::nullopt);
    EXPECT_TRUE(f.receive(request(4, 1, 7)).empty());
    EXPECT_TRUE(refused(f.receive(request(5, 1, std::nullopt)), 5));

    // After a copy nothing is offered any more.
    f.host(f.clip->initiate_copy({}));
    EXPECT_TRUE(refused(f.receive(request(6, 0, std::nullopt)), 6));
    // With the offer gone, the client no longer answers for this format and the request goes to
    // the backend like any other.
    auto plain = f.receive(FormatDataRequest{kFileList});
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(f.backend->take_calls().back(), "on_format_data_request(49407)");

    // Without the file capability negotiated every request is refused.
    Fixture g;
    g.make_ready();
    g.clip->offer_local_files({file("a.txt")}, kFileList, std::nullopt);
    EXPECT_TRUE(refused(g.receive(request(9, 0, std::nullopt)), 9));
}

TEST(Cliprdr, FileContentsResponses) {
    Fixture f;
    f.make_ready();
    // Registers a request as pending. Without it a response with that stream id would be dropped,
    // so each case below sends first.
    auto send = [&f](std::uint32_t stream, FileContentsFlags flags, std::uint32_t size) {
        auto out = f.host(f.clip->request_file_contents(FileContentsRequest{stream, 0, flags, 0, size, std::nullopt}));
        EXPECT_EQ(types(out), (std::vector<ClipboardMessageType>{ClipboardMessageType::FileContentsRequest}));
    };
    // answer is what the server sends and delivered what the backend must receive. They differ
    // where the answer does not fit the request.
    struct Case {
        const char* what;
        FileContentsFlags flags;
        std::uint32_t requested;
        FileContentsResponse answer;
        FileContentsResponse delivered;
    };
    // A size answer must be exactly 8 bytes, so 7 and 9 both become errors. A range answer may not
    // exceed the requested amount: 4 bytes for 4 pass, 5 do not. A failure loses any data it
    // carries.
    const std::vector<Case> cases = {
        {"size answer", FileContentsFlag::SIZE, 8, FileContentsResponse::new_size_response(1, 99),
         FileContentsResponse::new_size_response(1, 99)},
        {"short size answer", FileContentsFlag::SIZE, 8, FileContentsResponse::new_data(2, Bytes(7, 1)),
         FileContentsResponse::new_error(2)},
        {"long size answer", FileContentsFlag::SIZE, 8, FileContentsResponse::new_data(3, Bytes(9, 1)),
         FileContentsResponse::new_error(3)},
        {"failure with data", FileContentsFlag::RANGE, 4,
         FileContentsResponse{4, marlrdp_core::CowBytes::owned({1}), true}, FileContentsResponse::new_error(4)},
        {"range answer", FileContentsFlag::RANGE, 4, FileContentsResponse::new_data(5, {1, 2, 3, 4}),
         FileContentsResponse::new_data(5, {1, 2, 3, 4})},
        {"range answer larger than asked", FileContentsFlag::RANGE, 4,
         FileContentsResponse::new_data(6, {1, 2, 3, 4, 5}), FileContentsResponse::new_error(6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.answer.stream_id, c.flags, c.requested);
        f.receive(c.answer);
        ASSERT_FALSE(f.backend->contents_responses.empty());
        EXPECT_EQ(f.backend->contents_responses.back(), c.delivered);
        // The request is finished even when its answer was turned into an error; a second answer
        // would count as unasked for.
        EXPECT_TRUE(f.clip->sent_file_contents_requests().empty());
    }
    // An answer nobody asked for is dropped.
    f.backend->take_calls();
    f.receive(FileContentsResponse::new_data(77, {1}));
    EXPECT_TRUE(f.backend->take_calls().empty());

    // A rejected format list fails what is pending, then reports the rejection.
    send(10, FileContentsFlag::RANGE, 4);
    send(11, FileContentsFlag::SIZE, 8);
    f.backend->take_calls();
    // A rejection while Ready ends both transfers first, so the backend has no open stream left
    // when it hears of it.
    f.receive(FormatListResponse::Fail);
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_file_contents_response(10)", "on_file_contents_response(11)",
                                        "on_format_list_response(false)"}));
    // A request left unanswered fails after the transfer time-out.
    send(12, FileContentsFlag::RANGE, 4);
    f.backend->take_calls();
    // Exactly the limit, so a request counts as timed out at 60000 ms and not only beyond it.
    f.backend->now += 60000;
    // There is no timer: the sweep runs as part of handling a message. Monitor Ready merely
    // triggers it, and the sweep comes before the message's own callback.
    f.receive(ClipboardPdu::MonitorReady{});
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_file_contents_response(12)", "on_request_format_list"}));
    EXPECT_TRUE(f.backend->contents_responses.back().is_error);
}

TEST(Cliprdr, OutgoingLocks) {
    Fixture f(F::CAN_LOCK_CLIPDATA);
    f.make_ready(F::USE_LONG_FORMAT_NAMES | F::CAN_LOCK_CLIPDATA);
    const std::vector<ClipboardFormat> files = {ClipboardFormat(kFileList).with_name("FileGroupDescriptorW")};
    using T = ClipboardMessageType;

    // No lock yet: a plain list touches neither clock nor lock callbacks.
    f.server_format_list({ClipboardFormat(ClipboardFormatId::CF_UNICODETEXT)});
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_remote_copy"}));

    // A file list makes the client lock the server's clipboard right after accepting the list. Ids
    // start at 1.
    auto reply = f.server_format_list(files);
    ASSERT_EQ(types(reply), (std::vector<T>{T::FormatListResponse, T::LockData}));
    EXPECT_EQ(std::get<ClipboardPdu::LockData>(reply[1].value).id.clip_data_id, 1u);
    EXPECT_EQ(f.clip->current_lock_id(), 1u);

    // The lock's id is reported with the server's file list.
    f.host(f.clip->initiate_paste(kFileList));
    f.receive(FormatDataResponse::new_file_list(PackedFileList{{file("a")}}).value());
    EXPECT_EQ(f.backend->take_calls().back(), "on_remote_file_list(1)");

    f.backend->now += 10;
    // The new list expires lock 1 and creates lock 2. The expired lock stays in the table for now.
    reply = f.server_format_list(files);
    EXPECT_EQ(std::get<ClipboardPdu::LockData>(reply[1].value).id.clip_data_id, 2u);
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_outgoing_locks_expired(1)", "on_remote_copy"}));
    // The clock started at 1000 and advanced by 10, which gives the recorded expiry time.
    EXPECT_EQ(f.clip->outgoing_locks().at(1).state.value,
              (std::variant<LockState::Active, LockState::Expired>(LockState::Expired{1010})));

    // Fill the table to 100 entries at one time: the 101st list gets no lock.
    for (int i = 0; i < 98; ++i) f.server_format_list(files);
    EXPECT_EQ(f.clip->outgoing_locks().size(), 100u);
    f.backend->take_calls();
    // Expired locks still count towards the limit. Lock 100 expires as usual, but no new one
    // replaces it, so there is no current lock although the list itself is accepted.
    reply = f.server_format_list(files);
    EXPECT_EQ(types(reply), (std::vector<T>{T::FormatListResponse}));
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_outgoing_locks_expired(100)", "on_remote_copy"}));
    EXPECT_EQ(f.clip->current_lock_id(), std::nullopt);

    // Once the expired locks time out they are released and locking works again.
    f.backend->now += 60000;
    // The sweep frees the table before the list is handled, so the list gets its lock in the same
    // call. The reply holds 102 messages: acceptance, new lock, then the 100 unlocks.
    reply = f.server_format_list(files);
    std::size_t unlocks = 0;
    for (const auto& p : reply) unlocks += p.message_type() == T::UnlockData;
    EXPECT_EQ(unlocks, 100u);
    EXPECT_EQ(types(reply).front(), T::FormatListResponse);
    EXPECT_EQ(types(reply).at(1), T::LockData);
    EXPECT_EQ(f.clip->outgoing_locks().size(), 1u);
    EXPECT_EQ(f.backend->take_calls().front(), "on_outgoing_locks_cleared(100)");
}

// Locks released by the time-out in a call that then fails are unlocked with the next call.
TEST(Cliprdr, TimedOutLocksSurviveAFailedCall) {
    Fixture f(F::CAN_LOCK_CLIPDATA);
    f.make_ready(F::USE_LONG_FORMAT_NAMES | F::CAN_LOCK_CLIPDATA);
    const std::vector<ClipboardFormat> files = {ClipboardFormat(kFileList).with_name("FileGroupDescriptorW")};
    f.server_format_list(files);
    ASSERT_EQ(f.clip->current_lock_id(), 1u);
    // Reaches the 7200-second limit, which releases even a lock that is still active.
    f.backend->now += 7200000;
    // A Format List whose name is not UTF-16 (a lone surrogate): the call fails after the sweep.
    const Bytes broken = {0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                          0x0D, 0xC0, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00};
    ASSERT_FALSE(f.clip->process(broken));
    // The lock has left the table although the failed call could not send its unlock. The id must
    // be remembered elsewhere, or the server would keep the data locked.
    EXPECT_TRUE(f.clip->outgoing_locks().empty());
    // Monitor Ready has no reply of its own, so the one message is the postponed unlock. The
    // second Monitor Ready shows that it is sent only once.
    const auto reply = f.receive(ClipboardPdu::MonitorReady{});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(std::get<ClipboardPdu::UnlockData>(reply[0].value).id.clip_data_id, 1u);
    EXPECT_TRUE(f.receive(ClipboardPdu::MonitorReady{}).empty());
}

TEST(Cliprdr, IncomingLocks) {
    // Neither side announced locking here, yet lock messages from the server are accepted.
    Fixture f;
    f.make_ready();
    f.receive(ClipboardPdu::LockData{{5}});  // no local file list: accepted without a snapshot
    EXPECT_TRUE(f.clip->locked_file_lists().empty());
    f.clip->offer_local_files({file("a")}, kFileList, std::nullopt);
    f.receive(ClipboardPdu::LockData{{6}});
    f.clip->offer_local_files({file("b")}, kFileList, std::nullopt);
    // Locking an id again replaces its snapshot with the current list, so 6 now holds "b".
    f.receive(ClipboardPdu::LockData{{6}});
    ASSERT_EQ(f.clip->locked_file_lists().size(), 1u);
    EXPECT_EQ(f.clip->locked_file_lists().at(6), std::vector<FileDescriptor>{file("b")});
    f.receive(ClipboardPdu::UnlockData{{6}});
    // An unlock for an unknown id still reaches the backend.
    f.receive(ClipboardPdu::UnlockData{{99}});
    EXPECT_EQ(f.backend->take_calls(),
              (std::vector<std::string>{"on_remote_lock(5)", "on_remote_lock(6)", "on_remote_lock(6)",
                                        "on_remote_unlock(6)", "on_remote_unlock(99)"}));

    // A full snapshot table refuses silently; idle snapshots are dropped after the time-out.
    for (std::uint32_t id = 100; id < 200; ++id) f.receive(ClipboardPdu::LockData{{id}});
    f.backend->take_calls();
    f.receive(ClipboardPdu::LockData{{500}});
    EXPECT_TRUE(f.backend->take_calls().empty());
    // The backend hears of this unlock without having heard of the lock, so it must tolerate ids
    // it does not know.
    f.receive(ClipboardPdu::UnlockData{{500}});
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_remote_unlock(500)"}));
    // The 100 idle snapshots go before 501 is added, leaving one entry. The backend gets no unlock
    // call for them.
    f.backend->now += 60000;
    f.receive(ClipboardPdu::LockData{{501}});
    EXPECT_EQ(f.clip->locked_file_lists().size(), 1u);
    EXPECT_EQ(f.backend->take_calls(), (std::vector<std::string>{"on_remote_lock(501)"}));
}

TEST(Cliprdr, UndecodableMessage) {
    Fixture f;
    // Message type 12 is one past the last type the clipboard protocol defines.
    const Bytes junk = {0x0C, 0, 0, 0, 0, 0, 0, 0};
    auto r = f.clip->process(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "[<marlrdp_cliprdr::Cliprdr<_> as marlrdp_svc::SvcProcessor>::process::{{closure}}] decode error");
    // The text names only the outer step; the cause stays reachable through source().
    ASSERT_NE(r.error().source(), nullptr);
    // A list whose names are not valid text is an error, and no response goes out.
    const Bytes bad_list = {0x02, 0, 0, 0, 8, 0, 0, 0, 13, 0, 0, 0, 0x00, 0xD8, 0, 0};
    EXPECT_FALSE(f.clip->process(bad_list));
    // The list is decoded before anything is reported, so the backend does not see a partly read
    // one.
    EXPECT_TRUE(f.backend->take_calls().empty());
}

}  // namespace
}  // namespace marlrdp_cliprdr
