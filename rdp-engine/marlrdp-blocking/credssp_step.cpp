#include "marlrdp-blocking/connector.h"

namespace marlrdp_blocking::detail {

ConnectorResult<void> perform_credssp(ClientConnector& connector, const CredsspInputs&,
                                      const std::function<IoResult<std::vector<std::uint8_t>>(const marlrdp_pdu::PduHint&)>&,
                                      const std::function<IoResult<void>(std::span<const std::uint8_t>)>&,
                                      marlrdp_core::WriteBuf&) {
    (void)connector;
    return std::unexpected(marlrdp_connector::general("CredSSP is not yet available in this build"));
}

}  // namespace marlrdp_blocking::detail
