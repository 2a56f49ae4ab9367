/*
 * Converts the touch, pen and session-control messages of the RDP input channel between C++
 * structs and their byte form, and flag sets between bits and text. RdpeiPdu::decode peeks at the
 * header, cuts out one message by its length and hands that slice to the decoder for the event id,
 * which reads the header again. Touch and pen share templates that nest event, frame and contact,
 * with most numbers in variable-length form. Each encoder checks the room for size() bytes before
 * it writes, so size() and encode() must follow the same fields and the same presence bits.
 * Decoders must read fields in exactly the order the encoders write them.
 */
#include "marlrdp-rdpei/pdu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "marlrdp-rdpei/pdu/varint.h"

namespace marlrdp_rdpei::pdu {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;
using namespace varint;

// Flag names and textual forms.

#define MARLRDP_RDPEI_NAME(E, F) \
    FlagName<E> { #F, E::F }
// The macro stringizes the enumerator, so the text that is printed and parsed is the C++
// identifier itself, and renaming an enumerator changes the text form. The array is static because
// the returned span only points at it. In all these tables the order of entries is also the order
// in which the names are printed.
std::span<const FlagName<ScReadyFeature>> FlagTable<ScReadyFeature>::names() {
    static constexpr std::array t{MARLRDP_RDPEI_NAME(ScReadyFeature, MULTIPEN_INJECTION_SUPPORTED)};
    return t;
}
std::span<const FlagName<CsReadyFlag>> FlagTable<CsReadyFlag>::names() {
    static constexpr std::array t{MARLRDP_RDPEI_NAME(CsReadyFlag, SHOW_TOUCH_VISUALS),
                                  MARLRDP_RDPEI_NAME(CsReadyFlag, DISABLE_TIMESTAMP_INJECTION),
                                  MARLRDP_RDPEI_NAME(CsReadyFlag, ENABLE_MULTIPEN_INJECTION)};
    return t;
}
// A flag left out of its table still survives printing, but as part of the hexadecimal remainder,
// and parse_flags can then reach it only as a number.
std::span<const FlagName<TouchContactFlag>> FlagTable<TouchContactFlag>::names() {
    static constexpr std::array t{
        MARLRDP_RDPEI_NAME(TouchContactFlag, DOWN),      MARLRDP_RDPEI_NAME(TouchContactFlag, UPDATE),
        MARLRDP_RDPEI_NAME(TouchContactFlag, UP),        MARLRDP_RDPEI_NAME(TouchContactFlag, INRANGE),
        MARLRDP_RDPEI_NAME(TouchContactFlag, INCONTACT), MARLRDP_RDPEI_NAME(TouchContactFlag, CANCELED)};
    return t;
}
std::span<const FlagName<PenContactFlag>> FlagTable<PenContactFlag>::names() {
    static constexpr std::array t{
        MARLRDP_RDPEI_NAME(PenContactFlag, DOWN),      MARLRDP_RDPEI_NAME(PenContactFlag, UPDATE),
        MARLRDP_RDPEI_NAME(PenContactFlag, UP),        MARLRDP_RDPEI_NAME(PenContactFlag, INRANGE),
        MARLRDP_RDPEI_NAME(PenContactFlag, INCONTACT), MARLRDP_RDPEI_NAME(PenContactFlag, CANCELED)};
    return t;
}
std::span<const FlagName<TouchContactDataFlag>> FlagTable<TouchContactDataFlag>::names() {
    static constexpr std::array t{MARLRDP_RDPEI_NAME(TouchContactDataFlag, CONTACTRECT_PRESENT),
                                  MARLRDP_RDPEI_NAME(TouchContactDataFlag, ORIENTATION_PRESENT),
                                  MARLRDP_RDPEI_NAME(TouchContactDataFlag, PRESSURE_PRESENT)};
    return t;
}
std::span<const FlagName<PenContactDataFlag>> FlagTable<PenContactDataFlag>::names() {
    static constexpr std::array t{MARLRDP_RDPEI_NAME(PenContactDataFlag, PENFLAGS_PRESENT),
                                  MARLRDP_RDPEI_NAME(PenContactDataFlag, PRESSURE_PRESENT),
                                  MARLRDP_RDPEI_NAME(PenContactDataFlag, ROTATION_PRESENT),
                                  MARLRDP_RDPEI_NAME(PenContactDataFlag, TILTX_PRESENT),
                                  MARLRDP_RDPEI_NAME(PenContactDataFlag, TILTY_PRESENT)};
    return t;
}
std::span<const FlagName<PenFlag>> FlagTable<PenFlag>::names() {
    static constexpr std::array t{MARLRDP_RDPEI_NAME(PenFlag, BARREL_PRESSED),
                                  MARLRDP_RDPEI_NAME(PenFlag, ERASER_PRESSED), MARLRDP_RDPEI_NAME(PenFlag, INVERTED)};
    return t;
}
#undef MARLRDP_RDPEI_NAME

namespace {

// The longest result is "0x", 16 digits and the terminating null, 19 bytes, so the 24-byte buffer
// holds any 64-bit value.
std::string hex_literal(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The named flags joined by " | " and the unnamed bits that are left.
template <typename E>
std::pair<std::string, std::uint64_t> named_part(marlrdp_core::BitFlags<E> flags) {
    std::string out;
    // Bits are struck from this copy as names claim them, so what is left at the end is exactly
    // the part that no table entry covers.
    std::uint64_t rest = flags.bits();
    for (const auto& f : FlagTable<E>::names()) {
        const auto bit = static_cast<std::uint64_t>(f.flag);
        // Comparing with the whole mask rather than with zero means that an entry of several bits
        // is named only when all of them are still unclaimed.
        if ((rest & bit) != bit) continue;
        if (!out.empty()) out += " | ";
        out += f.name;
        rest &= ~bit;
    }
    return {out, rest};
}

// Strips plain spaces only; a tab or line break stays in the text and becomes part of the flag
// name being looked up.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// Wraps the flags in their type name, as in TYPE(DOWN | 0x40) for a named flag plus an unnamed bit
// 0x40. The type name and parentheses make this form unfit for parse_flags; display_string gives
// the form that parse_flags reads.
template <typename E>
std::string debug_string(marlrdp_core::BitFlags<E> flags) {
    std::string out(FlagTable<E>::TYPE);
    out += "(";
    // An empty set has neither names nor a remainder, so without this case the parentheses would
    // be left with nothing between them.
    if (flags.is_empty()) return out + "0x0)";
    auto [names, rest] = named_part(flags);
    out += names;
    if (rest) {
        if (!names.empty()) out += " | ";
        out += hex_literal(rest);
    }
    return out + ")";
}

// Gives the bare list, for example "DOWN | 0x40". An empty set yields an empty string, which
// parse_flags turns back into an empty set.
template <typename E>
std::string display_string(marlrdp_core::BitFlags<E> flags) {
    auto [names, rest] = named_part(flags);
    if (rest) {
        if (!names.empty()) names += " | ";
        names += hex_literal(rest);
    }
    return names;
}

// Reads names and hexadecimal numbers separated by bars, in any order and with repeats, and merges
// them into one set. One bad part rejects the whole text with nullopt, so a caller never receives
// a partly filled set. Names are matched through flag_from_name, numbers are taken as raw bits.
template <typename E>
std::optional<marlrdp_core::BitFlags<E>> parse_flags(std::string_view text) {
    using Bits = typename marlrdp_core::BitFlags<E>::Bits;
    marlrdp_core::BitFlags<E> out;
    text = trim(text);
    // Blank input counts as "no flags". This is checked only once, before the loop, so an empty
    // part beside a bar, as in "DOWN |", is not skipped but goes on to the name lookup.
    if (text.empty()) return out;
    while (true) {
        const auto bar = text.find('|');
        // When there is no further bar, bar is npos and substr takes all the remaining text, so
        // the last part needs no special case.
        const std::string_view part = trim(text.substr(0, bar));
        // More than two characters are required, so a bare "0x" without digits is not read as zero
        // but treated as a name.
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            std::uint64_t v = 0;
            for (char c : part.substr(2)) {
                int d = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
                // The test runs before the shift, so v can never outgrow Bits. With 16-bit Bits
                // the limit is 0xFFF: "0xFFFF" passes because v is 0xFFF before its last digit,
                // while "0x10000" fails at the fifth digit, where v is 0x1000. Leading zeros do no
                // harm, since v stays zero.
                if (d < 0 || v > (std::numeric_limits<Bits>::max() >> 4)) return std::nullopt;
                v = v << 4 | static_cast<std::uint64_t>(d);
            }
            out.insert(marlrdp_core::BitFlags<E>::from_bits(static_cast<Bits>(v)));
        } else if (auto f = flag_from_name<E>(part)) {
            out.insert(*f);
        } else {
            return std::nullopt;
        }
        if (bar == std::string_view::npos) return out;
        text = text.substr(bar + 1);
    }
}

// The templates above are defined in this source file, so other files can link only against the
// instantiations listed here. A new flag type needs both a FlagTable names() function and a line
// in this list.
#define MARLRDP_RDPEI_FLAG_FORMS(E)                                    \
    template std::string debug_string<E>(marlrdp_core::BitFlags<E>);   \
    template std::string display_string<E>(marlrdp_core::BitFlags<E>); \
    template std::optional<marlrdp_core::BitFlags<E>> parse_flags<E>(std::string_view);
MARLRDP_RDPEI_FLAG_FORMS(ScReadyFeature)
MARLRDP_RDPEI_FLAG_FORMS(CsReadyFlag)
MARLRDP_RDPEI_FLAG_FORMS(TouchContactFlag)
MARLRDP_RDPEI_FLAG_FORMS(PenContactFlag)
MARLRDP_RDPEI_FLAG_FORMS(TouchContactDataFlag)
MARLRDP_RDPEI_FLAG_FORMS(PenContactDataFlag)
MARLRDP_RDPEI_FLAG_FORMS(PenFlag)
#undef MARLRDP_RDPEI_FLAG_FORMS

bool is_legal(TouchContactFlags flags) {
    // Accepts an exact set of bit combinations, not any mix of known flags. Neither the encoders
    // nor the decoders here call it, so contact flags pass through them in whatever combination
    // they have.
    const std::uint32_t v = flags.bits();
    if (v == 0x0A || v == 0x0C || v == 0x19 || v == 0x1A) return true;
    // Bit 0x20 is optional only beside 0x02 or 0x04 alone. So 0x22 and 0x24 are accepted, while
    // 0x2A becomes 0x0A here and is refused, although plain 0x0A was accepted above.
    const std::uint32_t without_canceled = v & ~std::uint32_t{0x20};
    return without_canceled == 0x02 || without_canceled == 0x04;
}

// Pen flags follow the touch rules, but bits above 0x3F are dropped first. The value 0x4A is
// therefore legal for a pen, being judged as 0x0A, and not legal for touch, where the extra bit
// makes every comparison fail.
bool is_legal(PenContactFlags flags) { return is_legal(TouchContactFlags::from_bits(flags.bits() & 0x3F)); }

// Event ids and versions.

DecodeResult<RdpInputEventId> event_id_from_u16(std::uint16_t value) {
    // The cast is reached only for listed values, so code that receives an RdpInputEventId from
    // here can rely on it being a real enumerator. The accepted range has a gap: 0x0007 is refused
    // like any unknown id.
    switch (value) {
        case 0x0001:
        case 0x0002:
        case 0x0003:
        case 0x0004:
        case 0x0005:
        case 0x0006:
        case 0x0008:
            return static_cast<RdpInputEventId>(value);
        default:
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                "marlrdp_rdpei::pdu::RdpInputEventId::from_u16", "eventId", "unknown RDPINPUT event id", std::nullopt));
    }
}

DecodeResult<RdpInputProtocolVersion> protocol_version_from_u32(std::uint32_t value) {
    // Versions are matched exactly and not by range, so a number between or above the listed ones
    // is an error. Since both ready messages go through this function, such a version makes their
    // decoding fail as a whole.
    switch (value) {
        case 0x00010000:
        case 0x00010001:
        case 0x00020000:
        case 0x00030000:
            return static_cast<RdpInputProtocolVersion>(value);
        default:
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                "marlrdp_rdpei::pdu::RdpInputProtocolVersion::from_u32", "protocolVersion",
                "unknown RDPINPUT protocol version", std::nullopt));
    }
}

