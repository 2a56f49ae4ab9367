// The messages of the clipboard static virtual channel "cliprdr" (MS-RDPECLIP 2.2).
//
// Every message is an 8-byte header (msgType u16, msgFlags u16, dataLen u32) and a body. Each body
// record encodes and decodes its own partial header (msgFlags, dataLen: 6 bytes) followed by its
// body; `ClipboardPdu` puts msgType in front and dispatches on it.
//
//   auto pdu = marlrdp_core::decode<ClipboardPdu>(message);          // views `message`
//   if (auto* list = std::get_if<FormatList>(&pdu->value)) {
//       auto formats = list->get_formats(/*use_long_names=*/true);
//   }
//   auto bytes = marlrdp_core::encode_vec(ClipboardPdu{FormatDataRequest{ClipboardFormatId::CF_UNICODETEXT}});
//
// Decoded records view the message bytes wherever they hold a byte run; `into_owned()` copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marlrdp-cliprdr/format_data.h"
#include "marlrdp-core/bitflags.h"
#include "marlrdp-core/cow_bytes.h"
#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-pdu/pdu_error.h"

namespace marlrdp_cliprdr::pdu {

// ---- flag sets ----

enum class ClipboardPduFlag : std::uint16_t {
    // RESPONSE_OK and RESPONSE_FAIL are separate bits rather than one yes/no bit, so a message
    // that is not a response can carry neither.
    RESPONSE_OK = 0x0001,
    RESPONSE_FAIL = 0x0002,
    // Concerns only the format list: it tells the reader that the short names are 8-bit characters
    // instead of UTF-16.
    ASCII_NAMES = 0x0004,
};
MARLRDP_BITFLAGS_OPERATORS(ClipboardPduFlag)
using ClipboardPduFlags = marlrdp_core::BitFlags<ClipboardPduFlag>;

enum class ClipboardGeneralCapabilityFlag : std::uint32_t {
    // Each value is a single bit, so a set is their OR: long names plus locking is 0x02 | 0x10 =
    // 0x12.
    USE_LONG_FORMAT_NAMES = 0x02,
    STREAM_FILECLIP_ENABLED = 0x04,
    FILECLIP_NO_FILE_PATHS = 0x08,
    CAN_LOCK_CLIPDATA = 0x10,
    HUGE_FILE_SUPPORT_ENABLED = 0x20,
};
MARLRDP_BITFLAGS_OPERATORS(ClipboardGeneralCapabilityFlag)
using ClipboardGeneralCapabilityFlags = marlrdp_core::BitFlags<ClipboardGeneralCapabilityFlag>;

// A file fetch asks one of two questions per request: SIZE for the file's length, answered by 8
// bytes, or RANGE for a run of its content. The protocol does not allow both bits in one request.
enum class FileContentsFlag : std::uint32_t {
    SIZE = 0x1,
    RANGE = 0x2,
};
MARLRDP_BITFLAGS_OPERATORS(FileContentsFlag)
using FileContentsFlags = marlrdp_core::BitFlags<FileContentsFlag>;

std::string to_string(ClipboardPduFlags flags);
std::string to_string(ClipboardGeneralCapabilityFlags flags);
std::string to_string(FileContentsFlags flags);
// The optional keeps text that does not parse apart from a valid set with no bits, so test the
// optional itself and not just the flags in it.
std::optional<ClipboardPduFlags> parse_clipboard_pdu_flags(std::string_view text);
std::optional<ClipboardGeneralCapabilityFlags> parse_general_capability_flags(std::string_view text);
std::optional<FileContentsFlags> parse_file_contents_flags(std::string_view text);

// ---- header ----

// The header after msgType.
struct PartialHeader {
    // Two bytes of flags and four of length. msgType is left out because ClipboardPdu handles it,
    // and the size() of each body record below starts from this constant, so a change here shifts
    // all of them.
    static constexpr std::size_t kSize = 6;

