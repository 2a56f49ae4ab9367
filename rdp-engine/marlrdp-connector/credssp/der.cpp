/*
 * Encodes and decodes the few DER elements CredSSP messages need. On the way out, the typed
 * encoders go through tlv, which sizes the buffer with header_len and lets write_tlv fill it;
 * nesting means passing finished elements as the content of the next. On the way in, a Reader
 * walks a byte view element by element, and its typed reads add a tag check and a conversion to
 * read_tlv.
 */
#include "marlrdp-connector/credssp/der.h"

#include "marlrdp-error/result.h"

namespace marlrdp_connector::credssp::der {

std::size_t header_len(std::size_t len) {
    if (len < 0x80) return 2;
    if (len <= 0xFF) return 3;
    if (len <= 0xFFFF) return 4;
    if (len <= 0xFFFFFF) return 5;
    return 6;
}

void write_tlv(std::vector<std::uint8_t>& out, std::uint8_t tag, std::span<const std::uint8_t> content) {
    out.push_back(tag);
    const std::size_t len = content.size();
    if (len < 0x80) {
        out.push_back(static_cast<std::uint8_t>(len));
    } else {
        // header_len also counts the tag and the first length byte, so n is the number of extra
        // length bytes: 300 content bytes (0x012C) give n = 2 and the length 82 01 2C, highest
        // byte first.
        const std::size_t n = header_len(len) - 2;
        out.push_back(static_cast<std::uint8_t>(0x80 | n));
        for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
}

std::vector<std::uint8_t> tlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
    std::vector<std::uint8_t> out;
    out.reserve(header_len(content.size()) + content.size());
    write_tlv(out, tag, content);
    return out;
}

std::vector<std::uint8_t> integer(std::int64_t value) {
    std::vector<std::uint8_t> bytes;
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    // Drop leading bytes that only repeat the sign.
    std::size_t start = 0;
    // 128 keeps its zero as 00 80, since a lone 80 would read as negative, while -128 shrinks to
    // 80. Stopping at 7 leaves one byte for the value 0.
    while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    return tlv(TAG_INTEGER, std::span(bytes).subspan(start));
}

std::vector<std::uint8_t> octet_string(std::span<const std::uint8_t> bytes) { return tlv(TAG_OCTET_STRING, bytes); }

std::vector<std::uint8_t> explicit_tag(std::uint8_t n, std::span<const std::uint8_t> inner) {
    return tlv(context_tag(n), inner);
}

marlrdp_error::Result<Tlv, IoError> Reader::read_tlv() {
    const std::size_t left = bytes_.size() - pos_;
    if (left < 2) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "DER: header cut short"));
    Tlv t;
    t.tag = bytes_[pos_];
    if ((t.tag & 0x1F) == 0x1F) return std::unexpected(IoError(IoErrorKind::InvalidData, "DER: multi-byte tags are not used"));
    const std::uint8_t first = bytes_[pos_ + 1];
    std::size_t len = 0;
    std::size_t head = 2;
    if (first < 0x80) {
        len = first;
    } else {
        const std::size_t n = first & 0x7F;
        // A count of zero (first byte 0x80) is the indefinite form, which DER does not allow.
        if (n == 0 || n > 4) return std::unexpected(IoError(IoErrorKind::InvalidData, "DER: unsupported length form"));
        if (left < 2 + n) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "DER: length cut short"));
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | bytes_[pos_ + 2 + i];
        head += n;
    }
    // The checks above keep head within left, so this subtraction cannot wrap, whereas adding head
    // to len might. pos_ moves only after this test, so a failed read_tlv leaves the reader in
    // place.
    if (len > left - head) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "DER: content cut short"));
    t.content = bytes_.subspan(pos_ + head, len);
    pos_ += head + len;
    return t;
}

marlrdp_error::Result<std::span<const std::uint8_t>, IoError> Reader::read(std::uint8_t tag) {
    auto t = read_tlv();
    if (!t) return std::unexpected(std::move(t.error()));
    // The element is already consumed here, so a mismatch leaves the reader behind it.
    if (t->tag != tag) return std::unexpected(IoError(IoErrorKind::InvalidData, "DER: unexpected tag"));
    return t->content;
}

marlrdp_error::Result<std::int64_t, IoError> integer_value(std::span<const std::uint8_t> content) {
    if (content.empty() || content.size() > 8) return std::unexpected(IoError(IoErrorKind::InvalidData, "DER: bad INTEGER length"));
    // Starting from all ones extends the sign of short negative content: FF 7F becomes -129.
    std::uint64_t v = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (auto b : content) v = (v << 8) | b;
    return static_cast<std::int64_t>(v);
}

marlrdp_error::Result<std::int64_t, IoError> Reader::read_integer() {
    auto c = read(TAG_INTEGER);
    if (!c) return std::unexpected(std::move(c.error()));
    return integer_value(*c);
}

marlrdp_error::Result<std::vector<std::uint8_t>, IoError> Reader::read_octet_string() {
    auto c = read(TAG_OCTET_STRING);
    if (!c) return std::unexpected(std::move(c.error()));
    return std::vector<std::uint8_t>(c->begin(), c->end());
}

}  // namespace marlrdp_connector::credssp::der
