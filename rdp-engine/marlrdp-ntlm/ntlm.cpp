/*
 * Runs the client side of an NTLMv2 exchange and then protects messages with the keys it produced.
 * The calls must come in the order negotiate, authenticate, then seal and unseal; state_ enforces
 * this. In authenticate, the password becomes a response key, which yields the challenge responses
 * and a session base key, and from that comes the exported key. The exported key signs the
 * handshake and is expanded into separate signing and sealing keys for each direction. Each
 * direction lives in its own SealingState, whose RC4 stream and sequence number advance with each
 * message, so both peers must process tokens in the same order.
 */
#include "marlrdp-ntlm/ntlm.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/md4.h"
#include "marlrdp-ntlm/text.h"

namespace marlrdp_ntlm {
namespace {

using Bytes = std::span<const std::uint8_t>;

// These must stay string literals: magic() reads one byte past the view to include the terminating
// zero.
constexpr std::string_view kClientSign = "session key to client-to-server signing key magic constant";
constexpr std::string_view kServerSign = "session key to server-to-client signing key magic constant";
constexpr std::string_view kClientSeal = "session key to client-to-server sealing key magic constant";
constexpr std::string_view kServerSeal = "session key to server-to-client sealing key magic constant";

// The magic constants are hashed with their terminating zero.
Bytes magic(std::string_view s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size() + 1); }

SecurityError crypto_failure(std::string_view context, const std::string& what) {
    return security_error(context, SecurityStatus::InternalError, what);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Keys an HMAC-MD5 with the MD4 of the UTF-16LE password. Only the user is upper-cased and the
// domain is taken as given: "user" and "Domain" are hashed as "USERDomain".
marlrdp_error::Result<Key16, SecurityError> ntowfv2(std::string_view password, std::string_view user,
                                                    std::string_view domain) {
    auto pw = text::utf16le(password);
    Key16 nt_hash = md4(pw);
    crypto::cleanse(pw);
    auto user_dom = text::utf16le(text::to_upper(user) + std::string(domain));
    const Bytes parts[] = {user_dom};
    auto r = crypto::hmac_md5(nt_hash, parts);
    // Wiped before the result is checked, so the failure path clears it as well.
    crypto::cleanse(nt_hash.data(), nt_hash.size());
    if (!r) return std::unexpected(crypto_failure("NTOWFv2", r.error()));
    return *r;
}

// The result is 32 bytes plus target_info: 8 of header, 8 of time, 8 of challenge, and 4 zeros on
// either side of the target information.
std::vector<std::uint8_t> ntlmv2_client_blob(std::uint64_t timestamp, std::span<const std::uint8_t, 8> client_challenge,
                                             std::span<const std::uint8_t> target_info) {
    std::vector<std::uint8_t> blob = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) blob.push_back(static_cast<std::uint8_t>(timestamp >> (8 * i)));
    blob.insert(blob.end(), client_challenge.begin(), client_challenge.end());
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), target_info.begin(), target_info.end());
    blob.insert(blob.end(), 4, 0);
    return blob;
}

// Three HMACs share one key. The proof covers the server challenge and the blob, the LM response
// covers both challenges, and the session base key covers the proof. For n bytes of target_info
// the NT response is 16 + 32 + n bytes; the LM response is 16 + 8 = 24.
marlrdp_error::Result<Ntlmv2Response, SecurityError> ntlmv2_response(const Key16& response_key_nt,
                                                                     std::span<const std::uint8_t, 8> server_challenge,
                                                                     std::span<const std::uint8_t, 8> client_challenge,
                                                                     std::uint64_t timestamp, Bytes target_info) {
    Ntlmv2Response out;
    const auto blob = ntlmv2_client_blob(timestamp, client_challenge, target_info);
    const Bytes proof_parts[] = {server_challenge, blob};
    MARLRDP_TRY_MAP(const auto& proof, crypto::hmac_md5(response_key_nt, proof_parts), crypto_failure,
                    "NTLMv2 response");
    out.nt_proof_str = proof;
    out.nt_challenge_response.assign(proof.begin(), proof.end());
    // The blob is sent exactly as it was hashed, so the server can recompute the proof from what
    // it receives.
    out.nt_challenge_response.insert(out.nt_challenge_response.end(), blob.begin(), blob.end());

    const Bytes lm_parts[] = {server_challenge, client_challenge};
    MARLRDP_TRY_MAP(const auto& lm, crypto::hmac_md5(response_key_nt, lm_parts), crypto_failure, "NTLMv2 response");
    out.lm_challenge_response.assign(lm.begin(), lm.end());
    out.lm_challenge_response.insert(out.lm_challenge_response.end(), client_challenge.begin(), client_challenge.end());

    const Bytes key_parts[] = {out.nt_proof_str};
    MARLRDP_TRY_MAP(const auto& base, crypto::hmac_md5(response_key_nt, key_parts), crypto_failure, "NTLMv2 response");
    out.session_base_key = base;
    return out;
}