    ClipboardPduFlags message_flags;
    // Counts the body bytes after the header, not the header itself. For a format data request the
    // record's size() is 10 and this field is 4.
    std::uint32_t data_length = 0;

    std::uint32_t data_length_value() const { return data_length; }
    static constexpr std::string_view NAME = "CLIPRDR_HEADER";
    std::size_t size() const { return kSize; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<PartialHeader> decode(ReadCursor& src);
    bool operator==(const PartialHeader&) const = default;
};

// ---- capabilities ----

// V1 (1), V2 (2) or any other value as read.
class ClipboardProtocolVersion {
public:
    static constexpr std::uint32_t kV1 = 1;
    static constexpr std::uint32_t kV2 = 2;

    constexpr ClipboardProtocolVersion() = default;
    static constexpr ClipboardProtocolVersion V1() { return ClipboardProtocolVersion(kV1); }
    static constexpr ClipboardProtocolVersion V2() { return ClipboardProtocolVersion(kV2); }
    // Takes any number without rejecting it. A peer that announces version 3 gives a value whose
    // is_unknown() is true and whose wire_value() is still 3, so callers must check is_unknown()
    // if they need a version they recognise.
    static constexpr ClipboardProtocolVersion from_wire(std::uint32_t v) { return ClipboardProtocolVersion(v); }

    constexpr std::uint32_t wire_value() const { return value_; }
    constexpr bool is_unknown() const { return value_ != kV1 && value_ != kV2; }
    // "V1", "V2" or "Unknown(n)".
    std::string debug_string() const;
    constexpr bool operator==(const ClipboardProtocolVersion&) const = default;

private:
    // Private and explicit, so a bare integer never turns into a version by accident; numbers come
    // in through from_wire().
    constexpr explicit ClipboardProtocolVersion(std::uint32_t v) : value_(v) {}
    // A default-constructed version is V1, so a default GeneralCapabilitySet is a V1 set and not
    // an unknown one.
    std::uint32_t value_ = kV1;
};

struct GeneralCapabilitySet {
    ClipboardProtocolVersion version;
    ClipboardGeneralCapabilityFlags general_flags;
    bool operator==(const GeneralCapabilitySet&) const = default;
};

// One capability set; the general set is the only kind.
struct CapabilitySet {
    // Set type (2 bytes), set length (2), version (4) and general flags (4). The set length on the
    // wire covers all 12 bytes, its own field included.
    static constexpr std::size_t kSize = 12;

    GeneralCapabilitySet general;

    static constexpr std::string_view NAME = "CLIPRDR_CAPS_SET";
    std::size_t size() const { return kSize; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<CapabilitySet> decode(ReadCursor& src);
    // Plain forwarding is enough, because the record holds only integers and has no view into the
    // message to copy.
    [[nodiscard]] static DecodeResult<CapabilitySet> decode_owned(ReadCursor& src) { return decode(src); }
    bool operator==(const CapabilitySet&) const = default;
};

// Clipboard Capabilities PDU body (CLIPRDR_CAPS).
struct Capabilities {
    // May be empty or hold several sets. Negotiation and the accessors look at the first one only,
    // so the order matters.
    std::vector<CapabilitySet> capabilities;

    // One general set.
    static Capabilities create(ClipboardProtocolVersion version, ClipboardGeneralCapabilityFlags flags);
    // Negotiates this side's capabilities down to what both sides have (first set of each side).
    void downgrade(const Capabilities& peer);
    // The general flags of the first set; none without a set.
    ClipboardGeneralCapabilityFlags flags() const;
    // Optional because a list without sets has no version to report, while flags() can answer that
    // case with an empty flag set.
    std::optional<ClipboardProtocolVersion> version() const;

