/*
 * Converts the NTLMSSP messages between structs and little-endian wire bytes. Each message is a
 * fixed header whose length and offset fields point into a payload behind it. The encoders derive
 * offsets by adding up the payload sizes in writing order, while the challenge decoder checks each
 * non-empty field against the received size before copying it. Target information is carried as
 * raw bytes and is split into AV pairs by a separate call.
 */
#include "marlrdp-ntlm/messages.h"

#include <algorithm>
#include <cstring>

#include "marlrdp-error/result.h"

namespace marlrdp_ntlm {
namespace {

constexpr std::uint32_t kNegotiateType = 1;
constexpr std::uint32_t kChallengeType = 2;
constexpr std::uint32_t kAuthenticateType = 3;

// No bounds check here: the caller must have made sure that at + 1 lies inside b, and at + 3 for
// get_u32.
std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Takes 8 bytes, with three reserved zeros before the revision: 10.0 build 19041 revision 15
// becomes 0A 00 61 4A 00 00 00 0F.
void put_version(std::vector<std::uint8_t>& out, const Version& v) {
    out.push_back(v.major);
    out.push_back(v.minor);
    put_u16(out, v.build);
    out.insert(out.end(), {0, 0, 0});
    out.push_back(v.revision);
}
Version get_version(std::span<const std::uint8_t> b, std::size_t at) {
    return Version{b[at], b[at + 1], get_u16(b, at + 2), b[at + 7]};
}
// Length and maximum length are written alike. The length is cut to 16 bits, so callers must keep
// a field at 65535 bytes or less.
void put_fields(std::vector<std::uint8_t>& out, std::size_t len, std::size_t offset) {
    put_u16(out, static_cast<std::uint16_t>(len));
    put_u16(out, static_cast<std::uint16_t>(len));
    put_u32(out, static_cast<std::uint32_t>(offset));
}

SecurityError invalid(std::string description) {
    return security_error("NTLM CHALLENGE_MESSAGE", SecurityStatus::InvalidToken, std::move(description));
}

// A payload field (length, maximum length, offset) that must lie inside the message.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> read_field(std::span<const std::uint8_t> msg,
                                                                           std::size_t at, std::size_t header_end,
                                                                           const char* name) {
    const std::size_t len = get_u16(msg, at);
    // Held in 64 bits so that offset + len cannot wrap: 0xFFFFFFF0 + 0x20 stays above any message
    // size instead of turning into 0x10.
    const std::uint64_t offset = get_u32(msg, at + 4);
    // An empty field is accepted before its offset is looked at, so the offset may hold anything.
    if (len == 0) return std::vector<std::uint8_t>{};
    if (offset < header_end || offset + len > msg.size())
        return std::unexpected(invalid(std::string(name) + " lies outside the message"));
    const auto* p = msg.data() + offset;
    return std::vector<std::uint8_t>(p, p + len);
}

}  // namespace

marlrdp_error::Result<std::vector<AvPair>, SecurityError> decode_av_pairs(std::span<const std::uint8_t> bytes) {
    std::vector<AvPair> pairs;
    std::size_t pos = 0;
    while (true) {
        // pos never passes bytes.size(), so this subtraction cannot wrap. Empty input fails here
        // too, because even an empty list needs its four-byte terminator.
        if (bytes.size() - pos < 4)
            return std::unexpected(security_error("NTLM AV_PAIR", SecurityStatus::InvalidToken,
                                                  "target information ends without MsvAvEOL"));
        const std::uint16_t id = get_u16(bytes, pos);
        const std::size_t len = get_u16(bytes, pos + 2);
        pos += 4;
        // The terminator's own length and any bytes after it are ignored.
        if (id == static_cast<std::uint16_t>(AvId::Eol)) return pairs;
        if (bytes.size() - pos < len)
            return std::unexpected(security_error("NTLM AV_PAIR", SecurityStatus::InvalidToken,
                                                  "AV pair runs past the target information"));
        // Unknown and repeated ids are kept in wire order, so encode_av_pairs can send them back
        // unchanged.
        pairs.push_back(AvPair{id, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                                             bytes.begin() + static_cast<std::ptrdiff_t>(pos + len))});
        pos += len;
    }
}

// Each value must fit a 16-bit length. A pair with id 0 would end the list early for whoever
// decodes it.
std::vector<std::uint8_t> encode_av_pairs(std::span<const AvPair> pairs) {
    std::vector<std::uint8_t> out;
    for (const auto& p : pairs) {
        put_u16(out, p.id);
        put_u16(out, static_cast<std::uint16_t>(p.value.size()));
        out.insert(out.end(), p.value.begin(), p.value.end());
    }
    // Four zero bytes are the terminator: id 0 with length 0.
    put_u32(out, 0);
    return out;
}

