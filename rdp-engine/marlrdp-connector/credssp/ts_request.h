// The CredSSP messages (MS-CSSP 2.2.1): TSRequest and the password form of TSCredentials.
//
//   TSRequest ::= SEQUENCE {
//       version    [0] INTEGER,
//       negoTokens [1] SEQUENCE OF SEQUENCE { negoToken [0] OCTET STRING } OPTIONAL,
//       authInfo   [2] OCTET STRING OPTIONAL,
//       pubKeyAuth [3] OCTET STRING OPTIONAL,
//       errorCode  [4] INTEGER OPTIONAL,      -- versions 3 and above
//       clientNonce [5] OCTET STRING OPTIONAL -- versions 5 and above
//   }
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-connector/credssp/io_error.h"
#include "marlrdp-error/result.h"

namespace marlrdp_connector::credssp {

// The highest version this client speaks.
inline constexpr std::uint32_t kTsRequestVersion = 6;
inline constexpr std::size_t kNonceLen = 32;

struct TsRequest {
    std::uint32_t version = kTsRequestVersion;
    std::vector<std::vector<std::uint8_t>> nego_tokens;
    std::optional<std::vector<std::uint8_t>> auth_info;
    std::optional<std::vector<std::uint8_t>> pub_key_auth;
    std::optional<std::uint32_t> error_code;  // an NTSTATUS or HRESULT
    std::optional<std::vector<std::uint8_t>> client_nonce;

    bool operator==(const TsRequest&) const = default;

    std::size_t encoded_len() const;
    std::vector<std::uint8_t> encode() const;
    // Encodes into exactly `encoded_len()` bytes; fails when `dst` is shorter.
    marlrdp_error::Result<std::size_t, IoError> encode_into(std::span<std::uint8_t> dst) const;
    // The input must hold exactly one TSRequest.
    static marlrdp_error::Result<TsRequest, IoError> decode(std::span<const std::uint8_t> bytes);
};

// TSPasswordCreds, texts as UTF-16LE.
struct TsPasswordCreds {
    std::vector<std::uint8_t> domain_name;
    std::vector<std::uint8_t> user_name;
    std::vector<std::uint8_t> password;
    ~TsPasswordCreds();
};

// TSCredentials { credType [0] INTEGER (1), credentials [1] OCTET STRING (TSPasswordCreds) }.
std::vector<std::uint8_t> encode_ts_credentials(const TsPasswordCreds& creds);

}  // namespace marlrdp_connector::credssp
