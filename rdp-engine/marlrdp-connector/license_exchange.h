// The client side of RDP licensing (MS-RDPELE): the valid-client shortcut, or License Request ->
// New License Request (or License Info) -> Platform Challenge -> Response -> New/Upgrade License.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "marlrdp-connector/license_cache.h"
#include "marlrdp-connector/sequence.h"
#include "marlrdp-pdu/rdp/server_license.h"

namespace marlrdp_connector {

class LicenseExchangeSequence final : public Sequence {
public:
    using LicenseEncryptionData = marlrdp_pdu::rdp::server_license::LicenseEncryptionData;

    struct Consumed {};
    struct NewLicenseRequest {};
    struct PlatformChallenge {
        LicenseEncryptionData encryption_data;
    };
    struct UpgradeLicense {
        LicenseEncryptionData encryption_data;
    };
    struct LicenseExchanged {};
    using State = std::variant<Consumed, NewLicenseRequest, PlatformChallenge, UpgradeLicense, LicenseExchanged>;

    // Answers are sent from `user_channel_id` on the channel the server's message came on.
    LicenseExchangeSequence(std::uint16_t io_channel_id, std::uint16_t user_channel_id, std::string username,
                            std::optional<std::string> domain, std::array<std::uint32_t, 4> hardware_id,
                            std::shared_ptr<LicenseCache> license_cache);

    const marlrdp_pdu::PduHint* next_pdu_hint() const override;
    std::string_view state_name() const override;
    ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                  marlrdp_core::WriteBuf& output) override;

    const State& state() const { return state_; }
    bool is_exchanged() const { return std::holds_alternative<LicenseExchanged>(state_); }

    // "1A2B-0-FFFFFFFF-7": the hardware id's words in upper-case hexadecimal.
    static std::string machine_name(const std::array<std::uint32_t, 4>& hardware_id);

private:
    ConnectorResult<Written> step_state(State state, Bytes input, marlrdp_core::WriteBuf& output, State& next);

    State state_ = NewLicenseRequest{};
    std::uint16_t io_channel_id_;
    std::uint16_t user_channel_id_;
    std::string username_;
    std::optional<std::string> domain_;
    std::array<std::uint32_t, 4> hardware_id_;
    std::shared_ptr<LicenseCache> license_cache_;
};

}  // namespace marlrdp_connector