    static constexpr std::string_view NAME = "CLIPRDR_CAPS";
    // The 4 is the set count and its padding, two bytes each. With one set this gives 6 + 4 + 12 =
    // 22 bytes, and 24 once msgType is in front.
    std::size_t size() const { return PartialHeader::kSize + 4 + CapabilitySet::kSize * capabilities.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<Capabilities> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<Capabilities> decode_owned(ReadCursor& src) { return decode(src); }
    bool operator==(const Capabilities&) const = default;
};

// ---- formats ----

struct ClipboardFormatId {
    // Any 32-bit number is accepted. The constants below name some of the standard Windows
    // formats; other ids, such as those of registered formats, get their meaning from the name
    // sent along in the format list.
    std::uint32_t value = 0;

    // Only declared here: the struct is still incomplete inside its own body, so a constexpr
    // member of its own type cannot be initialised at this point. The values follow right after
    // the struct.
    static const ClipboardFormatId CF_TEXT;
    static const ClipboardFormatId CF_BITMAP;
    static const ClipboardFormatId CF_METAFILEPICT;
    static const ClipboardFormatId CF_OEMTEXT;
    static const ClipboardFormatId CF_DIB;
    static const ClipboardFormatId CF_PALETTE;
    static const ClipboardFormatId CF_UNICODETEXT;
    static const ClipboardFormatId CF_HDROP;
    static const ClipboardFormatId CF_LOCALE;
    static const ClipboardFormatId CF_DIBV5;

    // Compares by value and also provides ==, which lets an id serve as the key of an ordered
    // container.
    constexpr auto operator<=>(const ClipboardFormatId&) const = default;
};
// The definitions are inline so that several source files can include this header without
// duplicate symbols, and constexpr so that the ids work in constant expressions.
inline constexpr ClipboardFormatId ClipboardFormatId::CF_TEXT{1};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_BITMAP{2};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_METAFILEPICT{3};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_OEMTEXT{7};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_DIB{8};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_PALETTE{9};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_UNICODETEXT{13};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_HDROP{15};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_LOCALE{16};
inline constexpr ClipboardFormatId ClipboardFormatId::CF_DIBV5{17};

// The registered name of the file-list format.
inline constexpr std::string_view kFileGroupDescriptorW = "FileGroupDescriptorW";

struct ClipboardFormat {
    ClipboardFormatId id;
    // Unset means the format has no name. Equality tells an unset name from an empty string, so
    // build named formats with with_name(), which does not store an empty one.
    std::optional<std::string> name;

    constexpr ClipboardFormat() = default;
    explicit ClipboardFormat(ClipboardFormatId format_id) : id(format_id) {}
    // An empty name leaves the format without one.
    ClipboardFormat with_name(std::string format_name) && {
        // Callable only on a temporary or a moved-from variable, as in
        // ClipboardFormat(id).with_name(text). An empty argument skips the assignment, and the
        // result is moved out as an object of its own.
        if (!format_name.empty()) name = std::move(format_name);
        return std::move(*this);
    }
    bool operator==(const ClipboardFormat&) const = default;
};

// Format List PDU body: the entries kept encoded; their form (long or short names) is negotiated,
// so the caller says which when building and parsing.
struct FormatList {
    // Kept undecoded because the bytes do not say whether the names are long or short. A list can
    // thus be received first and parsed by get_formats() once the negotiated form is at hand;
    // parsing with the wrong form misreads the entry boundaries.
    marlrdp_core::CowBytes format_data;
    // Travels with the list, unlike the long or short choice, which is why get_formats() takes
    // only use_long_names as an argument.
    bool use_ascii = false;

    [[nodiscard]] static EncodeResult<FormatList> new_unicode(const std::vector<ClipboardFormat>& formats,
                                                              bool use_long_names);
    [[nodiscard]] static EncodeResult<FormatList> new_ascii(const std::vector<ClipboardFormat>& formats,
                                                            bool use_long_names);
    [[nodiscard]] static EncodeResult<FormatList> new_impl(const std::vector<ClipboardFormat>& formats,
                                                           bool use_long_names, bool use_ascii);
    // The formats in wire order.
    [[nodiscard]] marlrdp_pdu::PduResult<std::vector<ClipboardFormat>> get_formats(bool use_long_names) const;