// Uses all 16 key bytes whatever strength was negotiated; only seal_key shortens its input.
marlrdp_error::Result<Key16, SecurityError> sign_key(const Key16& exported_session_key, bool client) {
    const Bytes parts[] = {exported_session_key, magic(client ? kClientSign : kServerSign)};
    MARLRDP_TRY_MAP(const auto& key, crypto::md5(parts), crypto_failure, "SIGNKEY");
    return key;
}

marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> seal_key(const Key16& exported_session_key,
                                                                         std::uint32_t flags, bool client) {
    // The key strength is set by how many bytes of the exported key enter the hash: 5 for 40 bits,
    // 7 for 56, 16 for 128. The 128-bit flag wins when both are set. The MD5 result is 16 bytes in
    // each case.
    std::size_t len = 5;
    if (flags & negotiate_flags::NEGOTIATE_128) len = 16;
    else if (flags & negotiate_flags::NEGOTIATE_56) len = 7;
    const Bytes parts[] = {Bytes(exported_session_key).first(len), magic(client ? kClientSeal : kServerSeal)};
    MARLRDP_TRY_MAP(const auto& key, crypto::md5(parts), crypto_failure, "SEALKEY");
    return std::vector<std::uint8_t>(key.begin(), key.end());
}

// Lays out the version number 1, 8 checksum bytes and the sequence number. The checksum is the
// first half of an HMAC over the sequence number and the plain message. Each successful call uses
// up one sequence number, for sealing and for checking alike.
marlrdp_error::Result<std::array<std::uint8_t, 16>, SecurityError> SealingState::signature(Bytes message) {
    std::array<std::uint8_t, 16> sig{};
    std::uint8_t seq[4];
    put_u32(seq, seq_);
    const Bytes parts[] = {Bytes(seq), message};
    MARLRDP_TRY_MAP(const auto& mac, crypto::hmac_md5(signing_key_, parts), crypto_failure, "NTLM signature");
    put_u32(sig.data(), 1);
    std::copy_n(mac.begin(), 8, sig.begin() + 4);
    // This takes 8 more bytes from the same RC4 stream as the message body, so it must run after
    // the body has been processed.
    if (key_exch_) rc4_.apply(std::span<std::uint8_t>(sig).subspan(4, 8));
    put_u32(sig.data() + 12, seq_);
    ++seq_;
    return sig;
}

// The body is enciphered before the signature is made, and unseal relies on that order. With key
// exchange, a 10-byte message uses stream bytes 0 to 9 and its checksum bytes 10 to 17; the token
// is 26 bytes long. The signature is taken over the plain message, not the enciphered copy.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> SealingState::seal(Bytes message) {
    std::vector<std::uint8_t> out(16);
    out.insert(out.end(), message.begin(), message.end());
    rc4_.apply(std::span<std::uint8_t>(out).subspan(16));
    auto sig = signature(message);
    if (!sig) return std::unexpected(std::move(sig.error()));
    std::copy(sig->begin(), sig->end(), out.begin());
    return out;
}

marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> SealingState::unseal(Bytes token) {
    // A token of exactly 16 bytes is valid in form and stands for an empty message.
    if (token.size() < 16)
        return std::unexpected(security_error("NTLM unseal", SecurityStatus::InvalidToken, "token shorter than its signature"));
    std::vector<std::uint8_t> plain(token.begin() + 16, token.end());
    rc4_.apply(plain);
    // The expected signature is rebuilt from the deciphered bytes, which also moves the RC4 stream
    // and sequence number on just as the sender's seal did.
    auto sig = signature(plain);
    if (!sig) return std::unexpected(std::move(sig.error()));
    // All 16 bytes are compared, including the sequence number, so a repeated or reordered token
    // does not match. CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (CRYPTO_memcmp(sig->data(), token.data(), 16) != 0) {
        // Unverified plaintext is wiped and never reaches the caller.
        crypto::cleanse(plain);
        return std::unexpected(security_error("NTLM unseal", SecurityStatus::MessageAltered,
                                              "the message signature does not verify"));
    }
    return plain;
}

Ntlm::Ntlm(AuthIdentity identity, NtlmConfig config) : identity_(std::move(identity)), config_(std::move(config)) {}

// Only the exported key needs clearing here; each SealingState wipes its own signing key.
Ntlm::~Ntlm() {
    if (exported_session_key_) crypto::cleanse(exported_session_key_->data(), exported_session_key_->size());
}

// Counts 100-nanosecond ticks from 1601, where the system clock counts from 1970. The delta is the
// seconds between the two, and each microsecond is 10 ticks: one second after the Unix epoch adds
// 10,000,000.
std::uint64_t Ntlm::now_filetime() const {
    using namespace std::chrono;
    const auto since_unix = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    constexpr std::uint64_t kEpochDelta = 11644473600ULL * 10000000ULL;
    return kEpochDelta + static_cast<std::uint64_t>(since_unix) * 10ULL;
}

marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> Ntlm::negotiate() {
    if (state_ != State::Initial)
        return std::unexpected(security_error("NTLM negotiate", SecurityStatus::OutOfSequence, "negotiation already started"));
    NegotiateMessage m{kClientNegotiateFlags, Version{}};
    // Kept byte for byte because the MIC in authenticate covers this message too.
    negotiate_message_ = m.encode();
    state_ = State::NegotiateSent;
    return negotiate_message_;
}

