// Helpers shared by the dynamic-channel tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-dvc/client.h"
#include "marlrdp-dvc/dvc.h"
#include "marlrdp-svc/svc.h"

namespace dvc_test {

using Bytes = std::vector<std::uint8_t>;

// A short form of a codec error: "NotEnoughBytes(received/expected)", "Field: reason",
// "Unsupported Name=value" or "Other: description".
template <typename Kind>
std::string what_kind(const Kind& k) {
    using namespace marlrdp_core::error;
    if (auto* v = k.template get_if<NotEnoughBytes>()) {
        return "NotEnoughBytes(" + std::to_string(v->received) + "/" + std::to_string(v->expected) + ")";
    }
    if (auto* v = k.template get_if<InvalidField>()) return std::string(v->field) + ": " + std::string(v->reason);
    if (auto* v = k.template get_if<UnsupportedValue>()) return "Unsupported " + std::string(v->name) + "=" + v->value;
    if (auto* v = k.template get_if<Other>()) return "Other: " + std::string(v->description);
    return k.to_string();
}
template <typename E>
std::string what(const E& e) {
    return what_kind(e.kind());
}

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return v;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The codec error inside a channel-level (PduError) decode/encode error.
inline std::string inner_what(const marlrdp_pdu::PduError& e) {
    const auto* s = e.source();
    if (auto* d = dynamic_cast<const marlrdp_core::DecodeError*>(s)) return what(*d);
    if (auto* c = dynamic_cast<const marlrdp_core::EncodeError*>(s)) return what(*c);
    return s ? s->to_string() : std::string("no source");
}

// The unframed bytes of every message.
inline std::vector<Bytes> unframed(const std::vector<marlrdp_svc::SvcMessage>& messages) {
    std::vector<Bytes> out;
    for (const auto& m : messages) {
        auto b = m.encode_unframed_pdu();
        out.push_back(b ? *b : Bytes{});
    }
    return out;
}

// A dynamic channel that records what happens to it. The shared log outlives the processor.
struct Log {
    std::vector<std::pair<std::uint32_t, Bytes>> received;
    std::vector<std::uint32_t> started;
    std::vector<std::uint32_t> closed;
    bool destroyed = false;
};

class Recorder final : public marlrdp_dvc::DvcClientProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "dvc_test::Recorder";
    explicit Recorder(std::shared_ptr<Log> log, std::string name = "TEST::ECHO")
        : log_(std::move(log)), name_(std::move(name)) {}
    ~Recorder() override { log_->destroyed = true; }

    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return name_; }
    marlrdp_dvc::DvcResult start(std::uint32_t id) override;
    marlrdp_dvc::DvcResult process(std::uint32_t id, std::span<const std::uint8_t> payload) override;
    void close(std::uint32_t id) override { log_->closed.push_back(id); }
    std::size_t max_message_size() const override { return max_message; }

    bool fail_start = false;
    bool fail_process = false;
    Bytes start_reply;  // sent after the Create Response when not empty
    bool echo = false;  // answer every message with itself
    std::size_t max_message = marlrdp_dvc::DEFAULT_MAX_MESSAGE_SIZE;

private:
    std::shared_ptr<Log> log_;
    std::string name_;
};

// A second type, to check that lookups by type find nothing for another type.
class Other final : public marlrdp_dvc::DvcClientProcessor {
public:
    static constexpr std::string_view DVC_TYPE_NAME = "dvc_test::Other";
    std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
    std::string_view channel_name() const override { return "TEST::OTHER"; }
    marlrdp_dvc::DvcResult start(std::uint32_t) override { return marlrdp_dvc::DvcMessages{}; }
    marlrdp_dvc::DvcResult process(std::uint32_t, std::span<const std::uint8_t>) override {
        return marlrdp_dvc::DvcMessages{};
    }
};

}  // namespace dvc_test