std::string_view to_string(RdpInputProtocolVersion version) {
    switch (version) {
        case RdpInputProtocolVersion::V100:
            return "V100";
        case RdpInputProtocolVersion::V101:
            return "V101";
        case RdpInputProtocolVersion::V200:
            return "V200";
        case RdpInputProtocolVersion::V300:
            return "V300";
    }
    // Reached only when the enum holds a value outside its enumerators, which
    // protocol_version_from_u32 never produces.
    return "V100";
}

// Header.

DecodeResult<RdpInputHeader> RdpInputHeader::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_rdpei::pdu::RdpInputHeader as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_ENSURE_SIZE(ctx, src, SIZE);
    // The id is checked before the length is read, so a header with both an unknown id and a bad
    // length is reported for its id.
    MARLRDP_TRY_ASSIGN(const RdpInputEventId id, event_id_from_u16(src.read_u16()));
    const std::uint32_t length = src.read_u32();
    // The length counts the header's own 6 bytes, so 6 is the smallest valid value and stands for
    // a message without a payload. RdpeiPdu::decode relies on this bound when it cuts its slice:
    // the slice always holds a full header.
    if (length < SIZE) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(ctx, "pduLength", "less than header size", src.pos()));
    }
    return RdpInputHeader{id, length};
}

// Writes pdu_length as it stands; the caller must already have set it to header plus payload,
// which is what decode expects to read back.
EncodeResult<void> RdpInputHeader::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::RdpInputHeader as marlrdp_core::encode::Encode>::encode", dst, SIZE);
    dst.write_u16(static_cast<std::uint16_t>(event_id));
    dst.write_u32(pdu_length);
    return {};
}