std::vector<std::uint8_t> NegotiateMessage::encode() const {
    std::vector<std::uint8_t> out(kNtlmSignature.begin(), kNtlmSignature.end());
    put_u32(out, kNegotiateType);
    put_u32(out, flags);
    // Offset 40 is the end of this message: 8 signature, 4 type, 4 flags, two 8-byte fields and 8
    // for the version.
    put_fields(out, 0, 40);  // domain name: none
    put_fields(out, 0, 40);  // workstation: none
    put_version(out, version);
    return out;
}

marlrdp_error::Result<ChallengeMessage, SecurityError> ChallengeMessage::decode(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kFixed = 48;
    // This check covers the fixed-position reads up to byte 47; the version bytes have their own
    // size check below.
    if (bytes.size() < kFixed) return std::unexpected(invalid("message shorter than its header"));
    if (!std::equal(kNtlmSignature.begin(), kNtlmSignature.end(), bytes.begin()))
        return std::unexpected(invalid("missing NTLMSSP signature"));
    if (get_u32(bytes, 8) != kChallengeType) return std::unexpected(invalid("not a CHALLENGE_MESSAGE"));
    ChallengeMessage m;
    m.flags = get_u32(bytes, 20);
    std::copy_n(bytes.begin() + 24, 8, m.server_challenge.begin());
    std::size_t header_end = kFixed;
    // The flag alone does not settle the header size. If a 10-byte name starts at offset 48, the
    // version counts as absent and header_end stays 48; otherwise read_field would reject that
    // name as overlapping the header.
    if ((m.flags & negotiate_flags::VERSION) && bytes.size() >= kFixed + 8) {
        // The Version field is present only when the payload starts after it.
        const std::uint64_t name_off = get_u32(bytes, 16);
        const std::uint64_t info_off = get_u32(bytes, 44);
        // An empty field has no payload, so its offset says nothing about where the payload
        // starts.
        const bool name_after = get_u16(bytes, 12) == 0 || name_off >= kFixed + 8;
        const bool info_after = get_u16(bytes, 40) == 0 || info_off >= kFixed + 8;
        if (name_after && info_after) {
            m.version = get_version(bytes, kFixed);
            header_end = kFixed + 8;
        }
    }
    auto name = read_field(bytes, 12, header_end, "TargetName");
    if (!name) return std::unexpected(std::move(name.error()));
    m.target_name = std::move(*name);
    auto info = read_field(bytes, 40, header_end, "TargetInfo");
    if (!info) return std::unexpected(std::move(info.error()));
    m.target_info = std::move(*info);
    return m;
}

std::vector<std::uint8_t> ChallengeMessage::encode() const {
    const std::size_t header = 56;
    std::vector<std::uint8_t> out(kNtlmSignature.begin(), kNtlmSignature.end());
    put_u32(out, kChallengeType);
    put_fields(out, target_name.size(), header);
    // The bit is forced on because the 56-byte header written here has a version in it, even if
    // the parsed message had none.
    put_u32(out, flags | negotiate_flags::VERSION);
    out.insert(out.end(), server_challenge.begin(), server_challenge.end());
    out.insert(out.end(), 8, 0);
    // The target information follows the name directly: a 12-byte name puts it at 56 + 12 = 68.
    put_fields(out, target_info.size(), header + target_name.size());
    put_version(out, version.value_or(Version{}));
    out.insert(out.end(), target_name.begin(), target_name.end());
    out.insert(out.end(), target_info.begin(), target_info.end());
    return out;
}

std::vector<std::uint8_t> AuthenticateMessage::encode() const {
    std::vector<std::uint8_t> out(kNtlmSignature.begin(), kNtlmSignature.end());
    put_u32(out, kAuthenticateType);
    // The running offset starts behind the 88-byte header: a 24-byte LM response sits at 88, so
    // the NT response starts at 112.
    std::size_t offset = kHeaderLen;
    const std::vector<std::uint8_t>* fields[] = {&lm_challenge_response, &nt_challenge_response, &domain_name,
                                                 &user_name,             &workstation,           &encrypted_random_session_key};
    // Header order: Lm, Nt, Domain, User, Workstation, EncryptedRandomSessionKey.
    for (const auto* f : fields) {
        put_fields(out, f->size(), offset);
        offset += f->size();
    }
    put_u32(out, flags);
    put_version(out, version);
    // The MIC lands at kMicOffset: 8 + 4 + 6 * 8 + 4 + 8 = 72. Ntlm::authenticate overwrites it
    // there after encoding.
    out.insert(out.end(), mic.begin(), mic.end());
    // The payload must follow the same array order as the header loop, or the offsets would point
    // at the wrong fields.
    for (const auto* f : fields) out.insert(out.end(), f->begin(), f->end());
    return out;
}

}  // namespace marlrdp_ntlm
