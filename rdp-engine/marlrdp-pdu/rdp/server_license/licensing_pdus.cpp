/*
 * Turns the licensing messages between RDP client and server into bytes and back, and does the
 * client's share of the key exchange. LicensePdu frames a message with a security header and a
 * preamble and hands the body to the codec of the matching type. On the client, a decoded
 * ServerLicenseRequest feeds one of the two from_server_license_request methods, which return a
 * reply together with the derived keys. Those keys must be kept, since answering the platform
 * challenge and checking the final license both need them. Variable-length fields mostly travel as
 * blobs, a 16-bit type and a 16-bit length before the data.
 */
#include "marlrdp-pdu/rdp/server_license/licensing_pdus.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "marlrdp-error/result.h"
#include "marlrdp-pdu/rdp/detail/text.h"
#include "marlrdp-pdu/rdp/server_license/crypto.h"

namespace marlrdp_pdu::rdp::server_license {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

namespace {

using Bytes = std::span<const std::uint8_t>;

// First word of a proprietary key blob. Written little-endian it gives the ASCII letters RSA1, and
// decode refuses a key that starts with anything else.
constexpr std::uint32_t RSA1_MAGIC = 0x31415352;
// Upper bound on the certificate count a peer may announce; a larger count is rejected before the
// first certificate is read.
constexpr std::size_t MAX_CERTIFICATES = 200;

// Reports the shortage at the cursor's current position. Callers test before they read, so the
// position is where the missing bytes should have begun.
DecodeError not_enough(std::string_view ctx, const ReadCursor& src, std::size_t need) {
    return marlrdp_core::not_enough_bytes<DecodeError>(ctx, src.remaining(), need, src.pos());
}
// Callers have usually read the field already, so the reported position lies just behind it, not
// at its start.
DecodeError invalid(std::string_view ctx, std::string_view field, std::string_view reason, const ReadCursor& src) {
    return marlrdp_core::invalid_field<DecodeError>(ctx, field, reason, src.pos());
}

// The data member is a span and owns nothing: it is valid only as long as the buffer under the
// cursor. The decoders therefore copy it into vectors or strings before they return.
struct Blob {
    std::uint16_t type = 0;
    Bytes data;
};

// Encoded length of a blob with n data bytes: two bytes of type and two of length come first, so
// an empty blob still takes 4.
std::size_t blob_size(std::size_t n) { return 4 + n; }

// Checks neither the room in dst nor the 16-bit limit. Encoders reserve the full size beforehand,
// and a length of 65536 would be cut to 0 by the cast, which is why many of them call blob_fits
// first.
void write_blob(WriteCursor& dst, BlobType type, Bytes data) {
    dst.write_u16(static_cast<std::uint16_t>(type));
    dst.write_u16(static_cast<std::uint16_t>(data.size()));
    dst.write_slice(data);
}

// Reads the header, then checks that the announced length is really there before slicing. The type
// is handed back without a check, and the decoders here do not compare it, so fields are told
// apart by their order alone. When the data is too short, the cursor has already moved past the 4
// header bytes.
DecodeResult<Blob> read_blob(std::string_view ctx, ReadCursor& src) {
    if (src.remaining() < 4) return std::unexpected(not_enough(ctx, src, 4));
    Blob b;
    b.type = src.read_u16();
    const std::uint16_t len = src.read_u16();
    if (src.remaining() < len) return std::unexpected(not_enough(ctx, src, len));
    b.data = src.read_slice(len);
    return b;
}

// Views the string including its terminating zero, which c_str guarantees to be there: "abc" gives
// 4 bytes. The view points into the string, so the string must outlive it and stay unchanged.
Bytes ansi_bytes_z(const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.c_str()), s.size() + 1); }

// Cuts the text at the first zero byte and drops what follows. A field without a terminator is
// accepted whole, and an empty field gives an empty string.
std::string ansi_text(Bytes b) {
    std::string s(b.begin(), b.end());
    const auto zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return s;
}

// Converts to UTF-16 with a two-byte terminator. The buffer is sized exactly, so "abc" gives 6 + 2
// = 8 bytes and an empty text gives 2.
std::vector<std::uint8_t> utf16_z(std::string_view text) {
    std::vector<std::uint8_t> out(detail::utf16_len(text) + 2);
    WriteCursor dst(out.data(), out.size());
    detail::write_utf16(dst, text);
    dst.write_u16(0);
    return out;
}

// The limit comes from the 16-bit length in the blob header: 65535 bytes pass, 65536 do not.
bool blob_fits(Bytes b) { return b.size() <= 0xFFFF; }

EncodeError too_long(std::string_view ctx, const WriteCursor& dst) {
    return marlrdp_core::invalid_field<EncodeError>(ctx, "wBlobLen", "too many elements", dst.pos());
}

// Builds the plaintext hardware identification: the platform word and then four hardware words, 4
// + 4 * 4 = 20 bytes. The same bytes go into both the encryption and the MAC, so building them in
// one place keeps the two in step.
std::array<std::uint8_t, 20> hardware_id_block(const std::array<std::uint32_t, 4>& hardware_id) {
    std::array<std::uint8_t, 20> out{};
    WriteCursor dst(out.data(), out.size());
    dst.write_u32(PLATFORM_ID);
    for (std::uint32_t w : hardware_id) dst.write_u32(w);
    return out;
}

// Splits the outcome of the key exchange: data stays with the client for later messages, while
// encrypted_premaster is moved into the outgoing one.
struct Secrets {
    LicenseEncryptionData data;
    std::vector<std::uint8_t> encrypted_premaster;
};