namespace {

// The header of a PDU of one type: the event id must be one of `ids`.
DecodeResult<RdpInputHeader> expect_header(ReadCursor& src, std::string_view ctx, std::string_view reason,
                                           std::initializer_list<RdpInputEventId> ids) {
    // The header is consumed even when the id turns out to be wrong, so on success the cursor
    // stands at the first payload byte and on a mismatch it is not rewound.
    MARLRDP_TRY_ASSIGN(const RdpInputHeader header, RdpInputHeader::decode(src));
    if (std::find(ids.begin(), ids.end(), header.event_id) == ids.end()) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(ctx, "eventId", reason, src.pos()));
    }
    return header;
}

// A number in its variable-length encoding; out of range: Other with the field's name as context.
template <typename V, typename T>
EncodeResult<void> put(std::string_view field, T value, WriteCursor& dst) {
    // V::create checks the range before anything is written, so a value that does not fit leaves
    // dst untouched by this call. Fields written earlier in the same message do stay in dst.
    MARLRDP_TRY_MAP(auto v, V::create(value), marlrdp_core::other_err_with_source<EncodeError>, field, "");
    return v.encode(dst);
}

// An optional field: written when named; named but absent is "missing".
template <typename V, typename T>
EncodeResult<void> put_optional(std::string_view closure, std::string_view field, bool named,
                                const std::optional<T>& value, WriteCursor& dst) {
    // The presence bit decides, not the optional: a value that is set while its bit is clear is
    // silently left out, as the reader would not expect it.
    if (!named) return {};
    if (!value)
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(closure, field, "missing", std::nullopt));
    return put<V>(field, *value, dst);
}

// A list count: more than 65535 does not fit the count's integer, more than 32767 its encoding.
EncodeResult<void> put_count(std::string_view closure, std::string_view field, std::size_t count, WriteCursor& dst) {
    // This must come before the cast below, which would otherwise wrap: 65537 would become 1 and a
    // wrong count would be written. A count such as 40000 passes here and is refused by the
    // encoding inside put.
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(closure, field, std::nullopt));
    }
    return put<TwoByteUnsigned>(field, static_cast<std::uint16_t>(count), dst);
}

// Size counterpart of put_optional, and it must be given the same presence bit. T is deduced from
// both the optional and the function pointer, so the two have to agree exactly; the small wrappers
// below supply functions with those parameter types.
template <typename T>
std::size_t optional_size(bool named, const std::optional<T>& value, std::size_t (*size_of)(T)) {
    if (!named) return 0;
    // A size cannot report an error, so a named but absent value is counted as one byte. The
    // matching encode then fails with "missing" in put_optional, so this guess never describes a
    // finished message.
    return value ? size_of(*value) : 1;
}
std::size_t s2u(std::uint16_t v) { return two_byte_unsigned_size(v); }
std::size_t s2s(std::int16_t v) { return two_byte_signed_size(v); }
std::size_t s4u(std::uint32_t v) { return four_byte_unsigned_size(v); }

// The shared shape of touch and pen frames and events.

template <typename Frame>
std::size_t frame_size(const Frame& frame) {
    // Counts the same parts that encode_frame writes: contact count, frame offset, then every
    // contact. A part added to one must be added to the other, or the room check made before
    // writing no longer fits.
    std::size_t n = two_byte_unsigned_size(frame.contacts.size()) + eight_byte_unsigned_size(frame.frame_offset);
    for (const auto& c : frame.contacts) n += c.size();
    return n;
}