    static constexpr std::string_view NAME = "CLIPRDR_FORMAT_LIST";
    std::size_t size() const { return PartialHeader::kSize + format_data.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FormatList> decode(ReadCursor& src);
    // For a list that has to outlive the buffer behind src; the record from decode() is usable
    // only as long as those bytes stay in place.
    [[nodiscard]] static DecodeResult<FormatList> decode_owned(ReadCursor& src);
    // Builds a second record and leaves this one as it was. use_ascii must be carried over, since
    // the copied bytes cannot be read correctly without it.
    FormatList into_owned() const { return {format_data.into_owned(), use_ascii}; }
    bool operator==(const FormatList&) const = default;
};

// Format List Response: Ok or Fail, in msgFlags.
enum class FormatListResponse : std::uint8_t { Ok, Fail };

// An enum cannot have member functions, so these static ones stand in for the size, encode and
// decode that the other bodies have as members. size() ignores its argument: Ok and Fail differ
// only in the flags, and neither has a body, so both take 6 bytes.
struct FormatListResponseCodec {
    static constexpr std::string_view NAME = "CLIPRDR_FORMAT_LIST_RESPONSE";
    static std::size_t size(FormatListResponse) { return PartialHeader::kSize; }
    [[nodiscard]] static EncodeResult<void> encode(FormatListResponse r, WriteCursor& dst);
    [[nodiscard]] static DecodeResult<FormatListResponse> decode(ReadCursor& src);
};

struct FormatDataRequest {
    ClipboardFormatId requested_format;

    static constexpr std::string_view NAME = "CLIPRDR_FORMAT_DATA_REQUEST";
    // The header plus the 32-bit format id: 6 + 4 = 10 bytes.
    std::size_t size() const { return PartialHeader::kSize + 4; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FormatDataRequest> decode(ReadCursor& src);
    bool operator==(const FormatDataRequest&) const = default;
};

struct FormatDataResponse {
    // The message does not say which format these bytes are in. The caller has to remember what it
    // asked for and pick the matching reader below; text in CF_UNICODETEXT, for example, goes
    // through to_unicode_string() and not to_string().
    marlrdp_core::CowBytes data;
    // Kept apart from data because empty data does not by itself mean failure: a successful answer
    // may have no bytes either.
    bool is_error = false;

    // Takes the vector by value and moves it on, so a caller that passes a temporary or uses
    // std::move hands its buffer over without a copy.
    static FormatDataResponse new_data(std::vector<std::uint8_t> bytes) {
        return {marlrdp_core::CowBytes::owned(std::move(bytes)), false};
    }
    static FormatDataResponse new_error() { return {{}, true}; }
    // UTF-8 bytes and one zero byte.
    static FormatDataResponse new_string(std::string_view text);
    // UTF-16LE and two zero bytes.
    static FormatDataResponse new_unicode_string(std::string_view text);
    // The text before the first NUL (or the whole data); the string reader's error on invalid text.
    [[nodiscard]] DecodeResult<std::string> to_string() const;
    [[nodiscard]] DecodeResult<std::string> to_unicode_string() const;

    // Each of the typed writers here has a reader that undoes it. Both directions return a result,
    // since turning a record into bytes can fail as well as reading it back.
    [[nodiscard]] static EncodeResult<FormatDataResponse> new_file_list(const PackedFileList& list);
    [[nodiscard]] DecodeResult<PackedFileList> to_file_list() const;
    [[nodiscard]] static EncodeResult<FormatDataResponse> new_palette(const ClipboardPalette& palette);
    [[nodiscard]] DecodeResult<ClipboardPalette> to_palette() const;
    [[nodiscard]] static EncodeResult<FormatDataResponse> new_metafile(const PackedMetafile& metafile);
    // The metafile's data views this response's data.
    [[nodiscard]] DecodeResult<PackedMetafile> to_metafile() const;

