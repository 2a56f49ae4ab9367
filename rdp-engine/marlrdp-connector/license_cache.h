// Where licences issued by a server are kept and found again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marlrdp-connector/connector_error.h"
#include "marlrdp-pdu/rdp/server_license.h"

namespace marlrdp_connector {

using marlrdp_pdu::rdp::server_license::LicenseInformation;

class LicenseCache {
public:
    virtual ~LicenseCache() = default;
    // The stored licence bytes for the key (product version, scope, company, product id; empty data).
    virtual ConnectorResult<std::optional<std::vector<std::uint8_t>>> get_license(const LicenseInformation& key) = 0;
    virtual ConnectorResult<void> store_license(const LicenseInformation& license) = 0;
    virtual std::string debug_text() const = 0;

protected:
    LicenseCache() = default;
    LicenseCache(const LicenseCache&) = default;
    LicenseCache& operator=(const LicenseCache&) = default;
};

// Finds nothing and keeps nothing.
class NoopLicenseCache final : public LicenseCache {
public:
    ConnectorResult<std::optional<std::vector<std::uint8_t>>> get_license(const LicenseInformation&) override {
        return std::nullopt;
    }
    ConnectorResult<void> store_license(const LicenseInformation&) override { return {}; }
    std::string debug_text() const override { return "NoopLicenseCache"; }
};

}  // namespace marlrdp_connector
