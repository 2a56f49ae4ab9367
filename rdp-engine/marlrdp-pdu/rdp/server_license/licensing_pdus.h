// Licensing PDUs (MS-RDPBCGR 2.2.1.12, MS-RDPELE 2.2.2) and the server certificates they carry.
//
// On the wire every licensing PDU is: basic security header (SEC_LICENSE_PKT), preamble
// {bMsgType, flags, wMsgSize (preamble included)}, message. `LicensePdu` decodes the whole user
// data by preamble type and encodes the client messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/server_license/license_error.h"

namespace marlrdp_pdu::rdp::server_license {

using marlrdp_core::DecodeResult;
using marlrdp_core::EncodeResult;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteCursor;

// LicensePdu has seven alternatives for these eight codes: NewLicense and UpgradeLicense both map
// to ServerUpgradeLicense, which tells them apart with is_new_license.
enum class PreambleType : std::uint8_t {
    LicenseRequest = 0x01,
    PlatformChallenge = 0x02,
    NewLicense = 0x03,
    UpgradeLicense = 0x04,
    LicenseInfo = 0x12,
    NewLicenseRequest = 0x13,
    PlatformChallengeResponse = 0x15,
    ErrorAlert = 0xFF,
};

// The preamble flags byte holds the version in its low bits and this support bit at the top, so
// the two are combined with OR: 0x03 | 0x80 = 0x83.
inline constexpr std::uint8_t PREAMBLE_VERSION_3 = 0x03;
inline constexpr std::uint8_t PREAMBLE_EXTENDED_ERROR_MSG_SUPPORTED = 0x80;
// One byte of type, one of flags and two of wMsgSize. As wMsgSize counts these four bytes too, a
// 20-byte message is announced as 24.
inline constexpr std::size_t PREAMBLE_SIZE = 4;

// Type tag of a licensing binary blob, which is a 16-bit type, a 16-bit length and then the bytes.
// The values have gaps and are not listed in numeric order, so a new entry needs its value written
// out.
enum class BlobType : std::uint16_t {
    Any = 0x0000,
    Data = 0x0001,
    Random = 0x0002,
    Certificate = 0x0003,
    Error = 0x0004,
    RsaKey = 0x0006,
    EncryptedData = 0x0009,
    RsaSignature = 0x0008,
    KeyExchangeAlgorithm = 0x000D,
    Scope = 0x000E,
    ClientUserName = 0x000F,
    ClientMachineName = 0x0010,
};

inline constexpr std::uint32_t KEY_EXCHANGE_ALG_RSA = 0x00000001;
// Leads the hardware-id block, ahead of the four 32-bit words, which makes that block 4 + 16 = 20
// bytes before encryption.
inline constexpr std::uint32_t PLATFORM_ID = 0x04010000;  // CLIENT_OS_ID_WINNT_POST_52 | CLIENT_IMAGE_ID_MICROSOFT

// RSA public key of a server certificate: the modulus little-endian as on the wire.
struct RsaPublicKey {
    std::uint32_t exponent = 0;
    // A 2048-bit key gives 256 bytes here and 264 on the wire, so the padding has to be counted
    // again when a length field is written. Reverse the bytes before handing them to a big-number
    // routine that expects big-endian input.
    std::vector<std::uint8_t> modulus_le;  // without the 8 bytes of padding
    bool operator==(const RsaPublicKey&) const = default;
};

// The key is already split into exponent and modulus here, whereas the X.509 form keeps raw DER
// that must be parsed before its key can be used.
struct ProprietaryCertificate {
    RsaPublicKey public_key;
    std::vector<std::uint8_t> signature;
    bool operator==(const ProprietaryCertificate&) const = default;
};

struct X509CertificateChain {
    // The order carries meaning: public_key() takes the last entry, so sorting or appending to
    // this list changes which key encrypts the premaster secret.
    std::vector<std::vector<std::uint8_t>> certificates;  // DER, root first, the server's last
    bool operator==(const X509CertificateChain&) const = default;
};

// SERVER_CERTIFICATE.
struct ServerCertificate {
    // The sense is inverted from the wire bit. A dwVersion of 0x00000001 is a permanent
    // proprietary certificate (true), and 0x80000001 is the same kind issued temporarily (false).
    bool issued_permanently = true;  // bit 31 of dwVersion clear
    // The alternative held stands for the certificate type in the low 31 bits of dwVersion. A
    // default-constructed value holds an empty proprietary certificate.
    std::variant<ProprietaryCertificate, X509CertificateChain> certificate;

