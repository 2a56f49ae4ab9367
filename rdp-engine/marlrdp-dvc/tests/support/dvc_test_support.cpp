#include "marlrdp-dvc/tests/support/dvc_test_support.h"

namespace dvc_test {

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return v;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string inner_what(const marlrdp_pdu::PduError& e) {
    const auto* s = e.source();
    if (auto* d = dynamic_cast<const marlrdp_core::DecodeError*>(s)) return what(*d);
    if (auto* c = dynamic_cast<const marlrdp_core::EncodeError*>(s)) return what(*c);
    return s ? s->to_string() : std::string("no source");
}

std::vector<Bytes> unframed(const std::vector<marlrdp_svc::SvcMessage>& messages) {
    std::vector<Bytes> out;
    for (const auto& m : messages) {
        auto b = m.encode_unframed_pdu();
        out.push_back(b ? *b : Bytes{});
    }
    return out;
}

marlrdp_dvc::DvcResult Recorder::start(std::uint32_t id) {
    log_->started.push_back(id);
    if (fail_start) return std::unexpected(marlrdp_pdu::pdu_other_error("Recorder::start", "refused"));
    marlrdp_dvc::DvcMessages out;
    if (!start_reply.empty()) out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{start_reply}));
    return out;
}

marlrdp_dvc::DvcResult Recorder::process(std::uint32_t id, std::span<const std::uint8_t> payload) {
    log_->received.emplace_back(id, Bytes(payload.begin(), payload.end()));
    if (fail_process) return std::unexpected(marlrdp_pdu::pdu_other_error("Recorder::process", "refused"));
    marlrdp_dvc::DvcMessages out;
    if (echo) out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{Bytes(payload.begin(), payload.end())}));
    return out;
}

}  // namespace dvc_test