// Common first half of both client replies. It takes the server's public key, encrypts the
// premaster secret with it and derives the MAC and license keys from the same secret and the two
// randoms. The client_random passed here must be the one placed in the reply, or the server would
// derive different keys. Failures come back in this order: no certificate, unusable key, RSA
// failure.
marlrdp_error::Result<Secrets, ServerLicenseError> prepare(const ServerLicenseRequest& request,
                                                           const std::array<std::uint8_t, 32>& client_random,
                                                           Bytes premaster_secret) {
    if (!request.server_certificate) return std::unexpected(ServerLicenseError::invalid_server_certificate("missing"));
    auto key = request.server_certificate->public_key();
    if (!key) return std::unexpected(std::move(key).error());
    // The modulus length is used as the output length, so the ciphertext has a fixed width even
    // when its top bytes are zero.
    auto encrypted = rsa_encrypt_le(premaster_secret, key->modulus_le, key->exponent, key->modulus_le.size());
    if (!encrypted) return std::unexpected(ServerLicenseError::rsa_failure());
    // Eight zero bytes follow the ciphertext, as they follow the modulus in a proprietary
    // certificate. With a 2048-bit key the field is 256 + 8 = 264 bytes long.
    encrypted->resize(encrypted->size() + 8, 0);
    const DerivedKeys keys = derive_keys(premaster_secret, client_random, request.server_random);
    Secrets s;
    s.data.premaster_secret.assign(premaster_secret.begin(), premaster_secret.end());
    s.data.mac_salt_key.assign(keys.mac_salt_key.begin(), keys.mac_salt_key.end());
    s.data.license_key.assign(keys.license_key.begin(), keys.license_key.end());
    s.encrypted_premaster = std::move(*encrypted);
    return s;
}

// Prints the bytes as decimal numbers, so the bytes 1 and 255 become "[1, 255]" and an empty span
// becomes "[]".
std::string hex_list(Bytes b) {
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(b[i]);
    }
    return out + "]";
}

}  // namespace

// ---- certificates ----

std::size_t ServerCertificate::size() const {
    // Must agree byte for byte with encode, which reserves this amount once and then writes
    // without further checks. The leading 4 is the version word shared by both forms.
    return 4 + std::visit(
                   [](const auto& c) -> std::size_t {
                       using T = std::decay_t<decltype(c)>;
                       // The constants follow the order of writing: two algorithm words, key blob
                       // header, five key words (20), modulus, 8 bytes of padding, signature blob
                       // header, signature. A 64-byte modulus with a 72-byte signature comes to
                       // 180, or 184 with the version.
                       if constexpr (std::is_same_v<T, ProprietaryCertificate>) {
                           return 4 + 4 + 2 + 2 + 20 + c.public_key.modulus_le.size() + 8 + 2 + 2 + c.signature.size();
                       } else {
                           // Starts with the count word, then adds a 4-byte length for each
                           // certificate and the trailing padding. Two certificates of 1000 and
                           // 500 bytes give 4 + 1004 + 504 + 16 = 1528, or 1532 with the version.
                           std::size_t n = 4;
                           for (const auto& cert : c.certificates) n += 4 + cert.size();
                           return n + 8 + 4 * c.certificates.size();
                       }
                   },
                   certificate);
}

EncodeResult<void> ServerCertificate::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ServerCertificate::encode";
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    if (const auto* p = std::get_if<ProprietaryCertificate>(&certificate)) {
        // The low bits hold the certificate form and the top bit marks a temporary one, so a
        // temporary proprietary certificate starts with 0x80000001.
        dst.write_u32(0x00000001 | (issued_permanently ? 0 : 0x80000000u));
        dst.write_u32(1);  // SIGNATURE_ALG_RSA
        dst.write_u32(KEY_EXCHANGE_ALG_RSA);
        dst.write_u16(static_cast<std::uint16_t>(BlobType::RsaKey));
        const std::size_t m = p->public_key.modulus_le.size();
        // Covers the five key words, the modulus and its 8 zero bytes. For a 64-byte modulus the
        // blob length is 92, and the words after the magic are 72 (stored key bytes), 512 (bits)
        // and 63 (modulus bytes less one).
        dst.write_u16(static_cast<std::uint16_t>(20 + m + 8));
        dst.write_u32(RSA1_MAGIC);
        dst.write_u32(static_cast<std::uint32_t>(m + 8));
        dst.write_u32(static_cast<std::uint32_t>(m * 8));
        // The guard keeps an empty modulus from wrapping round to a huge value.
        dst.write_u32(static_cast<std::uint32_t>(m ? m - 1 : 0));
        dst.write_u32(p->public_key.exponent);
        dst.write_slice(p->public_key.modulus_le);
        // The 8 padding bytes that the key length above already counted; leaving them out would
        // shift the signature blob for the reader.
        dst.write_u64(0);
        dst.write_u16(static_cast<std::uint16_t>(BlobType::RsaSignature));
        dst.write_u16(static_cast<std::uint16_t>(p->signature.size()));
        dst.write_slice(p->signature);
    } else {
        const auto& chain = std::get<X509CertificateChain>(certificate);
        dst.write_u32(0x00000002 | (issued_permanently ? 0 : 0x80000000u));
        dst.write_u32(static_cast<std::uint32_t>(chain.certificates.size()));
        for (const auto& cert : chain.certificates) {
            dst.write_u32(static_cast<std::uint32_t>(cert.size()));
            dst.write_slice(cert);
        }
        // The padding grows with the chain, 8 bytes plus 4 for each certificate, so a chain of two
        // ends in 16 zero bytes. It has to match the amount counted in size().
        for (std::size_t i = 0; i < 8 + 4 * chain.certificates.size(); ++i) dst.write_u8(0);
    }
    return {};
}