// Leaves out the 6 header bytes; encode_event adds them when it works out the message length.
template <typename Event>
std::size_t event_payload_size(const Event& event) {
    std::size_t n = four_byte_unsigned_size(event.encode_time) + two_byte_unsigned_size(event.frames.size());
    for (const auto& f : event.frames) n += f.size();
    return n;
}

template <typename Frame>
EncodeResult<void> encode_frame(const Frame& frame, WriteCursor& dst, std::string_view ctx, std::string_view closure) {
    // Room for the whole frame is checked once here, and each contact checks again for itself. An
    // error further on, such as a value out of range, still leaves the earlier fields in dst, so a
    // failed encode gives no usable output.
    MARLRDP_ENSURE_SIZE(ctx, dst, frame.size());
    MARLRDP_TRY_VOID(put_count(closure, "contactCount", frame.contacts.size(), dst));
    MARLRDP_TRY_VOID(put<EightByteUnsigned>("frameOffset", frame.frame_offset, dst));
    for (const auto& c : frame.contacts) MARLRDP_TRY_VOID(c.encode(dst));
    return {};
}

// Room for the announced count is reserved, but never more than the remaining bytes can hold at
// `min_size` bytes an item.
template <typename Item>
DecodeResult<std::vector<Item>> decode_list(ReadCursor& src, std::size_t min_size) {
    MARLRDP_TRY_ASSIGN(const TwoByteUnsigned count, TwoByteUnsigned::decode(src));
    std::vector<Item> items;
    // For example, an announced count of 30000 with 10 bytes left and a min_size of 2 reserves
    // only 5 items. The loop still asks for all 30000, so a list that is too short ends in a
    // decode error and not in a shortened result.
    items.reserve(std::min<std::size_t>(count.value(), src.remaining() / min_size));
    for (std::size_t i = 0; i < count.value(); ++i) {
        MARLRDP_TRY_ASSIGN(Item item, Item::decode(src));
        items.push_back(std::move(item));
    }
    return items;
}

// A contact is at least 5 bytes: id, fieldsPresent, x, y and contactFlags; a frame at least 2.
constexpr std::size_t kMinContactSize = 5;
constexpr std::size_t kMinFrameSize = 2;

// Does the work of decode_list by hand, because the frame offset lies between the count and the
// contacts and a count-then-items reader cannot step over it.
template <typename Frame, typename Contact>
DecodeResult<Frame> decode_frame(ReadCursor& src) {
    // The count comes first on the wire, the offset after it.
    MARLRDP_TRY_ASSIGN(const TwoByteUnsigned count, TwoByteUnsigned::decode(src));
    MARLRDP_TRY_ASSIGN(const EightByteUnsigned offset, EightByteUnsigned::decode(src));
    Frame frame;
    frame.frame_offset = offset.value();
    // Uses the bytes left after the offset, so the reservation is bounded by input that is really
    // there, at 5 bytes a contact.
    frame.contacts.reserve(std::min<std::size_t>(count.value(), src.remaining() / kMinContactSize));
    for (std::size_t i = 0; i < count.value(); ++i) {
        MARLRDP_TRY_ASSIGN(Contact c, Contact::decode(src));
        frame.contacts.push_back(std::move(c));
    }
    return frame;
}

template <typename Event>
EncodeResult<void> encode_event(const Event& event, WriteCursor& dst, RdpInputEventId id, std::string_view ctx,
                                std::string_view closure) {
    MARLRDP_ENSURE_SIZE(ctx, dst, event.size());
    const std::size_t length = RdpInputHeader::SIZE + event.payload_size();
    // The header field has 32 bits while the sum is a size_t. The check keeps the cast below from
    // storing a truncated length, which would make a reader cut the message at the wrong place.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(marlrdp_core::invalid_field_err_with_source<EncodeError>(
            closure, "pduLength", "out of range integral type conversion", std::nullopt,
            marlrdp_core::int_conversion_error()));
    }
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside the initializer would otherwise split the macro argument in two. The same holds
    // for the other header writes in this form.
    MARLRDP_TRY_VOID((RdpInputHeader{id, static_cast<std::uint32_t>(length)}.encode(dst)));
    MARLRDP_TRY_VOID(put<FourByteUnsigned>("encodeTime", event.encode_time, dst));
    MARLRDP_TRY_VOID(put_count(closure, "frameCount", event.frames.size(), dst));
    for (const auto& f : event.frames) MARLRDP_TRY_VOID(f.encode(dst));
    return {};
}

template <typename Event, typename Frame>
DecodeResult<Event> decode_event(ReadCursor& src, RdpInputEventId id, std::string_view ctx, std::string_view reason) {
    // The header's length is not used here. The counts inside the message say where the frames
    // end, and the cursor sets the outer limit, which is the single message when the call comes
    // from RdpeiPdu::decode.
    MARLRDP_TRY_VOID(expect_header(src, ctx, reason, {id}));
    MARLRDP_TRY_ASSIGN(const FourByteUnsigned time, FourByteUnsigned::decode(src));
    Event event;
    event.encode_time = time.value();
    MARLRDP_TRY_ASSIGN(event.frames, decode_list<Frame>(src, kMinFrameSize));
    return event;
}

}  // namespace

// SC_READY