    std::string_view name() const { return "ServerCertificate"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerCertificate> decode(ReadCursor& src);
    // The key to encrypt the premaster secret with (the last certificate of an X.509 chain).
    marlrdp_error::Result<RsaPublicKey, ServerLicenseError> public_key() const;
    bool operator==(const ServerCertificate&) const = default;
};

// The protocol sends both strings as UTF-16LE with byte counts, so the lengths of these
// std::string values are not the wire lengths.
struct ProductInfo {
    std::uint32_t version = 0;
    std::string company_name;
    std::string product_id;
    bool operator==(const ProductInfo&) const = default;
};

// Starts the exchange. Both client answers, ClientNewLicenseRequest and ClientLicenseInfo, are
// built from this message by their from_server_license_request.
struct ServerLicenseRequest {
    std::array<std::uint8_t, 32> server_random{};
    ProductInfo product_info;
    std::vector<std::uint32_t> key_exchange_list;
    // Test it before use, since dereferencing an empty optional is undefined behaviour. An empty
    // optional also differs from a certificate whose fields are empty.
    std::optional<ServerCertificate> server_certificate;  // absent when the blob is empty
    std::vector<std::string> scope_list;

    std::string_view name() const { return "ServerLicenseRequest"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerLicenseRequest> decode(ReadCursor& src);
    bool operator==(const ServerLicenseRequest&) const = default;
};

// Secrets of one licensing exchange, returned by from_server_license_request beside the message to
// send. The caller keeps them, because from_server_platform_challenge, verify_server_license and
// new_license_info need them for the server's later messages. There is no encode or decode, as
// this is local state and not a PDU.
struct LicenseEncryptionData {
    std::vector<std::uint8_t> premaster_secret;
    // The licensing scheme uses 16 bytes for this key and 16 for license_key. The vector type does
    // not enforce that, so code filling them by hand has to.
    std::vector<std::uint8_t> mac_salt_key;
    std::vector<std::uint8_t> license_key;
    bool operator==(const LicenseEncryptionData&) const = default;
};

struct ClientNewLicenseRequest {
    std::array<std::uint8_t, 32> client_random{};
    // With a 2048-bit server key k is 256, so this holds 264 bytes.
    std::vector<std::uint8_t> encrypted_premaster_secret;  // k little-endian bytes + 8 zero bytes
    std::string client_username;
    std::string client_machine_name;

    // Returns the message to send together with the secrets to keep, or an error and neither. The
    // client random and premaster secret are arguments, so the caller has to supply new ones for
    // each exchange.
    static marlrdp_error::Result<std::pair<ClientNewLicenseRequest, LicenseEncryptionData>, ServerLicenseError>
    from_server_license_request(const ServerLicenseRequest& request, const std::array<std::uint8_t, 32>& client_random,
                                std::span<const std::uint8_t> premaster_secret, std::string_view username,
                                std::string_view machine_name);

    std::string_view name() const { return "ClientNewLicenseRequest"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientNewLicenseRequest> decode(ReadCursor& src);
    bool operator==(const ClientNewLicenseRequest&) const = default;
};

// Sent in place of ClientNewLicenseRequest when the client already holds a licence. It therefore
// carries the licence, the encrypted hardware id and a MAC at once, without waiting for a platform
// challenge.
struct ClientLicenseInfo {
    std::array<std::uint8_t, 32> client_random{};
    std::vector<std::uint8_t> encrypted_premaster_secret;
    std::vector<std::uint8_t> license_info;
    std::vector<std::uint8_t> encrypted_hwid;
    // Computed over the hardware id before encryption, so a receiver must decrypt encrypted_hwid
    // first and then compare.
    std::array<std::uint8_t, 16> mac_data{};

    // The hardware words should be the same ones passed to from_server_platform_challenge, or the
    // client describes itself as two different devices.
    static marlrdp_error::Result<std::pair<ClientLicenseInfo, LicenseEncryptionData>, ServerLicenseError>
    from_server_license_request(const ServerLicenseRequest& request, const std::array<std::uint8_t, 32>& client_random,
                                std::span<const std::uint8_t> premaster_secret,
                                const std::array<std::uint32_t, 4>& hardware_id,
                                std::span<const std::uint8_t> license_info);

    std::string_view name() const { return "ClientLicenseInfo"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientLicenseInfo> decode(ReadCursor& src);
    bool operator==(const ClientLicenseInfo&) const = default;
};

struct ServerPlatformChallenge {
    std::uint32_t connect_flags = 0;
    std::vector<std::uint8_t> encrypted_platform_challenge;
    // Covers the decrypted challenge, which is why the LicenseEncryptionData from the earlier
    // request is needed before it can be checked.
    std::array<std::uint8_t, 16> mac_data{};

    std::string_view name() const { return "ServerPlatformChallenge"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerPlatformChallenge> decode(ReadCursor& src);
    bool operator==(const ServerPlatformChallenge&) const = default;
};

struct ClientPlatformChallengeResponse {
    // Before encryption this is three 16-bit values, a 16-bit challenge length and the challenge,
    // so a 10-byte challenge gives 8 + 10 = 18 bytes.
    std::vector<std::uint8_t> encrypted_challenge_response_data;
    std::vector<std::uint8_t> encrypted_hwid;
    // One MAC over both plaintexts, response data first and hardware-id block second. Swapping
    // them gives a different value.
    std::array<std::uint8_t, 16> mac_data{};