// Reads the version word first, since it selects the layout of the rest. The result owns its
// bytes: modulus, signature and certificates are copied out of the input.
DecodeResult<ServerCertificate> ServerCertificate::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ServerCertificate::decode";
    if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
    const std::uint32_t version = src.read_u32();
    ServerCertificate out;
    out.issued_permanently = (version & 0x80000000u) == 0;
    // The top bit has been taken as the temporary flag and is masked off, so 0x80000002 and 2 both
    // select the X.509 form.
    switch (version & 0x7FFFFFFF) {
        case 1: {
            // Twelve bytes cover two algorithm words, the key blob's type and its length. Only the
            // length is used; the other values are skipped without a check.
            if (src.remaining() < 12) return std::unexpected(not_enough(CTX, src, 12));
            src.advance(8);  // dwSigAlgId, dwKeyAlgId
            src.advance(2);  // wPublicKeyBlobType
            const std::uint16_t key_len = src.read_u16();
            if (src.remaining() < key_len) return std::unexpected(not_enough(CTX, src, key_len));
            // A cursor of its own confines the key fields to the announced blob. Bytes left over
            // inside the blob are ignored, and src already stands at the signature blob.
            ReadCursor key(src.read_slice(key_len));
            if (key.remaining() < 20) return std::unexpected(not_enough(CTX, key, 20));
            if (key.read_u32() != RSA1_MAGIC) return std::unexpected(invalid(CTX, "magic", "not an RSA1 key", key));
            const std::uint32_t keylen = key.read_u32();
            const std::uint32_t bitlen = key.read_u32();
            key.advance(4);  // datalen
            ProprietaryCertificate cert;
            cert.public_key.exponent = key.read_u32();
            if (keylen > key.remaining()) return std::unexpected(not_enough(CTX, key, keylen));
            auto modulus = key.read_slice(keylen);
            // The stored key length includes padding, so the true modulus length comes from the
            // bit length. With keylen 72 and bitlen 512, m is 64 and the last 8 bytes are dropped.
            // A zero length, or one beyond the stored bytes, is refused because the copy below
            // takes m bytes from the slice.
            std::size_t m = bitlen / 8;
            if (m == 0 || m > modulus.size()) return std::unexpected(invalid(CTX, "bitlen", "does not match keylen", key));
            cert.public_key.modulus_le.assign(modulus.begin(), modulus.begin() + static_cast<std::ptrdiff_t>(m));
            if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
            // Skips the type of the signature blob. The signature is stored as read and is not
            // verified during decoding.
            src.advance(2);
            const std::uint16_t sig_len = src.read_u16();
            if (src.remaining() < sig_len) return std::unexpected(not_enough(CTX, src, sig_len));
            auto sig = src.read_slice(sig_len);
            cert.signature.assign(sig.begin(), sig.end());
            out.certificate = std::move(cert);
            return out;
        }
        case 2: {
            if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
            const std::uint32_t count = src.read_u32();
            // An empty chain is refused here because public_key needs at least one certificate to
            // take a key from.
            if (count == 0 || count > MAX_CERTIFICATES) {
                return std::unexpected(invalid(CTX, "NumCertBlobs", "invalid certificate count", src));
            }
            X509CertificateChain chain;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
                // Certificate lengths are 32 bits wide, unlike blob lengths, so read_blob cannot
                // be used. Checking against the remaining input first keeps a false length from
                // causing a large allocation.
                const std::uint32_t len = src.read_u32();
                if (src.remaining() < len) return std::unexpected(not_enough(CTX, src, len));
                auto der = src.read_slice(len);
                chain.certificates.emplace_back(der.begin(), der.end());
            }
            // Padding: 8 + 4 * count zero bytes, not always sent in full.
            const std::size_t pad = 8 + 4 * std::size_t{count};
            // Skips what is there, up to the full padding, so a chain whose padding is cut short
            // still decodes.
            src.advance(pad <= src.remaining() ? pad : src.remaining());
            out.certificate = std::move(chain);
            return out;
        }
        default:
            return std::unexpected(invalid(CTX, "dwVersion", "unsupported certificate chain version", src));
    }
}

// Brings both certificate forms to the same result, a little-endian modulus and a 32-bit exponent,
// so that prepare need not know which one the server sent. It extracts the key only; neither the
// chain nor a signature is validated here.
marlrdp_error::Result<RsaPublicKey, ServerLicenseError> ServerCertificate::public_key() const {
    if (const auto* p = std::get_if<ProprietaryCertificate>(&certificate)) return p->public_key;
    const auto& chain = std::get<X509CertificateChain>(certificate);
    // Decoding refuses a zero count, but a chain filled in by code can still be empty, and back()
    // on an empty vector would be undefined.
    if (chain.certificates.empty()) return std::unexpected(ServerLicenseError::invalid_server_certificate("empty chain"));
    // The server's own certificate is taken to be the last in the chain, so the order of the list
    // matters.
    const auto& der = chain.certificates.back();
    struct X509Deleter {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct BnDeleter {
        void operator()(BIGNUM* b) const { BN_free(b); }
    };
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy and
    // der stays usable for the error values below.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Deleter> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509) return std::unexpected(ServerLicenseError::invalid_x509_certificate(der, "does not parse"));
    // The key is borrowed from the certificate: it must not be freed, and x509 has to stay alive
    // while it is in use.
    EVP_PKEY* pkey = X509_get0_pubkey(x509.get());
    if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        return std::unexpected(ServerLicenseError::invalid_x509_certificate(der, "no RSA public key"));
    }
    // Both pointers must start as null, which makes OpenSSL allocate the numbers; the unique_ptrs
    // below then own them. The return codes can go unread because a failed call leaves its pointer
    // null, and that is tested next.
    BIGNUM* n_raw = nullptr;
    BIGNUM* e_raw = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n_raw);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e_raw);
    std::unique_ptr<BIGNUM, BnDeleter> n(n_raw), e(e_raw);
    // An exponent of at most 4 bytes fits the 32-bit field without loss; the common 65537 needs 3.
    // A zero modulus would produce an empty key.
    if (!n || !e || BN_num_bytes(e.get()) > 4 || BN_is_zero(n.get())) {
        return std::unexpected(ServerLicenseError::invalid_x509_certificate(der, "unusable RSA public key"));
    }
    RsaPublicKey key;
    key.exponent = static_cast<std::uint32_t>(BN_get_word(e.get()));
    key.modulus_le.resize(static_cast<std::size_t>(BN_num_bytes(n.get())));
    // OpenSSL holds the number independent of byte order, while the licensing code wants the
    // lowest byte first. The buffer has exactly the number's length, so no padding is added.
    BN_bn2lebinpad(n.get(), key.modulus_le.data(), static_cast<int>(key.modulus_le.size()));
    return key;
}

// ---- Server License Request ----

std::size_t ServerLicenseRequest::size() const {
    // Starts with the server random and adds the fields in the order encode writes them. Name
    // lengths are those of the converted UTF-16 text with terminator, not of the stored strings.
    // With empty fields and no certificate the total is 60 bytes.
    std::size_t n = 32;
    n += 4 + 4 + utf16_z(product_info.company_name).size() + 4 + utf16_z(product_info.product_id).size();
    n += blob_size(4 * key_exchange_list.size());
    n += blob_size(server_certificate ? server_certificate->size() : 0);
    n += 4;
    for (const auto& s : scope_list) n += blob_size(s.size() + 1);
    return n;
}