DecodeResult<ScReadyPdu> ScReadyPdu::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_rdpei::pdu::ScReadyPdu as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_TRY_ASSIGN(const RdpInputHeader header,
                       expect_header(src, ctx, "expected EVENTID_SC_READY", {RdpInputEventId::EVENTID_SC_READY}));
    MARLRDP_ENSURE_SIZE(ctx, src, 4);
    ScReadyPdu pdu;
    MARLRDP_TRY_ASSIGN(pdu.protocol_version, protocol_version_from_u32(src.read_u32()));
    // Presence of the feature word is told by the length alone, not by the version: 6 bytes of
    // header, 4 of version and 4 of features make 14. With a length of 10 the optional stays
    // empty, which differs from a feature word that is present and zero.
    if (header.pdu_length >= 14) {
        MARLRDP_ENSURE_SIZE(ctx, src, 4);
        // Only the one known feature bit is kept, so encoding a decoded message again can give a
        // different word from the one received.
        pdu.supported_features = ScReadyFeatures::from_bits(src.read_u32() & 0x1);
    }
    return pdu;
}

EncodeResult<void> ScReadyPdu::encode(WriteCursor& dst) const {
    // size() must include the feature word exactly when supported_features is set, because it also
    // becomes the length in the header, and decode uses that length to decide whether the word is
    // there.
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::ScReadyPdu as marlrdp_core::encode::Encode>::encode", dst, size());
    MARLRDP_TRY_VOID(
        (RdpInputHeader{RdpInputEventId::EVENTID_SC_READY, static_cast<std::uint32_t>(size())}.encode(dst)));
    dst.write_u32(static_cast<std::uint32_t>(protocol_version));
    if (supported_features) dst.write_u32(supported_features->bits());
    return {};
}

// CS_READY

DecodeResult<CsReadyPdu> CsReadyPdu::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_rdpei::pdu::CsReadyPdu as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_TRY_VOID(expect_header(src, ctx, "expected EVENTID_CS_READY", {RdpInputEventId::EVENTID_CS_READY}));
    // One check covers the three fixed fields: 4 bytes of flags, 4 of version and 2 of contact
    // count.
    MARLRDP_ENSURE_SIZE(ctx, src, 10);
    CsReadyPdu pdu;
    // Bits outside the three named flags are dropped and not refused, so a peer that sets further
    // bits can still be decoded.
    pdu.flags = CsReadyFlags::from_bits(src.read_u32() & 0x7);
    MARLRDP_TRY_ASSIGN(pdu.protocol_version, protocol_version_from_u32(src.read_u32()));
    pdu.max_touch_contacts = src.read_u16();
    return pdu;
}

EncodeResult<void> CsReadyPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::CsReadyPdu as marlrdp_core::encode::Encode>::encode", dst, size());
    // The layout has no optional part, so the length is constant: 6 header bytes plus 10 payload
    // bytes. A new field must change this number as well as the check in decode.
    MARLRDP_TRY_VOID((RdpInputHeader{RdpInputEventId::EVENTID_CS_READY, 16}.encode(dst)));
    dst.write_u32(flags.bits());
    dst.write_u32(static_cast<std::uint32_t>(protocol_version));
    dst.write_u16(max_touch_contacts);
    return {};
}

// SUSPEND_INPUT / RESUME_INPUT

DecodeResult<HeaderOnlyPdu> HeaderOnlyPdu::decode(ReadCursor& src) {
    // Suspend and resume differ only in their event id, so one type serves both and keeps the id
    // it found to tell them apart. The received length is not kept; encode always writes the bare
    // header size.
    MARLRDP_TRY_ASSIGN(
        const RdpInputHeader header,
        expect_header(src, "<marlrdp_rdpei::pdu::HeaderOnlyPdu as marlrdp_core::decode::Decode<'_>>::decode",
                      "expected EVENTID_SUSPEND_INPUT or EVENTID_RESUME_INPUT",
                      {RdpInputEventId::EVENTID_SUSPEND_INPUT, RdpInputEventId::EVENTID_RESUME_INPUT}));
    return HeaderOnlyPdu{header.event_id};
}

EncodeResult<void> HeaderOnlyPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::HeaderOnlyPdu as marlrdp_core::encode::Encode>::encode", dst, size());
    return RdpInputHeader{event_id, static_cast<std::uint32_t>(RdpInputHeader::SIZE)}.encode(dst);
}

// DISMISS_HOVERING_TOUCH_CONTACT

DecodeResult<DismissHoveringTouchContactPdu> DismissHoveringTouchContactPdu::decode(ReadCursor& src) {
    constexpr std::string_view ctx =
        "<marlrdp_rdpei::pdu::DismissHoveringTouchContactPdu as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_TRY_VOID(expect_header(src, ctx, "expected EVENTID_DISMISS_HOVERING_TOUCH_CONTACT",
                                   {RdpInputEventId::EVENTID_DISMISS_HOVERING_TOUCH_CONTACT}));
    MARLRDP_ENSURE_SIZE(ctx, src, 1);
    return DismissHoveringTouchContactPdu{src.read_u8()};
}

EncodeResult<void> DismissHoveringTouchContactPdu::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::DismissHoveringTouchContactPdu as marlrdp_core::encode::Encode>::encode",
                        dst, size());
    // The length is the 6-byte header plus the single contact id byte.
    MARLRDP_TRY_VOID((RdpInputHeader{RdpInputEventId::EVENTID_DISMISS_HOVERING_TOUCH_CONTACT, 7}.encode(dst)));
    dst.write_u8(contact_id);
    return {};
}

// Touch

std::size_t TouchContact::size() const {
    using F = TouchContactDataFlag;
    // One presence bit governs all four rectangle edges, so they are counted, written and read
    // together or not at all.
    const bool rect = fields_present.contains(F::CONTACTRECT_PRESENT);
    // The leading 1 is the contact id, a plain byte; the other fields vary in length with their
    // value. A contact with small values and no optional fields takes 5 bytes, and a rectangle
    // with small edges adds 4 more.
    return 1 + two_byte_unsigned_size(fields_present.bits()) + four_byte_signed_size(x) + four_byte_signed_size(y) +
           four_byte_unsigned_size(contact_flags.bits()) + optional_size(rect, contact_rect_left, s2s) +
           optional_size(rect, contact_rect_top, s2s) + optional_size(rect, contact_rect_right, s2s) +
           optional_size(rect, contact_rect_bottom, s2s) +
           optional_size(fields_present.contains(F::ORIENTATION_PRESENT), orientation, s4u) +
           optional_size(fields_present.contains(F::PRESSURE_PRESENT), pressure, s4u);
}

