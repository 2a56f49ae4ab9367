/*
 * Converts the security blocks of both sides. The client's is two fixed words. The server's has a
 * short form of 8 bytes, used when both method and level are none, and a long form that adds two
 * lengths, the server random and the certificate. ServerSecurityData's size, encode and decode
 * each decide between the forms by the same condition, so a change to it must be made in all
 * three.
 */
#include "marlrdp-pdu/gcc/security_data.h"

#include "marlrdp-pdu/gcc/ctx.h"

namespace marlrdp_pdu::gcc::security_data {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

marlrdp_core::EncodeResult<void> ClientSecurityData::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("security_data::ClientSecurityData"), dst, size());
    dst.write_u32(encryption_methods.bits());
    dst.write_u32(ext_encryption_methods);
    return {};
}

marlrdp_core::DecodeResult<ClientSecurityData> ClientSecurityData::decode(marlrdp_core::ReadCursor& src) {
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_DECODE_CTX("security_data::ClientSecurityData"), src, 8);
    ClientSecurityData d;
    d.encryption_methods = EncryptionMethod::from_bits(src.read_u32());
    d.ext_encryption_methods = src.read_u32();
    return d;
}

std::size_t ServerSecurityData::size() const {
    if (encryption_method.is_empty() && encryption_level == EncryptionLevel::None) return 8;
    // The second 8 is for the two length words. A random and a 100-byte certificate make 8 + 8 +
    // 32 + 100 = 148 bytes.
    return 8 + 8 + (server_random ? 32 : 0) + server_cert.size();
}

marlrdp_core::EncodeResult<void> ServerSecurityData::encode(marlrdp_core::WriteCursor& dst) const {
    constexpr std::string_view field_ctx = MARLRDP_GCC_ENCODE_FIELD_CTX("security_data::ServerSecurityData");
    MARLRDP_ENSURE_SIZE(MARLRDP_GCC_ENCODE_CTX("security_data::ServerSecurityData"), dst, size());
    const bool none = encryption_method.is_empty() && encryption_level == EncryptionLevel::None;
    // The short form has no place for a random or a certificate. Refusing them here prevents their
    // being dropped without notice.
    if (none && (server_random || !server_cert.empty())) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            field_ctx, "serverRandom",
            "An encryption method and encryption level is none, but the server random or certificate is not empty",
            dst.pos()));
    }
    if (server_cert.size() > 0xFFFFFFFFu) {
        return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(field_ctx, "serverCertLen", dst.pos()));
    }
    dst.write_u32(encryption_method.bits());
    dst.write_u32(static_cast<std::uint32_t>(encryption_level));
    if (!none) {
        // Both lengths come before both bodies, so decode knows each size before it reads the
        // random.
        dst.write_u32(server_random ? 32 : 0);
        dst.write_u32(static_cast<std::uint32_t>(server_cert.size()));
        if (server_random) dst.write_array(*server_random);
        dst.write_slice(server_cert);
    }
    return {};
}

marlrdp_core::DecodeResult<ServerSecurityData> ServerSecurityData::decode(marlrdp_core::ReadCursor& src) {
    constexpr std::string_view ctx = MARLRDP_GCC_DECODE_CTX("security_data::ServerSecurityData");
    constexpr std::string_view field_ctx = MARLRDP_GCC_DECODE_FIELD_CTX("security_data::ServerSecurityData");
    MARLRDP_ENSURE_SIZE(ctx, src, 8);
    const std::uint32_t method = src.read_u32();
    // 0x1B allows the bits 0x01, 0x02, 0x08 and 0x10; a word with 0x04 or any higher bit set is
    // refused.
    if ((method & ~0x1Bu) != 0) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(field_ctx, "encryptionMethod", "invalid encryption method", src.pos()));
    }
    const std::uint32_t level = src.read_u32();
    // Limits the number to 0 through 4 before it is cast to the enum.
    if (level > 4) {
        return std::unexpected(
            marlrdp_core::invalid_field<DecodeError>(field_ctx, "encryptionLevel", "invalid encryption level", src.pos()));
    }
    ServerSecurityData d;
    d.encryption_method = EncryptionMethod::from_bits(method);
    d.encryption_level = static_cast<EncryptionLevel>(level);
    // Both must be zero to end here. A method of 0 with a level of 2 goes on and needs the lengths
    // and the random.
    if (method == 0 && level == 0) return d;
    // A fresh check, as the first one covered only the method and the level that each form has.
    MARLRDP_ENSURE_SIZE(ctx, src, 8);
    const std::uint32_t random_len = src.read_u32();
    const std::uint32_t cert_len = src.read_u32();
    if (random_len != 32) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(field_ctx, "serverRandomLen",
                                                                        "Invalid server random length", src.pos()));
    }
    // Caps what is copied below at 1024 bytes, whatever length the block claims; 0 is allowed and
    // gives an empty certificate.
    if (cert_len > 1024) {
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(field_ctx, "serverCetLen",
                                                                        "Invalid server certificate length", src.pos()));
    }
    MARLRDP_ENSURE_SIZE(ctx, src, 32);
    d.server_random = src.read_array<32>();
    // The random has moved the cursor on by 32, so this compares the certificate's length with
    // what is left behind it.
    MARLRDP_ENSURE_SIZE(ctx, src, cert_len);
    const auto cert = src.read_slice(cert_len);
    // Copies the bytes into the struct, so the result doesn't depend on the receive buffer.
    d.server_cert.assign(cert.begin(), cert.end());
    return d;
}

}  // namespace marlrdp_pdu::gcc::security_data
