/*
 * Turns TSRequest messages into bytes and back, and encodes the password credentials. Encoding
 * builds the content from the inside out with the der helpers and adds the outer SEQUENCE last.
 * Decoding peels the same layers with nested Readers, which view the caller's bytes until the
 * values are copied into the returned TsRequest. The credentials path also passes its intermediate
 * buffers to cleanse once their content has been copied onward.
 */
#include "marlrdp-connector/credssp/ts_request.h"

#include <cstdint>
#include <cstring>

#include "marlrdp-connector/credssp/der.h"
#include "marlrdp-error/result.h"
#include "marlrdp-ntlm/crypto.h"

namespace marlrdp_connector::credssp {
namespace {

using der::explicit_tag;

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

// Writes the fields in ascending tag order, which decode insists on. Absent optionals are left out
// altogether, and so is an empty token list, so a message that carried an empty list comes back
// without field 1 but decodes to an equal value.
std::vector<std::uint8_t> body(const TsRequest& r) {
    std::vector<std::uint8_t> out;
    append(out, explicit_tag(0, der::integer(r.version)));
    if (!r.nego_tokens.empty()) {
        std::vector<std::uint8_t> items;
        for (const auto& token : r.nego_tokens)
            append(items, der::tlv(der::TAG_SEQUENCE, explicit_tag(0, der::octet_string(token))));
        append(out, explicit_tag(1, der::tlv(der::TAG_SEQUENCE, items)));
    }
    if (r.auth_info) append(out, explicit_tag(2, der::octet_string(*r.auth_info)));
    if (r.pub_key_auth) append(out, explicit_tag(3, der::octet_string(*r.pub_key_auth)));
    // Error codes are 32-bit status values, written as the signed number they are on the wire.
    if (r.error_code) append(out, explicit_tag(4, der::integer(static_cast<std::int32_t>(*r.error_code))));
    if (r.client_nonce) append(out, explicit_tag(5, der::octet_string(*r.client_nonce)));
    return out;
}

IoError invalid(const char* what) { return IoError(IoErrorKind::InvalidData, std::string("TSRequest: ") + what); }

// The content of an explicit [n] field that holds one TLV of `inner_tag`.
marlrdp_error::Result<std::span<const std::uint8_t>, IoError> unwrap(std::span<const std::uint8_t> content,
                                                                     std::uint8_t inner_tag) {
    // Explicit tagging puts a complete element inside the field, so the content must be that one
    // element and nothing after it.
    der::Reader r(content);
    auto inner = r.read(inner_tag);
    if (!inner) return inner;
    if (!r.empty()) return std::unexpected(invalid("trailing bytes in a field"));
    return inner;
}

}  // namespace

std::size_t TsRequest::encoded_len() const {
    // Builds the whole body just to measure it, so the result matches encode but costs about as
    // much.
    const std::size_t n = body(*this).size();
    return der::header_len(n) + n;
}

std::vector<std::uint8_t> TsRequest::encode() const { return der::tlv(der::TAG_SEQUENCE, body(*this)); }

marlrdp_error::Result<std::size_t, IoError> TsRequest::encode_into(std::span<std::uint8_t> dst) const {
    const auto bytes = encode();
    // The size is checked before the copy, so a short destination is left untouched. A longer one
    // is accepted, and the return value tells how many bytes at its start were written.
    if (dst.size() < bytes.size())
        return std::unexpected(IoError(IoErrorKind::InvalidInput, "TSRequest: destination too short"));
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    return bytes.size();
}

marlrdp_error::Result<TsRequest, IoError> TsRequest::decode(std::span<const std::uint8_t> bytes) {
    der::Reader outer(bytes);
    auto seq = outer.read(der::TAG_SEQUENCE);
    if (!seq) return std::unexpected(std::move(seq.error()));
    if (!outer.empty()) return std::unexpected(invalid("trailing bytes"));

    TsRequest req;
    req.nego_tokens.clear();
    der::Reader fields(*seq);
    int last = -1;
    bool have_version = false;
    while (!fields.empty()) {
        auto field = fields.read_tlv();
        if (!field) return std::unexpected(std::move(field.error()));
        // The top three bits must mark a context-specific, constructed tag, and the low five are
        // the field number: 0xA3 is field 3.
        if ((field->tag & 0xE0) != 0xA0) return std::unexpected(invalid("unexpected field tag"));
        const int n = field->tag & 0x1F;
        // Field numbers must rise strictly, which refuses duplicates as well as fields out of
        // order; gaps are fine, since absent optionals are skipped. Starting last at -1 lets field
        // 0 through.
        if (n <= last || n > 5) return std::unexpected(invalid("unexpected field tag"));
        last = n;
        if (n == 0 || n == 4) {
            auto c = unwrap(field->content, der::TAG_INTEGER);
            if (!c) return std::unexpected(std::move(c.error()));
            auto v = der::integer_value(*c);
            if (!v) return std::unexpected(std::move(v.error()));
            if (n == 0) {
                if (*v < 0 || *v > 0xFFFFFFFF) return std::unexpected(invalid("version out of range"));
                req.version = static_cast<std::uint32_t>(*v);
                have_version = true;
            } else {
                // Both ways of writing a 32-bit code are accepted: C0 00 00 6D reads as a negative
                // number and 00 C0 00 00 6D as a positive one, and the cast gives 0xC000006D for
                // either. body writes the shorter, signed form.
                if (*v < INT32_MIN || *v > 0xFFFFFFFF) return std::unexpected(invalid("error code out of range"));
                req.error_code = static_cast<std::uint32_t>(*v);
            }
            continue;
        }
        if (n == 1) {
            auto list = unwrap(field->content, der::TAG_SEQUENCE);
            if (!list) return std::unexpected(std::move(list.error()));
            der::Reader items(*list);
            while (!items.empty()) {
                // Each list entry is three layers deep: a SEQUENCE, its [0] field and the OCTET
                // STRING with the token. The two emptiness checks, here and in unwrap, refuse
                // extra data at either inner level.
                auto item = items.read(der::TAG_SEQUENCE);
                if (!item) return std::unexpected(std::move(item.error()));
                der::Reader in(*item);
                auto token_field = in.read(der::context_tag(0));
                if (!token_field) return std::unexpected(std::move(token_field.error()));
                if (!in.empty()) return std::unexpected(invalid("trailing bytes in NegoData"));
                auto token = unwrap(*token_field, der::TAG_OCTET_STRING);
                if (!token) return std::unexpected(std::move(token.error()));
                req.nego_tokens.emplace_back(token->begin(), token->end());
            }
            continue;
        }
        // Only fields 2, 3 and 5 get this far, and they share one shape, an OCTET STRING copied
        // out of the input.
        auto c = unwrap(field->content, der::TAG_OCTET_STRING);
        if (!c) return std::unexpected(std::move(c.error()));
        std::vector<std::uint8_t> value(c->begin(), c->end());
        if (n == 2) req.auth_info = std::move(value);
        else if (n == 3) req.pub_key_auth = std::move(value);
        else req.client_nonce = std::move(value);
    }
    // The version is the one mandatory field. TsRequest starts with a default version, so without
    // this flag a message lacking it would pass as that default.
    if (!have_version) return std::unexpected(invalid("missing version"));
    return req;
}

// Declaring a destructor suppresses the implicit move operations, so moving such an object copies
// its buffers, and each copy cleanses its own on destruction.
TsPasswordCreds::~TsPasswordCreds() {
    marlrdp_ntlm::crypto::cleanse(domain_name);
    marlrdp_ntlm::crypto::cleanse(user_name);
    marlrdp_ntlm::crypto::cleanse(password);
}

std::vector<std::uint8_t> encode_ts_credentials(const TsPasswordCreds& creds) {
    std::vector<std::uint8_t> fields;
    auto put = [&fields](std::uint8_t n, const std::vector<std::uint8_t>& v) {
        auto os = der::octet_string(v);
        auto tagged = explicit_tag(n, os);
        fields.insert(fields.end(), tagged.begin(), tagged.end());
        // Both temporaries hold the credential bytes, and by now fields has its own copy.
        marlrdp_ntlm::crypto::cleanse(os);
        marlrdp_ntlm::crypto::cleanse(tagged);
    };
    put(0, creds.domain_name);
    put(1, creds.user_name);
    put(2, creds.password);
    auto password_creds = der::tlv(der::TAG_SEQUENCE, fields);
    marlrdp_ntlm::crypto::cleanse(fields);

    std::vector<std::uint8_t> outer;
    append(outer, explicit_tag(0, der::integer(1)));
    auto password_octets = der::octet_string(password_creds);
    auto wrapped = explicit_tag(1, password_octets);
    // password_creds and password_octets are cleansed only once the next layer has been built from
    // them; any earlier and the layer would be encoded from cleared data.
    marlrdp_ntlm::crypto::cleanse(password_creds);
    marlrdp_ntlm::crypto::cleanse(password_octets);
    append(outer, wrapped);
    marlrdp_ntlm::crypto::cleanse(wrapped);
    auto result = der::tlv(der::TAG_SEQUENCE, outer);
    marlrdp_ntlm::crypto::cleanse(outer);
    // The returned bytes still contain the credentials, so cleansing them after use falls to the
    // caller.
    return result;
}

}  // namespace marlrdp_connector::credssp