// state_ becomes Complete only at the very end, so a failure at any step leaves seal and unseal
// refusing to work.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> Ntlm::authenticate(Bytes challenge_bytes) {
    constexpr std::string_view ctx = "NTLM authenticate";
    if (state_ != State::NegotiateSent)
        return std::unexpected(security_error(ctx, SecurityStatus::OutOfSequence, "no CHALLENGE_MESSAGE expected"));
    auto challenge = ChallengeMessage::decode(challenge_bytes);
    if (!challenge) return std::unexpected(std::move(challenge.error()));
    // Required because sign_key, seal_key and the signature layout implement only this variant.
    if (!(challenge->flags & negotiate_flags::EXTENDED_SESSIONSECURITY))
        return std::unexpected(security_error(ctx, SecurityStatus::UnsupportedFunction,
                                              "the server does not offer extended session security"));
    constexpr std::uint32_t kAccepted = kClientNegotiateFlags | negotiate_flags::OEM | negotiate_flags::TARGET_INFO |
                                        negotiate_flags::TARGET_TYPE_SERVER | negotiate_flags::TARGET_TYPE_DOMAIN;
    // Bits outside the accepted set are dropped, so a server cannot switch on something like
    // LM_KEY. OEM and the target bits are let through although negotiate did not ask for them.
    flags_ = challenge->flags & kAccepted;

    std::vector<AvPair> pairs;
    // Missing target information is allowed; passing it to the decoder would fail for want of a
    // terminator.
    if (!challenge->target_info.empty()) {
        auto decoded = decode_av_pairs(challenge->target_info);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        pairs = std::move(*decoded);
    }
    auto find = [&](AvId id) {
        return std::find_if(pairs.begin(), pairs.end(), [id](const AvPair& p) { return p.id == static_cast<std::uint16_t>(id); });
    };

    // The server's timestamp, when it sends one, is both the blob's time and the signal for a MIC.
    std::optional<std::uint64_t> server_time;
    // A timestamp that is not 8 bytes long is treated as absent, which also turns the MIC off.
    if (auto it = find(AvId::Timestamp); it != pairs.end() && it->value.size() == 8) {
        std::uint64_t t = 0;
        for (int i = 0; i < 8; ++i) t |= std::uint64_t{it->value[static_cast<std::size_t>(i)]} << (8 * i);
        server_time = t;
    }
    const bool with_mic = server_time.has_value();
    // A fixed timestamp wins over the server's, and the server's over the local clock. It changes
    // only the time value; with_mic still depends on what the server sent.
    const std::uint64_t timestamp = fixed_ && fixed_->timestamp ? *fixed_->timestamp : server_time.value_or(now_filetime());

    std::array<std::uint8_t, 8> client_challenge{};
    if (fixed_) {
        client_challenge = fixed_->client_challenge;
    } else if (auto r = crypto::random_bytes(client_challenge); !r) {
        return std::unexpected(crypto_failure(ctx, r.error()));
    }

    // The target information we answer with: the server's pairs plus ours.
    std::vector<AvPair> ours = pairs;
    if (with_mic) {
        auto it = std::find_if(ours.begin(), ours.end(), [](const AvPair& p) { return p.id == static_cast<std::uint16_t>(AvId::Flags); });
        // The iterator is taken again after push_back, since growing the vector may invalidate the
        // old one.
        if (it == ours.end()) {
            ours.push_back(AvPair{static_cast<std::uint16_t>(AvId::Flags), {0, 0, 0, 0}});
            it = ours.end() - 1;
        }
        // The value is little-endian, so bit 0x2 belongs in the first byte; flags already set by
        // the server are kept. A value of another size is left as it came.
        if (it->value.size() == 4) it->value[0] |= AV_FLAG_MIC_PRESENT;
    }
    if (with_mic) {
        // A current server (one that sends its time): announce empty channel bindings and the SPN.
        if (find(AvId::ChannelBindings) == pairs.end())
            ours.push_back(AvPair{static_cast<std::uint16_t>(AvId::ChannelBindings), std::vector<std::uint8_t>(16, 0)});
        // A pair the server already sent is echoed rather than repeated.
        if (!target_name_.empty() && find(AvId::TargetName) == pairs.end())
            ours.push_back(AvPair{static_cast<std::uint16_t>(AvId::TargetName), text::utf16le(target_name_)});
    }
    // With no pairs the blob gets no target information at all, not even a terminator.
    const auto target_info = pairs.empty() && ours.empty() ? std::vector<std::uint8_t>{} : encode_av_pairs(ours);

    // A user principal name is sent whole, with an empty domain.
    const Username& user = identity_.username;
    // The same two strings are hashed into the response key and sent in the message; if they
    // differed, the server would derive another key and reject the response.
    const std::string user_text =
        user.format() == UsernameFormat::UserPrincipalName ? user.inner() : user.account_name();
    const std::string domain_text =
        user.format() == UsernameFormat::UserPrincipalName ? std::string() : user.domain().value_or(std::string());

    // This view points into identity_.password, so it must not be used after the wipe that follows
    // the key derivation.
    const std::string_view password(reinterpret_cast<const char*>(identity_.password.bytes().data()),
                                    identity_.password.size());
    auto response_key = ntowfv2(password, user_text, domain_text);
    identity_.password.wipe();
    if (!response_key) return std::unexpected(std::move(response_key.error()));
    auto response = ntlmv2_response(*response_key, challenge->server_challenge, client_challenge, timestamp, target_info);
    crypto::cleanse(response_key->data(), response_key->size());
    if (!response) return std::unexpected(std::move(response.error()));

    Key16 key_exchange_key = response->session_base_key;
    crypto::cleanse(response->session_base_key.data(), 16);
    Key16 exported{};
    AuthenticateMessage auth;
    // With key exchange, a fresh key is sent enciphered under the session base key. Without it,
    // both sides use the session base key directly and the encrypted key field stays empty.
    if (flags_ & negotiate_flags::KEY_EXCH) {
        if (fixed_) {
            exported = fixed_->exported_session_key;
        } else if (auto r = crypto::random_bytes(exported); !r) {
            crypto::cleanse(key_exchange_key.data(), 16);
            return std::unexpected(crypto_failure(ctx, r.error()));
        }
        Rc4 rc4(key_exchange_key);
        auth.encrypted_random_session_key = rc4.process(exported);
    } else {
        exported = key_exchange_key;
    }
    crypto::cleanse(key_exchange_key.data(), 16);

    // When a MIC is sent, the LM response is replaced by 24 zero bytes, the same length as the
    // real one.
    auth.lm_challenge_response = with_mic ? std::vector<std::uint8_t>(24, 0) : response->lm_challenge_response;
    auth.nt_challenge_response = std::move(response->nt_challenge_response);
    auth.domain_name = text::utf16le(domain_text);
    auth.user_name = text::utf16le(user_text);
    auth.workstation = text::utf16le(config_.client_computer_name.value_or(std::string()));
    auth.flags = flags_;
    // The header stores lengths in 16 bits, so a longer field would be cut without notice. The
    // encrypted session key is not in the list because it is either empty or 16 bytes.
    for (const auto* f : {&auth.lm_challenge_response, &auth.nt_challenge_response, &auth.domain_name, &auth.user_name,
                          &auth.workstation})
        if (f->size() > 0xFFFF) {
            crypto::cleanse(exported.data(), 16);
            return std::unexpected(security_error(ctx, SecurityStatus::InvalidParameter, "AUTHENTICATE field too long"));
        }

    auto message = auth.encode();
    if (with_mic) {
        // The MIC covers the three messages in order, with its own 16 bytes still zero, so it can
        // be patched in only after hashing. The challenge is hashed as received, because encoding
        // it again could change the flags or layout.
        const Bytes parts[] = {negotiate_message_, challenge_bytes, message};
        auto mic = crypto::hmac_md5(exported, parts);
        if (!mic) {
            crypto::cleanse(exported.data(), 16);
            return std::unexpected(crypto_failure(ctx, mic.error()));
        }
        std::copy(mic->begin(), mic->end(), message.begin() + AuthenticateMessage::kMicOffset);
    }

    // The client constants serve what we send and the server constants what we receive; swapping
    // them would make each side's signatures fail at the other.
    auto client_sign = sign_key(exported, true);
    auto server_sign = sign_key(exported, false);
    auto client_seal = seal_key(exported, flags_, true);
    auto server_seal = seal_key(exported, flags_, false);
    if (!client_sign || !server_sign || !client_seal || !server_seal) {
        crypto::cleanse(exported.data(), 16);
        return std::unexpected(crypto_failure(ctx, "key derivation failed"));
    }
    const bool key_exch = (flags_ & negotiate_flags::KEY_EXCH) != 0;
    // Each direction gets its own RC4 stream and starts at sequence number 0, so sent and received
    // messages may interleave freely.
    send_.emplace(*client_sign, *client_seal, key_exch);
    recv_.emplace(*server_sign, *server_seal, key_exch);
    crypto::cleanse(client_sign->data(), 16);
    crypto::cleanse(server_sign->data(), 16);
    crypto::cleanse(*client_seal);
    crypto::cleanse(*server_seal);
    // This copy outlives the call for exported_session_key() and is wiped by the destructor.
    exported_session_key_ = exported;
    crypto::cleanse(exported.data(), 16);
    state_ = State::Complete;
    return message;
}

marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> Ntlm::seal(Bytes message) {
    if (state_ != State::Complete || !send_)
        return std::unexpected(security_error("NTLM seal", SecurityStatus::OutOfSequence, "authentication not complete"));
    return send_->seal(message);
}

// Tokens must be passed once each and in arrival order; a failed signature check has still moved
// the receiving stream forward.
marlrdp_error::Result<std::vector<std::uint8_t>, SecurityError> Ntlm::unseal(Bytes token) {
    if (state_ != State::Complete || !recv_)
        return std::unexpected(security_error("NTLM unseal", SecurityStatus::OutOfSequence, "authentication not complete"));
    return recv_->unseal(token);
}

}  // namespace marlrdp_ntlm