// One size check covers the whole message, including the nested certificate, which then repeats
// the check for its own part.
EncodeResult<void> ServerLicenseRequest::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ServerLicenseRequest::encode";
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_array(server_random);
    dst.write_u32(product_info.version);
    const auto company = utf16_z(product_info.company_name);
    const auto product = utf16_z(product_info.product_id);
    // The length counts bytes, not characters, and includes the two-byte terminator. The product
    // ID below follows the same rule.
    dst.write_u32(static_cast<std::uint32_t>(company.size()));
    dst.write_slice(company);
    dst.write_u32(static_cast<std::uint32_t>(product.size()));
    dst.write_slice(product);
    dst.write_u16(static_cast<std::uint16_t>(BlobType::KeyExchangeAlgorithm));
    dst.write_u16(static_cast<std::uint16_t>(4 * key_exchange_list.size()));
    for (std::uint32_t a : key_exchange_list) dst.write_u32(a);
    dst.write_u16(static_cast<std::uint16_t>(BlobType::Certificate));
    // A missing certificate is written as a blob of length 0, which decode turns back into an
    // absent value.
    dst.write_u16(static_cast<std::uint16_t>(server_certificate ? server_certificate->size() : 0));
    if (server_certificate) MARLRDP_TRY_VOID(server_certificate->encode(dst));
    dst.write_u32(static_cast<std::uint32_t>(scope_list.size()));
    for (const auto& s : scope_list) write_blob(dst, BlobType::Scope, ansi_bytes_z(s));
    return {};
}

DecodeResult<ServerLicenseRequest> ServerLicenseRequest::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ServerLicenseRequest::decode";
    // Covers the random (32), the version (4) and the length of the company name (4), so these
    // three can be read without further checks.
    if (src.remaining() < 32 + 8) return std::unexpected(not_enough(CTX, src, 40));
    ServerLicenseRequest r;
    r.server_random = src.read_array<32>();
    r.product_info.version = src.read_u32();
    const std::uint32_t cb_company = src.read_u32();
    if (src.remaining() < cb_company) return std::unexpected(not_enough(CTX, src, cb_company));
    r.product_info.company_name = detail::utf16le_to_utf8(src.read_slice(cb_company));
    if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
    const std::uint32_t cb_product = src.read_u32();
    if (src.remaining() < cb_product) return std::unexpected(not_enough(CTX, src, cb_product));
    r.product_info.product_id = detail::utf16le_to_utf8(src.read_slice(cb_product));
    MARLRDP_TRY_ASSIGN(Blob algs, read_blob(CTX, src));
    // Reads whole 32-bit words from the blob alone; one to three left-over bytes at its end are
    // ignored.
    ReadCursor alg_cursor(algs.data);
    while (alg_cursor.remaining() >= 4) r.key_exchange_list.push_back(alg_cursor.read_u32());
    MARLRDP_TRY_ASSIGN(Blob cert, read_blob(CTX, src));
    // An empty blob leaves server_certificate unset and is no decoding error. It surfaces later,
    // when prepare reports the certificate as missing.
    if (!cert.data.empty()) {
        ReadCursor cert_cursor(cert.data);
        MARLRDP_TRY_ASSIGN(r.server_certificate, ServerCertificate::decode(cert_cursor));
    }
    if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
    // The count has no limit of its own, but a scope takes at least the 4 bytes of its header, so
    // an exaggerated count ends with an error once the input runs out.
    const std::uint32_t scopes = src.read_u32();
    for (std::uint32_t i = 0; i < scopes; ++i) {
        MARLRDP_TRY_ASSIGN(Blob scope, read_blob(CTX, src));
        r.scope_list.push_back(ansi_text(scope.data));
    }
    return r;
}

// ---- Client New License Request ----

marlrdp_error::Result<std::pair<ClientNewLicenseRequest, LicenseEncryptionData>, ServerLicenseError>
ClientNewLicenseRequest::from_server_license_request(const ServerLicenseRequest& request,
                                                     const std::array<std::uint8_t, 32>& client_random,
                                                     std::span<const std::uint8_t> premaster_secret,
                                                     std::string_view username, std::string_view machine_name) {
    // Failures are passed on before anything is built, so a caller gets either a complete request
    // with its keys or an error.
    auto secrets = prepare(request, client_random, premaster_secret);
    if (!secrets) return std::unexpected(std::move(secrets).error());
    ClientNewLicenseRequest pdu;
    pdu.client_random = client_random;
    pdu.encrypted_premaster_secret = std::move(secrets->encrypted_premaster);
    pdu.client_username = std::string(username);
    pdu.client_machine_name = std::string(machine_name);
    // The second half of the pair is not sent. The caller keeps it for
    // from_server_platform_challenge and verify_server_license.
    return std::pair{std::move(pdu), std::move(secrets->data)};
}

std::size_t ClientNewLicenseRequest::size() const {
    // The first 40 bytes are two words and the client random; the two names count one more byte
    // for their terminators. A 264-byte secret with the names "user" and "pc" gives 40 + 268 + 9 +
    // 7 = 324.
    return 4 + 4 + 32 + blob_size(encrypted_premaster_secret.size()) + blob_size(client_username.size() + 1) +
           blob_size(client_machine_name.size() + 1);
}

EncodeResult<void> ClientNewLicenseRequest::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ClientNewLicenseRequest::encode";
    // The names are tested with >= because their terminator is sent too: 65534 characters plus the
    // zero just reach 65535, while the secret has no terminator and may use the full range.
    if (!blob_fits(encrypted_premaster_secret) || client_username.size() >= 0xFFFF || client_machine_name.size() >= 0xFFFF) {
        return std::unexpected(too_long(CTX, dst));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u32(KEY_EXCHANGE_ALG_RSA);
    dst.write_u32(PLATFORM_ID);
    dst.write_array(client_random);
    write_blob(dst, BlobType::Random, encrypted_premaster_secret);
    write_blob(dst, BlobType::ClientUserName, ansi_bytes_z(client_username));
    write_blob(dst, BlobType::ClientMachineName, ansi_bytes_z(client_machine_name));
    return {};
}

