/*
 * Logs each start and process call in the shared log before the fail flags are looked at, so a
 * test sees the call even when it ends in an error.
 */
#include "marlrdp-dvc/tests/support/dvc_test_support.h"

namespace dvc_test {

marlrdp_dvc::DvcResult Recorder::start(std::uint32_t id) {
    log_->started.push_back(id);
    if (fail_start) return std::unexpected(marlrdp_pdu::pdu_other_error("Recorder::start", "refused"));
    marlrdp_dvc::DvcMessages out;
    if (!start_reply.empty()) out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{start_reply}));
    return out;
}

marlrdp_dvc::DvcResult Recorder::process(std::uint32_t id, std::span<const std::uint8_t> payload) {
    // The span only borrows the caller's bytes, so the log takes its own copy.
    log_->received.emplace_back(id, Bytes(payload.begin(), payload.end()));
    if (fail_process) return std::unexpected(marlrdp_pdu::pdu_other_error("Recorder::process", "refused"));
    marlrdp_dvc::DvcMessages out;
    if (echo)
        out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{Bytes(payload.begin(), payload.end())}));
    return out;
}

}  // namespace dvc_test