    static constexpr std::string_view NAME = "CLIPRDR_FORMAT_DATA_RESPONSE";
    std::size_t size() const { return PartialHeader::kSize + data.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FormatDataResponse> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<FormatDataResponse> decode_owned(ReadCursor& src);
    FormatDataResponse into_owned() const { return {data.into_owned(), is_error}; }
    bool operator==(const FormatDataResponse&) const = default;
};

// Temporary Directory PDU body: wszTempDir, exactly 520 bytes.
struct ClientTemporaryDirectory {
    // Room for 260 UTF-16 code units, so the path can have at most 259 before its terminator. A
    // character outside the basic plane takes two of them.
    static constexpr std::size_t kPathSize = 520;

    // The whole fixed-size field, terminator and the bytes after it included, not just the path.
    // The text is converted only in temporary_directory_path(), which is why that method returns a
    // result.
    marlrdp_core::CowBytes path_field;

    // The string writer's error when the path and its terminator do not fit in 520 bytes.
    [[nodiscard]] static EncodeResult<ClientTemporaryDirectory> create(std::string_view path);
    [[nodiscard]] DecodeResult<std::string> temporary_directory_path() const;

    static constexpr std::string_view NAME = "CLIPRDR_TEMP_DIRECTORY";
    // Always 526, whatever path_field holds. Code that fills the struct by hand instead of through
    // create() has to supply exactly kPathSize bytes to agree with it.
    std::size_t size() const { return PartialHeader::kSize + kPathSize; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<ClientTemporaryDirectory> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<ClientTemporaryDirectory> decode_owned(ReadCursor& src);
    ClientTemporaryDirectory into_owned() const { return {path_field.into_owned()}; }
    bool operator==(const ClientTemporaryDirectory&) const = default;
};

// Body of both Lock and Unlock Clipboard Data.
struct LockDataId {
    // Ties an Unlock to its earlier Lock. File contents requests made under that lock repeat the
    // same number in FileContentsRequest::data_id.
    std::uint32_t clip_data_id = 0;

    static constexpr std::string_view NAME = "CLIPRDR_LOCK_CLIPDATA";
    std::size_t size() const { return PartialHeader::kSize + 4; }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<LockDataId> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<LockDataId> decode_owned(ReadCursor& src) { return decode(src); }
    bool operator==(const LockDataId&) const = default;
};

struct FileContentsRequest {
    // Chosen by the requester and repeated in the response, which is how an answer is matched to
    // its question.
    std::uint32_t stream_id = 0;
    // Position of the file in the file list sent before, counted from zero.
    std::int32_t index = 0;
    FileContentsFlags flags;
    // Byte offset for a RANGE request and zero for a SIZE request. On the wire it is split into
    // two 32-bit halves, low half first, so offset 0x100000005 is sent as 5 and then 1.
    std::uint64_t position = 0;
    // An upper bound for the answer's data. A SIZE request asks for 8, the width of the length it
    // gets back.
    std::uint32_t requested_size = 0;
    // Optional because zero is a usable lock id: an unset value sends no field at all, while zero
    // sends four bytes.
    std::optional<std::uint32_t> data_id;

    static constexpr std::string_view NAME = "CLIPRDR_FILECONTENTS_REQUEST";
    // Six 4-byte fields make 24: stream id, index, flags, the two position halves and the
    // requested size. The lock id adds 4 more when present, so the whole record is 30 or 34 bytes.
    std::size_t size() const { return PartialHeader::kSize + (data_id ? 28 : 24); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FileContentsRequest> decode(ReadCursor& src);
    bool operator==(const FileContentsRequest&) const = default;
};

struct FileContentsResponse {
    std::uint32_t stream_id = 0;
    // Either file content or an 8-byte length, depending on the request being answered. Nothing in
    // the record tells the two apart, so the requester must keep track of what it asked.
    marlrdp_core::CowBytes data;
    bool is_error = false;

