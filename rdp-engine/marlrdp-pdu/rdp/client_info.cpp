/*
 * Converts the client's logon packet between C++ values and wire bytes, and overwrites passwords
 * that are replaced, moved out or destroyed. Encoding checks text lengths, then the room needed
 * through size(), and then writes the fixed fields, five strings, the address block and an
 * optional tail; decoding reads them back in the same order. size() and encode must change
 * together, because the writes after the room check depend on its total. The tail has no presence
 * flags: a field is recognised by its position and by how many bytes remain, so both directions
 * stop at the first gap.
 */
#include "marlrdp-pdu/rdp/client_info.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "marlrdp-pdu/rdp/detail/text.h"

namespace marlrdp_pdu::rdp::client_info {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {
// Overwrites the whole buffer (a moved-from short string keeps its old characters in place).
void wipe(std::string& s) {
    // Cleansing must come before clear(), which sets the length to zero but leaves the characters
    // in the buffer. OPENSSL_cleanse is used because a plain memset on memory about to be released
    // may be removed by the optimizer.
    if (s.capacity() != 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}
}  // namespace

Credentials& Credentials::operator=(const Credentials& o) {
    if (this != &o) {
        // The old password goes first: the assignment below may move to a larger buffer and
        // release the old one with its characters still in it. The self-assignment test matters
        // here, since wiping would otherwise destroy the source too.
        wipe(password);
        username = o.username;
        password = o.password;
        domain = o.domain;
    }
    return *this;
}
Credentials::Credentials(Credentials&& o) noexcept
    : username(std::move(o.username)), password(std::move(o.password)), domain(std::move(o.domain)) {
    // Moving a short string copies its characters out of the inline buffer, so the source still
    // holds them until this wipe.
    wipe(o.password);
}
Credentials& Credentials::operator=(Credentials&& o) noexcept {
    if (this != &o) {
        wipe(password);
        username = std::move(o.username);
        password = std::move(o.password);
        domain = std::move(o.domain);
        // Both ends are wiped: this object's old password before the move, and whatever the move
        // left behind in the source after it.
        wipe(o.password);
    }
    return *this;
}
Credentials::~Credentials() { wipe(password); }

// ---- time zone ----

namespace {
void write_system_time(WriteCursor& dst, const std::optional<SystemTime>& t) {
    // An absent date still takes its 16 bytes, because the fields after it sit at fixed offsets.
    // There is no room check here; the caller has already made one for the whole structure.
    const SystemTime v = t.value_or(SystemTime{});
    dst.write_u16(v.year);
    dst.write_u16(v.month);
    dst.write_u16(v.day_of_week);
    dst.write_u16(v.day);
    dst.write_u16(v.hour);
    dst.write_u16(v.minute);
    dst.write_u16(v.second);
    dst.write_u16(v.milliseconds);
}
std::optional<SystemTime> read_system_time(ReadCursor& src) {
    SystemTime v;
    v.year = src.read_u16();
    v.month = src.read_u16();
    v.day_of_week = src.read_u16();
    v.day = src.read_u16();
    v.hour = src.read_u16();
    v.minute = src.read_u16();
    v.second = src.read_u16();
    v.milliseconds = src.read_u16();
    // The wire form has no presence flag, so eight zero values stand for "no date". A SystemTime
    // that was set but is all zero therefore comes back as nullopt.
    if (v == SystemTime{}) return std::nullopt;
    return v;
}
}  // namespace

EncodeResult<void> TimezoneInfo::encode(WriteCursor& dst) const {
    // This one check covers every write below, including those of the helpers, which make no check
    // of their own.
    MARLRDP_ENSURE_SIZE("TimezoneInfo::encode", dst, SIZE);
    dst.write_i32(bias);
    detail::write_utf16_fixed(dst, standard_name, 64);
    write_system_time(dst, standard_date);
    dst.write_i32(standard_bias);
    detail::write_utf16_fixed(dst, daylight_name, 64);
    write_system_time(dst, daylight_date);
    dst.write_i32(daylight_bias);
    return {};
}

DecodeResult<TimezoneInfo> TimezoneInfo::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE("TimezoneInfo::decode", src, SIZE);
    TimezoneInfo tz;
    tz.bias = src.read_i32();
    // The slice is always the full 64 bytes, so the cursor lands on the date whatever the length
    // of the name; conversion ends at the first zero unit.
    tz.standard_name = detail::utf16le_to_utf8(src.read_slice(64));
    tz.standard_date = read_system_time(src);
    tz.standard_bias = src.read_i32();
    tz.daylight_name = detail::utf16le_to_utf8(src.read_slice(64));
    tz.daylight_date = read_system_time(src);
    tz.daylight_bias = src.read_i32();
    return tz;
}

// ---- auto-reconnect ----

ClientAutoReconnect ClientAutoReconnect::from_server_cookie(const session_info::ServerAutoReconnect& cookie) {
    return from_server_cookie(cookie, std::array<std::uint8_t, 32>{});
}

ClientAutoReconnect ClientAutoReconnect::from_server_cookie(const session_info::ServerAutoReconnect& cookie,
                                                            const std::array<std::uint8_t, 32>& client_random) {
    ClientAutoReconnect out;
    out.logon_id = cookie.logon_id;
    unsigned int len = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    // The server's random bits are the key and the client random is the message. HMAC writes into
    // a buffer large enough for any digest, and the length test guards the copy into the 16-byte
    // verifier, which is exactly the size of an MD5 result.
    if (HMAC(EVP_md5(), cookie.random_bits.data(), static_cast<int>(cookie.random_bits.size()), client_random.data(),
             client_random.size(), mac, &len) != nullptr &&
        len == out.security_verifier.size()) {
        std::copy(mac, mac + len, out.security_verifier.begin());
    }
    // The stack copy of the verifier is cleared as well, since it would otherwise stay in memory
    // after the return.
    OPENSSL_cleanse(mac, sizeof mac);
    return out;
}

std::array<std::uint8_t, ClientAutoReconnect::SIZE> ClientAutoReconnect::to_bytes() const {
    std::array<std::uint8_t, SIZE> out{};
    WriteCursor dst(out.data(), out.size());
    // The length field counts itself and the whole packet: 4 + 4 + 4 + 16 = 28.
    dst.write_u32(SIZE);
    dst.write_u32(1);  // AUTO_RECONNECT_VERSION_1
    dst.write_u32(logon_id);
    dst.write_array(security_verifier);
    return out;
}

std::optional<ClientAutoReconnect> ClientAutoReconnect::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != SIZE) return std::nullopt;
    ReadCursor src(bytes);
    // The operands of || run left to right, so the length is read before the version; swapping
    // them would mix up the two fields. The size test above already guarantees that all the reads
    // fit.
    if (src.read_u32() != SIZE || src.read_u32() != 1) return std::nullopt;
    ClientAutoReconnect out;
    out.logon_id = src.read_u32();
    out.security_verifier = src.read_array<16>();
    return out;
}