DecodeResult<ClientNewLicenseRequest> ClientNewLicenseRequest::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ClientNewLicenseRequest::decode";
    // Two words and the 32-byte client random. The words, key exchange algorithm and platform, are
    // then skipped without comparing them to the constants encode writes.
    if (src.remaining() < 40) return std::unexpected(not_enough(CTX, src, 40));
    src.advance(8);
    ClientNewLicenseRequest pdu;
    pdu.client_random = src.read_array<32>();
    MARLRDP_TRY_ASSIGN(Blob pm, read_blob(CTX, src));
    pdu.encrypted_premaster_secret.assign(pm.data.begin(), pm.data.end());
    MARLRDP_TRY_ASSIGN(Blob user, read_blob(CTX, src));
    pdu.client_username = ansi_text(user.data);
    MARLRDP_TRY_ASSIGN(Blob machine, read_blob(CTX, src));
    pdu.client_machine_name = ansi_text(machine.data);
    return pdu;
}

// ---- Client License Info ----

marlrdp_error::Result<std::pair<ClientLicenseInfo, LicenseEncryptionData>, ServerLicenseError>
ClientLicenseInfo::from_server_license_request(const ServerLicenseRequest& request,
                                               const std::array<std::uint8_t, 32>& client_random,
                                               std::span<const std::uint8_t> premaster_secret,
                                               const std::array<std::uint32_t, 4>& hardware_id,
                                               std::span<const std::uint8_t> license_info) {
    // Same key exchange as for a new license request; this variant is for a client that presents
    // license data it already has, together with its hardware identification.
    auto secrets = prepare(request, client_random, premaster_secret);
    if (!secrets) return std::unexpected(std::move(secrets).error());
    const auto hwid = hardware_id_block(hardware_id);
    ClientLicenseInfo pdu;
    pdu.client_random = client_random;
    pdu.encrypted_premaster_secret = std::move(secrets->encrypted_premaster);
    pdu.license_info.assign(license_info.begin(), license_info.end());
    // Encryption and MAC both start from the plaintext block. The receiver therefore decrypts
    // first and then computes the MAC over the result, the way verify_server_license does in the
    // other direction. The license data itself goes out as passed in.
    pdu.encrypted_hwid = rc4(secrets->data.license_key, hwid);
    pdu.mac_data = compute_mac(secrets->data.mac_salt_key, hwid);
    return std::pair{std::move(pdu), std::move(secrets->data)};
}

std::size_t ClientLicenseInfo::size() const {
    // The MAC is a bare 16-byte field without a blob header. The encrypted hardware block keeps
    // its 20 bytes under RC4 and so takes 24.
    return 4 + 4 + 32 + blob_size(encrypted_premaster_secret.size()) + blob_size(license_info.size()) +
           blob_size(encrypted_hwid.size()) + 16;
}

EncodeResult<void> ClientLicenseInfo::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ClientLicenseInfo::encode";
    // Checked before the size is reserved, since lengths above 65535 could not be expressed in the
    // blob headers.
    if (!blob_fits(encrypted_premaster_secret) || !blob_fits(license_info) || !blob_fits(encrypted_hwid)) {
        return std::unexpected(too_long(CTX, dst));
    }
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u32(KEY_EXCHANGE_ALG_RSA);
    dst.write_u32(PLATFORM_ID);
    dst.write_array(client_random);
    write_blob(dst, BlobType::Random, encrypted_premaster_secret);
    write_blob(dst, BlobType::Data, license_info);
    write_blob(dst, BlobType::EncryptedData, encrypted_hwid);
    dst.write_array(mac_data);
    return {};
}

DecodeResult<ClientLicenseInfo> ClientLicenseInfo::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ClientLicenseInfo::decode";
    // The first 40 bytes have the same layout as in ClientNewLicenseRequest, and the two leading
    // words are again skipped unchecked.
    if (src.remaining() < 40) return std::unexpected(not_enough(CTX, src, 40));
    src.advance(8);
    ClientLicenseInfo pdu;
    pdu.client_random = src.read_array<32>();
    MARLRDP_TRY_ASSIGN(Blob pm, read_blob(CTX, src));
    pdu.encrypted_premaster_secret.assign(pm.data.begin(), pm.data.end());
    MARLRDP_TRY_ASSIGN(Blob info, read_blob(CTX, src));
    pdu.license_info.assign(info.data.begin(), info.data.end());
    MARLRDP_TRY_ASSIGN(Blob hwid, read_blob(CTX, src));
    pdu.encrypted_hwid.assign(hwid.data.begin(), hwid.data.end());
    // The MAC is stored but not compared here, because decoding has no keys.
    if (src.remaining() < 16) return std::unexpected(not_enough(CTX, src, 16));
    pdu.mac_data = src.read_array<16>();
    return pdu;
}

// ---- Platform Challenge ----

std::size_t ServerPlatformChallenge::size() const { return 4 + blob_size(encrypted_platform_challenge.size()) + 16; }

// The challenge must already be encrypted and the MAC computed; encoding only lays out the fields.
EncodeResult<void> ServerPlatformChallenge::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ServerPlatformChallenge::encode";
    if (!blob_fits(encrypted_platform_challenge)) return std::unexpected(too_long(CTX, dst));
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u32(connect_flags);
    write_blob(dst, BlobType::Any, encrypted_platform_challenge);
    dst.write_array(mac_data);
    return {};
}

// Yields ciphertext and MAC as received. Whether they belong together is decided in
// from_server_platform_challenge, which has the keys.
DecodeResult<ServerPlatformChallenge> ServerPlatformChallenge::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ServerPlatformChallenge::decode";
    if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
    ServerPlatformChallenge pdu;
    pdu.connect_flags = src.read_u32();
    MARLRDP_TRY_ASSIGN(Blob challenge, read_blob(CTX, src));  // any blob type is accepted
    pdu.encrypted_platform_challenge.assign(challenge.data.begin(), challenge.data.end());
    if (src.remaining() < 16) return std::unexpected(not_enough(CTX, src, 16));
    pdu.mac_data = src.read_array<16>();
    return pdu;
}