    static FileContentsResponse new_data(std::uint32_t stream_id, std::vector<std::uint8_t> bytes) {
        return {stream_id, marlrdp_core::CowBytes::owned(std::move(bytes)), false};
    }
    // Still carries the stream id, so the requester can see which fetch failed. The empty data
    // gives a size() of 6 + 4 + 0 = 10.
    static FileContentsResponse new_error(std::uint32_t stream_id) { return {stream_id, {}, true}; }
    // The answer to a SIZE request: the size as 8 little-endian bytes.
    static FileContentsResponse new_size_response(std::uint32_t stream_id, std::uint64_t size);
    // Reverses new_size_response(). Call it only for the answer to a SIZE request, because file
    // content may be 8 bytes long too.
    [[nodiscard]] DecodeResult<std::uint64_t> data_as_size() const;

    static constexpr std::string_view NAME = "CLIPRDR_FILECONTENTS_RESPONSE";
    std::size_t size() const { return PartialHeader::kSize + 4 + data.size(); }
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<FileContentsResponse> decode(ReadCursor& src);
    [[nodiscard]] static DecodeResult<FileContentsResponse> decode_owned(ReadCursor& src);
    FileContentsResponse into_owned() const { return {stream_id, data.into_owned(), is_error}; }
    bool operator==(const FileContentsResponse&) const = default;
};

// ---- the message ----

enum class ClipboardMessageType : std::uint16_t {
    // These numbers are the msgType values on the wire and must not be renumbered. They also run
    // in the same order as the alternatives of ClipboardPdu::Variant, one higher than the variant
    // index: FormatDataRequest has index 3 and type 4.
    MonitorReady = 1,
    FormatList = 2,
    FormatListResponse = 3,
    FormatDataRequest = 4,
    FormatDataResponse = 5,
    TemporaryDirectory = 6,
    Capabilities = 7,
    FileContentsRequest = 8,
    FileContentsResponse = 9,
    LockData = 10,
    UnlockData = 11,
};

struct ClipboardPdu {
    struct MonitorReady {
        bool operator==(const MonitorReady&) const = default;
    };
    // Lock and Unlock share one body, so each wraps it in a type of its own. With a bare
    // LockDataId in the variant the two messages could not be told apart, nor could std::get_if
    // select one by type.
    struct LockData {
        LockDataId id;
        bool operator==(const LockData&) const = default;
    };
    struct UnlockData {
        LockDataId id;
        bool operator==(const UnlockData&) const = default;
    };
    using Variant = std::variant<MonitorReady, FormatList, FormatListResponse, FormatDataRequest, FormatDataResponse,
                                 ClientTemporaryDirectory, Capabilities, FileContentsRequest, FileContentsResponse,
                                 LockData, UnlockData>;

    // Starts as MonitorReady, the first alternative, when the message is default-constructed.
    Variant value;

    ClipboardPdu() = default;
    // Lets any body convert implicitly to a message, as in ClipboardPdu{FormatDataRequest{id}}.
    // The second condition excludes ClipboardPdu itself; without it this template would compete
    // with the copy constructor when a non-const message is copied.
    template <typename T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, ClipboardPdu>)ClipboardPdu(T&& v)
        : value(std::forward<T>(v)) {}

    ClipboardMessageType message_type() const;
    // Needed before the received buffer is reused or freed, since the body inside value may still
    // view it.
    ClipboardPdu into_owned() const;

    static constexpr std::string_view NAME = "ClipboardPdu";
    // The body's size() plus the two bytes of msgType, so a format data request takes 12.
    // MonitorReady has no size() of its own and comes to the bare 8-byte header.
    std::size_t size() const;
    [[nodiscard]] EncodeResult<void> encode(WriteCursor& dst) const;
    [[nodiscard]] static DecodeResult<ClipboardPdu> decode(ReadCursor& src);
    // Compares the held alternative first, so a Lock and an Unlock with the same id are not equal.
    bool operator==(const ClipboardPdu&) const = default;
};

}  // namespace marlrdp_cliprdr::pdu