// ---- optional info ----

std::size_t ExtendedClientOptionalInfo::size() const {
    // Follows the same chain of early returns as ClientInfo::encode. With time zone, session id
    // and performance flags the total is 172 + 4 + 4 = 180, and an auto-reconnect packet makes it
    // 180 + 2 + 28 = 210. A session id without a time zone counts as 0, since it is not written
    // either.
    std::size_t n = 0;
    if (!timezone) return n;
    n += TimezoneInfo::SIZE;
    if (!session_id) return n;
    n += 4;
    if (!performance_flags) return n;
    n += 4;
    // A missing auto-reconnect packet ends the chain only if no key name follows. Otherwise its
    // 2-byte length is still counted, and written as zero, to keep the later fields in position.
    if (!auto_reconnect && !dynamic_dst_time_zone_key_name) return n;
    n += 2 + (auto_reconnect ? ClientAutoReconnect::SIZE : 0);
    if (!dynamic_dst_time_zone_key_name) return n;
    n += 2 + 2;  // reserved1, reserved2
    n += 2 + detail::utf16_len(*dynamic_dst_time_zone_key_name);
    if (!dynamic_daylight_time_disabled) return n;
    return n + 2;
}

ExtendedClientOptionalInfoBuilder& ExtendedClientOptionalInfoBuilder::timezone(TimezoneInfo tz) {
    info_.timezone = std::move(tz);
    return *this;
}
ExtendedClientOptionalInfoBuilder& ExtendedClientOptionalInfoBuilder::session_id(std::uint32_t id) {
    info_.session_id = id;
    return *this;
}
ExtendedClientOptionalInfoBuilder& ExtendedClientOptionalInfoBuilder::performance_flags(std::uint32_t flags) {
    info_.performance_flags = flags;
    return *this;
}
ExtendedClientOptionalInfoBuilder& ExtendedClientOptionalInfoBuilder::auto_reconnect(ClientAutoReconnect arc) {
    info_.auto_reconnect = arc;
    return *this;
}
ExtendedClientOptionalInfoBuilder& ExtendedClientOptionalInfoBuilder::auto_reconnect_cookie(
    std::span<const std::uint8_t> bytes) {
    // Bytes that do not parse leave a packet set by an earlier call in place.
    if (auto arc = ClientAutoReconnect::from_bytes(bytes)) info_.auto_reconnect = *arc;
    return *this;
}