// fields_present goes out ahead of the optional fields because the reader needs it to know which
// of them follow. The caller must set the bits to match the optionals: a set bit without a value
// is an error, a value without its bit is not sent.
EncodeResult<void> TouchContact::encode(WriteCursor& dst) const {
    using F = TouchContactDataFlag;
    constexpr std::string_view closure =
        "<marlrdp_rdpei::pdu::TouchContact as marlrdp_core::encode::Encode>::encode::{{closure}}";
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::TouchContact as marlrdp_core::encode::Encode>::encode", dst, size());
    dst.write_u8(contact_id);
    MARLRDP_TRY_VOID(put<TwoByteUnsigned>("fieldsPresent", fields_present.bits(), dst));
    MARLRDP_TRY_VOID(put<FourByteSigned>("x", x, dst));
    MARLRDP_TRY_VOID(put<FourByteSigned>("y", y, dst));
    MARLRDP_TRY_VOID(put<FourByteUnsigned>("contactFlags", contact_flags.bits(), dst));
    const bool rect = fields_present.contains(F::CONTACTRECT_PRESENT);
    MARLRDP_TRY_VOID(put_optional<TwoByteSigned>(closure, "contactRectLeft", rect, contact_rect_left, dst));
    MARLRDP_TRY_VOID(put_optional<TwoByteSigned>(closure, "contactRectTop", rect, contact_rect_top, dst));
    MARLRDP_TRY_VOID(put_optional<TwoByteSigned>(closure, "contactRectRight", rect, contact_rect_right, dst));
    MARLRDP_TRY_VOID(put_optional<TwoByteSigned>(closure, "contactRectBottom", rect, contact_rect_bottom, dst));
    MARLRDP_TRY_VOID(put_optional<FourByteUnsigned>(closure, "orientation",
                                                    fields_present.contains(F::ORIENTATION_PRESENT), orientation, dst));
    MARLRDP_TRY_VOID(put_optional<FourByteUnsigned>(closure, "pressure", fields_present.contains(F::PRESSURE_PRESENT),
                                                    pressure, dst));
    return {};
}

DecodeResult<TouchContact> TouchContact::decode(ReadCursor& src) {
    using F = TouchContactDataFlag;
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::TouchContact as marlrdp_core::decode::Decode<'_>>::decode", src, 1);
    TouchContact c;
    c.contact_id = src.read_u8();
    MARLRDP_TRY_ASSIGN(const TwoByteUnsigned fields, TwoByteUnsigned::decode(src));
    // Keeps only the three presence bits this decoder can act on, so a decoded contact never names
    // a field that has no member here.
    c.fields_present = TouchContactDataFlags::from_bits(static_cast<std::uint16_t>(fields.value() & 0x7));
    MARLRDP_TRY_ASSIGN(const FourByteSigned x, FourByteSigned::decode(src));
    MARLRDP_TRY_ASSIGN(const FourByteSigned y, FourByteSigned::decode(src));
    MARLRDP_TRY_ASSIGN(const FourByteUnsigned flags, FourByteUnsigned::decode(src));
    c.x = x.value();
    c.y = y.value();
    c.contact_flags = TouchContactFlags::from_bits(flags.value() & 0x3F);
    if (c.fields_present.contains(F::CONTACTRECT_PRESENT)) {
        // The order of this list is the wire order, left, top, right, bottom, and must stay the
        // same as in encode. Sorting it differently would swap edges without any error.
        for (auto* edge : {&c.contact_rect_left, &c.contact_rect_top, &c.contact_rect_right, &c.contact_rect_bottom}) {
            MARLRDP_TRY_ASSIGN(const TwoByteSigned v, TwoByteSigned::decode(src));
            *edge = v.value();
        }
    }
    // A field whose bit is clear leaves its optional empty, so "not sent" stays distinct from a
    // transmitted zero.
    if (c.fields_present.contains(F::ORIENTATION_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const FourByteUnsigned v, FourByteUnsigned::decode(src));
        c.orientation = v.value();
    }
    if (c.fields_present.contains(F::PRESSURE_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const FourByteUnsigned v, FourByteUnsigned::decode(src));
        c.pressure = v.value();
    }
    return c;
}

std::size_t TouchFrame::size() const { return frame_size(*this); }
EncodeResult<void> TouchFrame::encode(WriteCursor& dst) const {
    return encode_frame(*this, dst, "<marlrdp_rdpei::pdu::TouchFrame as marlrdp_core::encode::Encode>::encode",
                        "<marlrdp_rdpei::pdu::TouchFrame as marlrdp_core::encode::Encode>::encode::{{closure}}");
}
DecodeResult<TouchFrame> TouchFrame::decode(ReadCursor& src) { return decode_frame<TouchFrame, TouchContact>(src); }

// Covers encode time, frame count and frames, without the header, just as the shared encoder
// expects when it adds the header size itself.
std::size_t TouchEventPdu::payload_size() const { return event_payload_size(*this); }
EncodeResult<void> TouchEventPdu::encode(WriteCursor& dst) const {
    return encode_event(*this, dst, RdpInputEventId::EVENTID_TOUCH,
                        "<marlrdp_rdpei::pdu::TouchEventPdu as marlrdp_core::encode::Encode>::encode",
                        "<marlrdp_rdpei::pdu::TouchEventPdu as marlrdp_core::encode::Encode>::encode::{{closure}}");
}
DecodeResult<TouchEventPdu> TouchEventPdu::decode(ReadCursor& src) {
    return decode_event<TouchEventPdu, TouchFrame>(
        src, RdpInputEventId::EVENTID_TOUCH,
        "<marlrdp_rdpei::pdu::TouchEventPdu as marlrdp_core::decode::Decode<'_>>::decode", "expected EVENTID_TOUCH");
}