    // Decrypts the challenge and checks its MAC, then answers with the response data
    // {version 0x0100, client type WIN32 0x0100, detail level 0x0003, the challenge} and the
    // hardware-id block {PLATFORM_ID, the four words}, each encrypted on its own, and the MAC of both.
    static marlrdp_error::Result<ClientPlatformChallengeResponse, ServerLicenseError> from_server_platform_challenge(
        const ServerPlatformChallenge& challenge, const std::array<std::uint32_t, 4>& hardware_id,
        const LicenseEncryptionData& encryption_data);

    std::string_view name() const { return "ClientPlatformChallengeResponse"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ClientPlatformChallengeResponse> decode(ReadCursor& src);
    bool operator==(const ClientPlatformChallengeResponse&) const = default;
};

// NEW_LICENSE_INFO, decrypted.
struct LicenseInformation {
    std::uint32_t version = 0;
    std::string scope;
    std::string company_name;
    std::string product_id;
    // The licence itself, which a client can store and later pass as license_info to
    // ClientLicenseInfo::from_server_license_request.
    std::vector<std::uint8_t> license_info;

    std::string_view name() const { return "LicenseInformation"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<LicenseInformation> decode(ReadCursor& src);
    bool operator==(const LicenseInformation&) const = default;
};

// Server New License (preamble type 3) or Upgrade License (4).
struct ServerUpgradeLicense {
    // Both messages share one body layout, so this flag is what keeps the preamble type: true
    // stands for 0x03, false for 0x04.
    bool is_new_license = false;
    std::vector<std::uint8_t> encrypted_license_info;
    std::array<std::uint8_t, 16> mac_data{};

    // Checks the MAC over the decrypted licence information.
    marlrdp_error::Result<void, ServerLicenseError> verify_server_license(
        const LicenseEncryptionData& encryption_data) const;
    // Call verify_server_license first: the error type here is for decoding, while a MAC mismatch
    // is reported there as a ServerLicenseError.
    DecodeResult<LicenseInformation> new_license_info(const LicenseEncryptionData& encryption_data) const;

    std::string_view name() const { return "ServerUpgradeLicense"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<ServerUpgradeLicense> decode(ReadCursor& src);
    bool operator==(const ServerUpgradeLicense&) const = default;
};

// StatusValidClient is a success code although it travels in an error alert, so receiving this
// message does not by itself mean that licensing failed.
enum class LicenseErrorCode : std::uint32_t {
    InvalidServerCertificate = 0x01,
    NoLicense = 0x02,
    InvalidMac = 0x03,
    InvalidScope = 0x04,
    NoLicenseServer = 0x06,
    StatusValidClient = 0x07,
    InvalidClient = 0x08,
    InvalidProductId = 0x0B,
    InvalidMessageLen = 0x0C,
};

enum class LicensingStateTransition : std::uint32_t {
    TotalAbort = 1,
    NoTransition = 2,
    ResetPhaseToStart = 3,
    ResendLastMessage = 4,
};

struct LicensingErrorMessage {
    // The defaults form the message a server sends when it accepts the client without issuing a
    // licence: StatusValidClient, NoTransition and no extra data.
    LicenseErrorCode error_code = LicenseErrorCode::StatusValidClient;
    LicensingStateTransition state_transition = LicensingStateTransition::NoTransition;
    std::vector<std::uint8_t> error_info;

    // LicensingErrorMessage { error_code: StatusValidClient, state_transition: NoTransition, error_info: [] }
    std::string debug_string() const;

    std::string_view name() const { return "LicensingErrorMessage"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<LicensingErrorMessage> decode(ReadCursor& src);
    bool operator==(const LicensingErrorMessage&) const = default;
};

struct LicensePdu {
    using Variant = std::variant<ClientNewLicenseRequest, ClientLicenseInfo, ClientPlatformChallengeResponse,
                                 ServerLicenseRequest, ServerPlatformChallenge, ServerUpgradeLicense,
                                 LicensingErrorMessage>;
    // A default-constructed PDU holds the first alternative, ClientNewLicenseRequest, so
    // reordering the list changes that default.
    Variant value;
    headers::SecurityFlags security_flags{headers::SecurityFlag::LicensePkt};
    std::uint8_t preamble_flags = PREAMBLE_VERSION_3;

    // Gives nullptr when another message is held. The pointer refers into this object and is
    // dangling once value takes another alternative or the PDU is destroyed.
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // Derived from the message held instead of being stored, so the type and the body cannot
    // disagree.
    PreambleType preamble_type() const;

    std::string_view name() const { return "LicensePdu"; }
    std::size_t size() const;
    EncodeResult<void> encode(WriteCursor& dst) const;
    static DecodeResult<LicensePdu> decode(ReadCursor& src);
    bool operator==(const LicensePdu&) const = default;
};

}  // namespace marlrdp_pdu::rdp::server_license