// ---- ClientInfo ----

namespace {

constexpr std::string_view CTX_ENC = "ClientInfo::encode";
constexpr std::string_view CTX_DEC = "ClientInfo::decode";

bool unicode(std::uint32_t flags) { return (flags & ClientInfoFlags::UNICODE) != 0; }

// Length in bytes without the terminator, as the five length fields need it: "ab" gives 4 when
// wide and 2 when not.
std::size_t text_len(std::string_view text, bool wide) { return wide ? detail::utf16_len(text) : text.size(); }
std::size_t terminator(bool wide) { return wide ? 2 : 1; }

// Appends a terminator that the length field does not count. Narrow text is copied byte for byte,
// with no conversion to the code page.
void write_text(WriteCursor& dst, std::string_view text, bool wide) {
    if (wide) {
        detail::write_utf16(dst, text);
        dst.write_u16(0);
    } else {
        dst.write_slice(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        dst.write_u8(0);
    }
}

// The two forms treat zeros differently: wide text ends at the first zero unit, while narrow text
// loses only its trailing zeros and keeps any inside.
std::string read_text(std::span<const std::uint8_t> bytes, bool wide) {
    if (wide) return detail::utf16le_to_utf8(bytes);
    std::string s(bytes.begin(), bytes.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Views into a ClientInfo, valid only while it lives unchanged; they also avoid extra copies of
// the password. The member order is the wire order, and the loops over the five strings repeat it.
struct Fields {
    std::string_view domain, user, password, shell, dir;
};
Fields fields_of(const ClientInfo& ci) {
    // An absent domain and an empty one both become an empty view, so they look the same on the
    // wire.
    return Fields{ci.credentials.domain ? std::string_view(*ci.credentials.domain) : std::string_view(),
                  ci.credentials.username, ci.credentials.password, ci.alternate_shell, ci.work_dir};
}

std::size_t extra_size(const ExtendedClientInfo& e) {
    // In order: family, address length, address and its terminator, directory length, directory
    // and its terminator. Two empty strings still take 10 bytes.
    std::size_t n = 2 + 2 + detail::utf16_len(e.address) + 2 + 2 + detail::utf16_len(e.dir) + 2;
    if (e.optional_data) n += e.optional_data->size();
    return n;
}

}  // namespace

std::size_t ClientInfo::size() const {
    const bool wide = unicode(flags);
    const Fields f = fields_of(*this);
    // Code page, flags and five u16 lengths make 18 bytes, the same fixed part that decode asks
    // for first. With all strings empty, no optional tail and UNICODE set, the total is 18 + 5 * 2
    // + 10 = 38.
    std::size_t n = 4 + 4 + 5 * 2;
    for (std::string_view s : {f.domain, f.user, f.password, f.shell, f.dir}) n += text_len(s, wide) + terminator(wide);
    return n + extra_size(extra_info);
}

EncodeResult<void> ClientInfo::encode(WriteCursor& dst) const {
    const bool wide = unicode(flags);
    const Fields f = fields_of(*this);
    for (std::string_view s : {f.domain, f.user, f.password, f.shell, f.dir}) {
        // The lengths are checked before the first write, so an oversized string fails with
        // nothing written. The limit keeps the later casts to u16 from cutting a length short.
        if (text_len(s, wide) > 0xFFFF - 2) {
            return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_ENC, "cbLength", "too many elements", dst.pos()));
        }
    }
    // These two length fields do count the terminator, hence the + 2 before comparing with the u16
    // maximum.
    if (detail::utf16_len(extra_info.address) + 2 > 0xFFFF || detail::utf16_len(extra_info.dir) + 2 > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX_ENC, "cbClientAddress", "too many elements", dst.pos()));
    }
    MARLRDP_ENSURE_SIZE(CTX_ENC, dst, size());
    dst.write_u32(code_page);
    // The type sits in bits 9 to 12, so Rdp61 (3) becomes 0x600. Any such bits already in flags
    // are masked out below, which makes compression_type the one source of the value.
    const std::uint32_t type_bits = (std::uint32_t{static_cast<std::uint8_t>(compression_type)} << 9) &
                                    ClientInfoFlags::COMPRESSION_TYPE_MASK;
    dst.write_u32((flags & ~ClientInfoFlags::COMPRESSION_TYPE_MASK) | type_bits);
    // All five lengths come before the first string, so this needs its own loop, in the same order
    // as the next one.
    for (std::string_view s : {f.domain, f.user, f.password, f.shell, f.dir})
        dst.write_u16(static_cast<std::uint16_t>(text_len(s, wide)));
    for (std::string_view s : {f.domain, f.user, f.password, f.shell, f.dir}) write_text(dst, s, wide);

    const ExtendedClientInfo& e = extra_info;
    dst.write_u16(static_cast<std::uint16_t>(e.address_family));
    dst.write_u16(static_cast<std::uint16_t>(detail::utf16_len(e.address) + 2));
    detail::write_utf16(dst, e.address);
    dst.write_u16(0);
    dst.write_u16(static_cast<std::uint16_t>(detail::utf16_len(e.dir) + 2));
    detail::write_utf16(dst, e.dir);
    dst.write_u16(0);
    if (!e.optional_data) return {};
    const ExtendedClientOptionalInfo& o = *e.optional_data;
    // From here each absent field ends the packet. The order of these returns must match
    // ExtendedClientOptionalInfo::size().
    if (!o.timezone) return {};
    MARLRDP_TRY_VOID(o.timezone->encode(dst));
    if (!o.session_id) return {};
    dst.write_u32(*o.session_id);
    if (!o.performance_flags) return {};
    dst.write_u32(*o.performance_flags);
    if (!o.auto_reconnect && !o.dynamic_dst_time_zone_key_name) return {};
    if (o.auto_reconnect) {
        dst.write_u16(ClientAutoReconnect::SIZE);
        dst.write_array(o.auto_reconnect->to_bytes());
    } else {
        // A zero length keeps the place of the missing packet so that the key name can follow.
        dst.write_u16(0);
    }
    if (!o.dynamic_dst_time_zone_key_name) return {};
    dst.write_u16(0);
    dst.write_u16(0);
    // Unlike the address and directory above, the key name has no terminator, and its length is
    // the bare text.
    dst.write_u16(static_cast<std::uint16_t>(detail::utf16_len(*o.dynamic_dst_time_zone_key_name)));
    detail::write_utf16(dst, *o.dynamic_dst_time_zone_key_name);
    if (!o.dynamic_daylight_time_disabled) return {};
    dst.write_u16(*o.dynamic_daylight_time_disabled ? 1 : 0);
    return {};
}