// Pen

std::size_t PenContact::size() const {
    using F = PenContactDataFlag;
    // The optional flag set is turned into an optional plain number so that the generic helper can
    // handle it. An absent set stays absent and is not turned into zero, which would hide a
    // missing value; encode does the same conversion.
    const std::optional<std::uint32_t> pen_bits = pen_flags ? std::optional(pen_flags->bits()) : std::nullopt;
    return 1 + two_byte_unsigned_size(fields_present.bits()) + four_byte_signed_size(x) + four_byte_signed_size(y) +
           four_byte_unsigned_size(contact_flags.bits()) +
           optional_size(fields_present.contains(F::PENFLAGS_PRESENT), pen_bits, s4u) +
           optional_size(fields_present.contains(F::PRESSURE_PRESENT), pressure, s4u) +
           optional_size(fields_present.contains(F::ROTATION_PRESENT), rotation, s2u) +
           optional_size(fields_present.contains(F::TILTX_PRESENT), tilt_x, s2s) +
           optional_size(fields_present.contains(F::TILTY_PRESENT), tilt_y, s2s);
}

// Works like the touch version, with the optional fields in the fixed order pen flags, pressure,
// rotation, tilt x, tilt y. Rotation uses an unsigned encoding and the tilts a signed one, and
// decode has to pair each field with the same kind.
EncodeResult<void> PenContact::encode(WriteCursor& dst) const {
    using F = PenContactDataFlag;
    constexpr std::string_view closure =
        "<marlrdp_rdpei::pdu::PenContact as marlrdp_core::encode::Encode>::encode::{{closure}}";
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::PenContact as marlrdp_core::encode::Encode>::encode", dst, size());
    dst.write_u8(device_id);
    MARLRDP_TRY_VOID(put<TwoByteUnsigned>("fieldsPresent", fields_present.bits(), dst));
    MARLRDP_TRY_VOID(put<FourByteSigned>("x", x, dst));
    MARLRDP_TRY_VOID(put<FourByteSigned>("y", y, dst));
    MARLRDP_TRY_VOID(put<FourByteUnsigned>("contactFlags", contact_flags.bits(), dst));
    const std::optional<std::uint32_t> pen_bits = pen_flags ? std::optional(pen_flags->bits()) : std::nullopt;
    MARLRDP_TRY_VOID(put_optional<FourByteUnsigned>(closure, "penFlags", fields_present.contains(F::PENFLAGS_PRESENT),
                                                    pen_bits, dst));
    MARLRDP_TRY_VOID(put_optional<FourByteUnsigned>(closure, "pressure", fields_present.contains(F::PRESSURE_PRESENT),
                                                    pressure, dst));
    MARLRDP_TRY_VOID(put_optional<TwoByteUnsigned>(closure, "rotation", fields_present.contains(F::ROTATION_PRESENT),
                                                   rotation, dst));
    MARLRDP_TRY_VOID(
        put_optional<TwoByteSigned>(closure, "tiltX", fields_present.contains(F::TILTX_PRESENT), tilt_x, dst));
    MARLRDP_TRY_VOID(
        put_optional<TwoByteSigned>(closure, "tiltY", fields_present.contains(F::TILTY_PRESENT), tilt_y, dst));
    return {};
}

DecodeResult<PenContact> PenContact::decode(ReadCursor& src) {
    using F = PenContactDataFlag;
    MARLRDP_ENSURE_SIZE("<marlrdp_rdpei::pdu::PenContact as marlrdp_core::decode::Decode<'_>>::decode", src, 1);
    PenContact c;
    c.device_id = src.read_u8();
    MARLRDP_TRY_ASSIGN(const TwoByteUnsigned fields, TwoByteUnsigned::decode(src));
    // The mask covers the five presence bits handled below. A sixth optional field would need a
    // wider mask here besides its own branch, or its bit would be cleared before it is tested.
    c.fields_present = PenContactDataFlags::from_bits(static_cast<std::uint16_t>(fields.value() & 0x1F));
    MARLRDP_TRY_ASSIGN(const FourByteSigned x, FourByteSigned::decode(src));
    MARLRDP_TRY_ASSIGN(const FourByteSigned y, FourByteSigned::decode(src));
    MARLRDP_TRY_ASSIGN(const FourByteUnsigned flags, FourByteUnsigned::decode(src));
    c.x = x.value();
    c.y = y.value();
    c.contact_flags = PenContactFlags::from_bits(flags.value() & 0x3F);
    if (c.fields_present.contains(F::PENFLAGS_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const FourByteUnsigned v, FourByteUnsigned::decode(src));
        // Unnamed pen flag bits are dropped. The optional is set even when no bit remains, so the
        // field still counts as present and matches its presence bit when encoded again.
        c.pen_flags = PenFlags::from_bits(v.value() & 0x7);
    }
    if (c.fields_present.contains(F::PRESSURE_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const FourByteUnsigned v, FourByteUnsigned::decode(src));
        c.pressure = v.value();
    }
    if (c.fields_present.contains(F::ROTATION_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const TwoByteUnsigned v, TwoByteUnsigned::decode(src));
        c.rotation = v.value();
    }
    if (c.fields_present.contains(F::TILTX_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const TwoByteSigned v, TwoByteSigned::decode(src));
        c.tilt_x = v.value();
    }
    if (c.fields_present.contains(F::TILTY_PRESENT)) {
        MARLRDP_TRY_ASSIGN(const TwoByteSigned v, TwoByteSigned::decode(src));
        c.tilt_y = v.value();
    }
    return c;
}