marlrdp_error::Result<ClientPlatformChallengeResponse, ServerLicenseError>
ClientPlatformChallengeResponse::from_server_platform_challenge(const ServerPlatformChallenge& challenge,
                                                                const std::array<std::uint32_t, 4>& hardware_id,
                                                                const LicenseEncryptionData& encryption_data) {
    // RC4 is its own inverse, so the same function decrypts the challenge here and encrypts the
    // reply below. The MAC was made over the plaintext and can only be checked after this step;
    // nothing is built from the challenge until it matches.
    const auto plain = rc4(encryption_data.license_key, challenge.encrypted_platform_challenge);
    const auto expected_mac = compute_mac(encryption_data.mac_salt_key, plain);
    if (!mac_equal(expected_mac, challenge.mac_data)) return std::unexpected(ServerLicenseError::invalid_mac());
    // The reply puts 8 bytes in front of the challenge and must still fit a 16-bit blob length, so
    // the challenge may hold at most 65527 bytes. A longer one is reported as a MAC error too.
    if (plain.size() > 0xFFFF - 8) return std::unexpected(ServerLicenseError::invalid_mac());

    std::vector<std::uint8_t> response(8 + plain.size());
    WriteCursor dst(response.data(), response.size());
    dst.write_u16(0x0100);  // wVersion
    dst.write_u16(0x0100);  // WIN32_PLATFORMCHALLENGE_TYPE
    dst.write_u16(0x0003);  // LICENSE_DETAIL_DETAIL
    // Four 16-bit fields make up the 8 header bytes, this last one being the challenge length. The
    // decrypted challenge follows unchanged, which shows the server that the client holds the
    // license key.
    dst.write_u16(static_cast<std::uint16_t>(plain.size()));
    dst.write_slice(plain);
    const auto hwid = hardware_id_block(hardware_id);

    // One MAC covers the reply and the hardware block joined in this order, both in plaintext. A
    // 10-byte challenge gives an 18-byte reply and 18 + 20 = 38 bytes of MAC input.
    std::vector<std::uint8_t> mac_input(response);
    mac_input.insert(mac_input.end(), hwid.begin(), hwid.end());
    ClientPlatformChallengeResponse out;
    out.mac_data = compute_mac(encryption_data.mac_salt_key, mac_input);
    // The two fields are encrypted by separate calls, so the cipher starts afresh for the second
    // one. Encrypting them as one run would give different bytes for the hardware block, and a
    // receiver decrypting it on its own would fail.
    out.encrypted_challenge_response_data = rc4(encryption_data.license_key, response);
    out.encrypted_hwid = rc4(encryption_data.license_key, hwid);
    return out;
}

std::size_t ClientPlatformChallengeResponse::size() const {
    // Two blobs and a bare MAC. For a 10-byte challenge that is (4 + 18) + (4 + 20) + 16 = 62
    // bytes.
    return blob_size(encrypted_challenge_response_data.size()) + blob_size(encrypted_hwid.size()) + 16;
}

EncodeResult<void> ClientPlatformChallengeResponse::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ClientPlatformChallengeResponse::encode";
    if (!blob_fits(encrypted_challenge_response_data) || !blob_fits(encrypted_hwid)) return std::unexpected(too_long(CTX, dst));
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    write_blob(dst, BlobType::EncryptedData, encrypted_challenge_response_data);
    write_blob(dst, BlobType::EncryptedData, encrypted_hwid);
    dst.write_array(mac_data);
    return {};
}

// Both blobs carry the same type when encoded, so only their order tells the reply from the
// hardware block.
DecodeResult<ClientPlatformChallengeResponse> ClientPlatformChallengeResponse::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ClientPlatformChallengeResponse::decode";
    ClientPlatformChallengeResponse pdu;
    MARLRDP_TRY_ASSIGN(Blob data, read_blob(CTX, src));
    pdu.encrypted_challenge_response_data.assign(data.data.begin(), data.data.end());
    MARLRDP_TRY_ASSIGN(Blob hwid, read_blob(CTX, src));
    pdu.encrypted_hwid.assign(hwid.data.begin(), hwid.data.end());
    if (src.remaining() < 16) return std::unexpected(not_enough(CTX, src, 16));
    pdu.mac_data = src.read_array<16>();
    return pdu;
}

// ---- New / Upgrade License ----

std::size_t LicenseInformation::size() const {
    // The plaintext inside a license message. Its four variable fields have 32-bit lengths instead
    // of blob headers; the scope counts one terminating zero and the two names a two-byte one.
    return 4 + 4 + scope.size() + 1 + 4 + utf16_z(company_name).size() + 4 + utf16_z(product_id).size() + 4 +
           license_info.size();
}

EncodeResult<void> LicenseInformation::encode(WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("LicenseInformation::encode", dst, size());
    dst.write_u32(version);
    // The length includes the terminating zero, in line with the ansi_bytes_z view written next.
    dst.write_u32(static_cast<std::uint32_t>(scope.size() + 1));
    dst.write_slice(ansi_bytes_z(scope));
    const auto company = utf16_z(company_name);
    dst.write_u32(static_cast<std::uint32_t>(company.size()));
    dst.write_slice(company);
    const auto product = utf16_z(product_id);
    dst.write_u32(static_cast<std::uint32_t>(product.size()));
    dst.write_slice(product);
    dst.write_u32(static_cast<std::uint32_t>(license_info.size()));
    dst.write_slice(license_info);
    return {};
}

DecodeResult<LicenseInformation> LicenseInformation::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "LicenseInformation::decode";
    LicenseInformation info;
    // Reads one field with a 32-bit length and returns a view into the input. The views are
    // converted or copied at once below, so the result does not depend on the buffer.
    const auto field = [&src](std::string_view ctx) -> DecodeResult<Bytes> {
        if (src.remaining() < 4) return std::unexpected(not_enough(ctx, src, 4));
        const std::uint32_t n = src.read_u32();
        if (src.remaining() < n) return std::unexpected(not_enough(ctx, src, n));
        return src.read_slice(n);
    };
    if (src.remaining() < 4) return std::unexpected(not_enough(CTX, src, 4));
    info.version = src.read_u32();
    MARLRDP_TRY_ASSIGN(Bytes scope, field(CTX));
    info.scope = ansi_text(scope);
    MARLRDP_TRY_ASSIGN(Bytes company, field(CTX));
    info.company_name = detail::utf16le_to_utf8(company);
    MARLRDP_TRY_ASSIGN(Bytes product, field(CTX));
    info.product_id = detail::utf16le_to_utf8(product);
    MARLRDP_TRY_ASSIGN(Bytes license, field(CTX));
    // The license data is kept as raw bytes and not interpreted, so zero bytes inside it survive,
    // unlike in the scope text.
    info.license_info.assign(license.begin(), license.end());
    return info;
}