DecodeResult<ClientInfo> ClientInfo::decode(ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(CTX_DEC, src, 18);
    ClientInfo ci;
    ci.code_page = src.read_u32();
    const std::uint32_t raw_flags = src.read_u32();
    ci.flags = raw_flags & ~ClientInfoFlags::COMPRESSION_TYPE_MASK;
    // The four-bit field can hold 0 to 15; values above 3 have no enumerator but are kept as they
    // come, and encode writes them back unchanged.
    ci.compression_type = static_cast<CompressionType>((raw_flags & ClientInfoFlags::COMPRESSION_TYPE_MASK) >> 9);
    const bool wide = unicode(raw_flags);
    std::array<std::uint16_t, 5> lens{};
    for (auto& l : lens) l = src.read_u16();
    std::array<std::string, 5> texts;
    for (std::size_t i = 0; i < 5; ++i) {
        // The length leaves out the terminator, so 1 or 2 more bytes are taken. An empty string
        // still consumes its terminator.
        const std::size_t n = std::size_t{lens[i]} + terminator(wide);
        MARLRDP_ENSURE_SIZE(CTX_DEC, src, n);
        texts[i] = read_text(src.read_slice(n), wide);
    }
    if (lens[0] != 0) ci.credentials.domain = texts[0];
    ci.credentials.username = std::move(texts[1]);
    ci.credentials.password = std::move(texts[2]);
    ci.alternate_shell = std::move(texts[3]);
    ci.work_dir = std::move(texts[4]);
    // The move may have left a short password in the array's string, whose own destructor does not
    // clear it.
    wipe(texts[2]);

    // The address block is required: input that ends right after the five strings is an error,
    // unlike input that ends before the optional tail.
    MARLRDP_ENSURE_SIZE(CTX_DEC, src, 4);
    ci.extra_info.address_family = static_cast<AddressFamily>(src.read_u16());
    const std::uint16_t cb_addr = src.read_u16();
    MARLRDP_ENSURE_SIZE(CTX_DEC, src, cb_addr);
    ci.extra_info.address = detail::utf16le_to_utf8(src.read_slice(cb_addr));
    MARLRDP_ENSURE_SIZE(CTX_DEC, src, 2);
    const std::uint16_t cb_dir = src.read_u16();
    MARLRDP_ENSURE_SIZE(CTX_DEC, src, cb_dir);
    ci.extra_info.dir = detail::utf16le_to_utf8(src.read_slice(cb_dir));
    // Too few bytes for a time zone means there is no optional tail; the bytes that remain are
    // left unread.
    if (src.remaining() < TimezoneInfo::SIZE) return ci;
    ExtendedClientOptionalInfo o;
    MARLRDP_TRY_ASSIGN(o.timezone, TimezoneInfo::decode(src));
    if (src.remaining() >= 4) o.session_id = src.read_u32();
    // Testing the previous field keeps the chain in order: once one is missing, no later one is
    // read.
    if (o.session_id && src.remaining() >= 4) o.performance_flags = src.read_u32();
    if (o.performance_flags && src.remaining() >= 2) {
        const std::uint16_t cb = src.read_u16();
        if (cb != 0) {
            MARLRDP_ENSURE_SIZE(CTX_DEC, src, cb);
            // The slice is consumed even if from_bytes rejects it, so a packet of another size or
            // version is dropped while the fields after it are still read at the right place.
            o.auto_reconnect = ClientAutoReconnect::from_bytes(src.read_slice(cb));
        }
        // Six bytes are the two reserved u16 values, skipped below, and the key name length.
        if (src.remaining() >= 6) {
            src.advance(4);
            const std::uint16_t cb_key = src.read_u16();
            MARLRDP_ENSURE_SIZE(CTX_DEC, src, cb_key);
            o.dynamic_dst_time_zone_key_name = detail::utf16le_to_utf8(src.read_slice(cb_key));
            if (src.remaining() >= 2) o.dynamic_daylight_time_disabled = src.read_u16() != 0;
        }
    }
    ci.extra_info.optional_data = std::move(o);
    return ci;
}

EncodeResult<void> ClientInfoPdu::encode(WriteCursor& dst) const {
    MARLRDP_TRY_VOID(security_header.encode(dst));
    return client_info.encode(dst);
}

DecodeResult<ClientInfoPdu> ClientInfoPdu::decode(ReadCursor& src) {
    ClientInfoPdu pdu;
    MARLRDP_TRY_ASSIGN(pdu.security_header, headers::BasicSecurityHeader::decode(src));
    // Checked before the body is parsed, so a packet of another kind is reported by its header
    // rather than by some odd failure within the fields.
    if (!pdu.security_header.flags.contains(headers::SecurityFlag::InfoPkt)) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>("ClientInfoPdu::decode", "securityHeader",
                                                                        "SEC_INFO_PKT missing", src.pos()));
    }
    MARLRDP_TRY_ASSIGN(pdu.client_info, ClientInfo::decode(src));
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::client_info