std::size_t PenFrame::size() const { return frame_size(*this); }
EncodeResult<void> PenFrame::encode(WriteCursor& dst) const {
    return encode_frame(*this, dst, "<marlrdp_rdpei::pdu::PenFrame as marlrdp_core::encode::Encode>::encode",
                        "<marlrdp_rdpei::pdu::PenFrame as marlrdp_core::encode::Encode>::encode::{{closure}}");
}
// Only the contact type differs from the touch frame; count, offset and the limit on reserved
// memory come from the shared template.
DecodeResult<PenFrame> PenFrame::decode(ReadCursor& src) { return decode_frame<PenFrame, PenContact>(src); }

std::size_t PenEventPdu::payload_size() const { return event_payload_size(*this); }
EncodeResult<void> PenEventPdu::encode(WriteCursor& dst) const {
    return encode_event(*this, dst, RdpInputEventId::EVENTID_PEN,
                        "<marlrdp_rdpei::pdu::PenEventPdu as marlrdp_core::encode::Encode>::encode",
                        "<marlrdp_rdpei::pdu::PenEventPdu as marlrdp_core::encode::Encode>::encode::{{closure}}");
}
DecodeResult<PenEventPdu> PenEventPdu::decode(ReadCursor& src) {
    return decode_event<PenEventPdu, PenFrame>(
        src, RdpInputEventId::EVENTID_PEN,
        "<marlrdp_rdpei::pdu::PenEventPdu as marlrdp_core::decode::Decode<'_>>::decode", "expected EVENTID_PEN");
}

// RdpeiPdu

DecodeResult<RdpeiPdu> RdpeiPdu::decode(ReadCursor& src) {
    constexpr std::string_view ctx = "<marlrdp_rdpei::pdu::RdpeiPdu as marlrdp_core::decode::Decode<'_>>::decode";
    MARLRDP_ENSURE_SIZE(ctx, src, RdpInputHeader::SIZE);
    // The header is read through a second cursor, so src stays at the start of the message and the
    // slice taken below includes the header, which the typed decoders expect to read themselves.
    ReadCursor peek(src.remaining_slice());
    MARLRDP_TRY_ASSIGN(const RdpInputHeader header, RdpInputHeader::decode(peek));
    // The length has passed the minimum check in RdpInputHeader::decode; this one makes sure the
    // whole message has arrived. If it has not, src has not moved.
    MARLRDP_ENSURE_SIZE(ctx, src, header.pdu_length);
    // src moves by exactly pdu_length, whatever the typed decoder makes of the body. Bytes it
    // leaves unread are skipped, a failing body still leaves src at the next message, and no
    // decoder can read beyond its own message.
    ReadCursor body(src.read_slice(header.pdu_length));
    switch (header.event_id) {
        case RdpInputEventId::EVENTID_SC_READY: {
            MARLRDP_TRY_ASSIGN(auto pdu, ScReadyPdu::decode(body));
            return RdpeiPdu{std::move(pdu)};
        }
        case RdpInputEventId::EVENTID_CS_READY: {
            MARLRDP_TRY_ASSIGN(auto pdu, CsReadyPdu::decode(body));
            return RdpeiPdu{std::move(pdu)};
        }
        case RdpInputEventId::EVENTID_TOUCH: {
            MARLRDP_TRY_ASSIGN(auto pdu, TouchEventPdu::decode(body));
            return RdpeiPdu{std::move(pdu)};
        }
        // These messages carry nothing beyond the header, which is already checked, so the body is
        // not decoded and extra bytes in it are ignored. The empty struct type alone records which
        // of the two it was.
        case RdpInputEventId::EVENTID_SUSPEND_INPUT:
            return RdpeiPdu{SuspendInput{}};
        case RdpInputEventId::EVENTID_RESUME_INPUT:
            return RdpeiPdu{ResumeInput{}};
        case RdpInputEventId::EVENTID_DISMISS_HOVERING_TOUCH_CONTACT: {
            MARLRDP_TRY_ASSIGN(auto pdu, DismissHoveringTouchContactPdu::decode(body));
            return RdpeiPdu{pdu};
        }
        case RdpInputEventId::EVENTID_PEN: {
            MARLRDP_TRY_ASSIGN(auto pdu, PenEventPdu::decode(body));
            return RdpeiPdu{std::move(pdu)};
        }
    }
    // RdpInputHeader::decode lets through only the ids handled above, so this line serves as the
    // closing return for an enum value outside them and gives the same error as event_id_from_u16.
    return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
        "marlrdp_rdpei::pdu::RdpInputEventId::from_u16", "eventId", "unknown RDPINPUT event id", std::nullopt));
}

namespace {
// Calls f with the object that knows how to encode the stored message. SuspendInput and
// ResumeInput hold no data, so a temporary HeaderOnlyPdu with the right id takes their place. It
// dies when f returns, so f must not hand back a reference into it. f must also return the same
// type for every alternative, as std::visit requires.
template <typename F>
decltype(auto) visit_encodable(const RdpeiPdu& pdu, F&& f) {
    return std::visit(
        [&](const auto& v) -> decltype(auto) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SuspendInput>) {
                return f(HeaderOnlyPdu{RdpInputEventId::EVENTID_SUSPEND_INPUT});
            } else if constexpr (std::is_same_v<T, ResumeInput>) {
                return f(HeaderOnlyPdu{RdpInputEventId::EVENTID_RESUME_INPUT});
            } else {
                return f(v);
            }
        },
        pdu.value);
}
}  // namespace

// Takes the same route through visit_encodable as size(), so both treat suspend and resume as the
// same header-only message and the reported size fits what is written.
EncodeResult<void> RdpeiPdu::encode(WriteCursor& dst) const {
    return visit_encodable(*this, [&](const auto& p) { return p.encode(dst); });
}

std::size_t RdpeiPdu::size() const {
    return visit_encodable(*this, [](const auto& p) { return p.size(); });
}

}  // namespace marlrdp_rdpei::pdu