// Decrypts the license with the license key, recomputes the MAC over the plaintext and compares it
// with the received one. It needs the encryption data returned with the client's first reply; keys
// from another exchange give a MAC error. The plaintext is dropped, and new_license_info decrypts
// again.
marlrdp_error::Result<void, ServerLicenseError> ServerUpgradeLicense::verify_server_license(
    const LicenseEncryptionData& encryption_data) const {
    auto plain = rc4(encryption_data.license_key, encrypted_license_info);
    const auto mac = compute_mac(encryption_data.mac_salt_key, plain);
    if (!mac_equal(mac, mac_data)) return std::unexpected(ServerLicenseError::invalid_mac());
    return {};
}

// Does not look at the MAC, so verify_server_license should be called first. With wrong keys the
// plaintext is noise, which may show up as a decode error or as meaningless fields. The decrypted
// buffer is local, which works because LicenseInformation owns its data.
DecodeResult<LicenseInformation> ServerUpgradeLicense::new_license_info(const LicenseEncryptionData& encryption_data) const {
    const auto plain = rc4(encryption_data.license_key, encrypted_license_info);
    ReadCursor src(plain);
    return LicenseInformation::decode(src);
}

// Blob header, ciphertext and a bare 16-byte MAC; RC4 keeps the length, so the ciphertext is as
// long as the encoded LicenseInformation.
std::size_t ServerUpgradeLicense::size() const { return blob_size(encrypted_license_info.size()) + 16; }

EncodeResult<void> ServerUpgradeLicense::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "ServerUpgradeLicense::encode";
    if (!blob_fits(encrypted_license_info)) return std::unexpected(too_long(CTX, dst));
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    write_blob(dst, BlobType::EncryptedData, encrypted_license_info);
    dst.write_array(mac_data);
    return {};
}

// Leaves is_new_license as it is, since the body does not say whether the license is new or
// upgraded; LicensePdu::decode sets it from the preamble.
DecodeResult<ServerUpgradeLicense> ServerUpgradeLicense::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "ServerUpgradeLicense::decode";
    ServerUpgradeLicense pdu;
    MARLRDP_TRY_ASSIGN(Blob info, read_blob(CTX, src));
    pdu.encrypted_license_info.assign(info.data.begin(), info.data.end());
    if (src.remaining() < 16) return std::unexpected(not_enough(CTX, src, 16));
    pdu.mac_data = src.read_array<16>();
    return pdu;
}

// ---- Licensing Error Message ----

namespace {
// Decoding casts the received number without comparing it to the known codes, so a value outside
// the list can arrive here and is printed in decimal, for example "Unknown(99)".
std::string code_name(LicenseErrorCode c) {
    switch (c) {
        case LicenseErrorCode::InvalidServerCertificate: return "InvalidServerCertificate";
        case LicenseErrorCode::NoLicense: return "NoLicense";
        case LicenseErrorCode::InvalidMac: return "InvalidMac";
        case LicenseErrorCode::InvalidScope: return "InvalidScope";
        case LicenseErrorCode::NoLicenseServer: return "NoLicenseServer";
        case LicenseErrorCode::StatusValidClient: return "StatusValidClient";
        case LicenseErrorCode::InvalidClient: return "InvalidClient";
        case LicenseErrorCode::InvalidProductId: return "InvalidProductId";
        case LicenseErrorCode::InvalidMessageLen: return "InvalidMessageLen";
    }
    return "Unknown(" + std::to_string(static_cast<std::uint32_t>(c)) + ")";
}
std::string transition_name(LicensingStateTransition t) {
    switch (t) {
        case LicensingStateTransition::TotalAbort: return "TotalAbort";
        case LicensingStateTransition::NoTransition: return "NoTransition";
        case LicensingStateTransition::ResetPhaseToStart: return "ResetPhaseToStart";
        case LicensingStateTransition::ResendLastMessage: return "ResendLastMessage";
    }
    return "Unknown(" + std::to_string(static_cast<std::uint32_t>(t)) + ")";
}
}  // namespace

// One-line form for logs and error texts. An empty error_info gives "LicensingErrorMessage {
// error_code: NoLicense, state_transition: TotalAbort, error_info: [] }".
std::string LicensingErrorMessage::debug_string() const {
    return "LicensingErrorMessage { error_code: " + code_name(error_code) +
           ", state_transition: " + transition_name(state_transition) + ", error_info: " + hex_list(error_info) + " }";
}

// Two words and a blob, so the shortest message takes 12 bytes.
std::size_t LicensingErrorMessage::size() const { return 8 + blob_size(error_info.size()); }

EncodeResult<void> LicensingErrorMessage::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "LicensingErrorMessage::encode";
    if (!blob_fits(error_info)) return std::unexpected(too_long(CTX, dst));
    MARLRDP_ENSURE_SIZE(CTX, dst, size());
    dst.write_u32(static_cast<std::uint32_t>(error_code));
    dst.write_u32(static_cast<std::uint32_t>(state_transition));
    write_blob(dst, BlobType::Error, error_info);
    return {};
}

DecodeResult<LicensingErrorMessage> LicensingErrorMessage::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "LicensingErrorMessage::decode";
    if (src.remaining() < 8) return std::unexpected(not_enough(CTX, src, 8));
    LicensingErrorMessage m;
    // Unknown codes and transitions are let through, so a message with unfamiliar values still
    // decodes and can be shown by debug_string.
    m.error_code = static_cast<LicenseErrorCode>(src.read_u32());
    m.state_transition = static_cast<LicensingStateTransition>(src.read_u32());
    MARLRDP_TRY_ASSIGN(Blob info, read_blob(CTX, src));
    m.error_info.assign(info.data.begin(), info.data.end());
    return m;
}

// ---- LicensePdu ----

PreambleType LicensePdu::preamble_type() const {
    // Derives the type byte from the message held, so the two cannot disagree.
    // ServerUpgradeLicense serves two types and is split by its flag. A type without a branch of
    // its own ends up as ErrorAlert, so a message type added to the variant needs one here and a
    // case in decode.
    return std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ClientNewLicenseRequest>) return PreambleType::NewLicenseRequest;
            else if constexpr (std::is_same_v<T, ClientLicenseInfo>) return PreambleType::LicenseInfo;
            else if constexpr (std::is_same_v<T, ClientPlatformChallengeResponse>) return PreambleType::PlatformChallengeResponse;
            else if constexpr (std::is_same_v<T, ServerLicenseRequest>) return PreambleType::LicenseRequest;
            else if constexpr (std::is_same_v<T, ServerPlatformChallenge>) return PreambleType::PlatformChallenge;
            else if constexpr (std::is_same_v<T, ServerUpgradeLicense>)
                return m.is_new_license ? PreambleType::NewLicense : PreambleType::UpgradeLicense;
            else return PreambleType::ErrorAlert;
        },
        value);
}

std::size_t LicensePdu::size() const {
    // Counts the security header as well, unlike the message size that encode puts into the
    // preamble.
    return headers::BasicSecurityHeader::SIZE + PREAMBLE_SIZE + std::visit([](const auto& m) { return m.size(); }, value);
}

EncodeResult<void> LicensePdu::encode(WriteCursor& dst) const {
    static constexpr std::string_view CTX = "LicensePdu::encode";
    // The size field covers preamble and body but not the security header. An error message with
    // empty info has a 12-byte body and so gets 12 + PREAMBLE_SIZE. The limit is tested before
    // writing because the field has 16 bits.
    const std::size_t msg = PREAMBLE_SIZE + std::visit([](const auto& m) { return m.size(); }, value);
    if (msg > 0xFFFF) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(CTX, "wMsgSize", "too many elements", dst.pos()));
    }
    // Reserves room for the two headers only; the message checks the room for its own body. If
    // that fails, the headers are already in the buffer and the output must be discarded.
    MARLRDP_ENSURE_SIZE(CTX, dst, headers::BasicSecurityHeader::SIZE + PREAMBLE_SIZE);
    MARLRDP_TRY_VOID(headers::BasicSecurityHeader{security_flags}.encode(dst));
    dst.write_u8(static_cast<std::uint8_t>(preamble_type()));
    dst.write_u8(preamble_flags);
    dst.write_u16(static_cast<std::uint16_t>(msg));
    return std::visit([&dst](const auto& m) { return m.encode(dst); }, value);
}

DecodeResult<LicensePdu> LicensePdu::decode(ReadCursor& src) {
    static constexpr std::string_view CTX = "LicensePdu::decode";
    MARLRDP_TRY_ASSIGN(headers::BasicSecurityHeader header, headers::BasicSecurityHeader::decode(src));
    // Without this flag the bytes are not a licensing message, and the preamble must not be read
    // from them.
    if (!header.flags.contains(headers::SecurityFlag::LicensePkt)) {
        return std::unexpected(invalid(CTX, "securityHeader", "SEC_LICENSE_PKT missing", src));
    }
    if (src.remaining() < PREAMBLE_SIZE) return std::unexpected(not_enough(CTX, src, PREAMBLE_SIZE));
    const std::uint8_t type = src.read_u8();
    const std::uint8_t flags = src.read_u8();
    const std::uint16_t msg_size = src.read_u16();
    // The size includes the preamble, so a smaller value would make the subtraction below wrap
    // round to a huge length.
    if (msg_size < PREAMBLE_SIZE) return std::unexpected(invalid(CTX, "wMsgSize", "shorter than the preamble", src));
    const std::size_t body_len = msg_size - PREAMBLE_SIZE;
    if (src.remaining() < body_len) return std::unexpected(not_enough(CTX, src, body_len));
    // The body gets a cursor limited to the announced size, so a faulty inner length cannot reach
    // into data after the message. Bytes the message codec leaves unread are ignored, and src
    // stands behind the whole message.
    ReadCursor body(src.read_slice(body_len));
    LicensePdu pdu;
    pdu.security_flags = header.flags;
    pdu.preamble_flags = flags;
    switch (static_cast<PreambleType>(type)) {
        case PreambleType::LicenseRequest: {
            MARLRDP_TRY_ASSIGN(auto m, ServerLicenseRequest::decode(body));
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::PlatformChallenge: {
            MARLRDP_TRY_ASSIGN(auto m, ServerPlatformChallenge::decode(body));
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::NewLicense:
        case PreambleType::UpgradeLicense: {
            MARLRDP_TRY_ASSIGN(auto m, ServerUpgradeLicense::decode(body));
            // The two types share one layout, so the difference has to be recorded here.
            // preamble_type reads the flag when encoding, and without it an upgrade could go out
            // as a new license or the reverse.
            m.is_new_license = static_cast<PreambleType>(type) == PreambleType::NewLicense;
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::LicenseInfo: {
            MARLRDP_TRY_ASSIGN(auto m, ClientLicenseInfo::decode(body));
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::NewLicenseRequest: {
            MARLRDP_TRY_ASSIGN(auto m, ClientNewLicenseRequest::decode(body));
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::PlatformChallengeResponse: {
            MARLRDP_TRY_ASSIGN(auto m, ClientPlatformChallengeResponse::decode(body));
            pdu.value = std::move(m);
            break;
        }
        case PreambleType::ErrorAlert: {
            MARLRDP_TRY_ASSIGN(auto m, LicensingErrorMessage::decode(body));
            pdu.value = std::move(m);
            break;
        }
        default:
            // The body has already been taken from src at this point, so the reported position is
            // the end of the message, not that of the type byte.
            return std::unexpected(invalid(CTX, "bMsgType", "unknown licensing message type", src));
    }
    return pdu;
}

}  // namespace marlrdp_pdu::rdp::server_license
