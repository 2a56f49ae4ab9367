// The stepping contract shared by the connector and its sub-sequences.
//
//   while (!done) {
//       buf.clear();
//       if (const PduHint* hint = seq.next_pdu_hint()) frame = read_by_hint(*hint); else frame = {};
//       auto written = seq.step(frame, received_at, buf);     // appends what must be sent
//       if (written && written->size()) send(buf.written());
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "marlrdp-connector/connector_error.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/find_size.h"

namespace marlrdp_connector {

// The outcome of a successful step: nothing appended, or a non-zero byte count.
class Written {
public:
    static Written nothing() { return Written(0); }
    static ConnectorResult<Written> from_size(std::size_t n,
                                              std::source_location loc = std::source_location::current()) {
        if (n == 0) return std::unexpected(general("invalid written length (can't be zero)", loc));
        return Written(n);
    }
    bool is_nothing() const { return size_ == 0; }
    std::optional<std::size_t> size() const { return size_ ? std::optional<std::size_t>(size_) : std::nullopt; }
    bool operator==(const Written&) const = default;

private:
    explicit Written(std::size_t n) : size_(n) {}
    std::size_t size_ = 0;
};

using Bytes = std::span<const std::uint8_t>;

class Sequence {
public:
    virtual ~Sequence() = default;
    // The frame the next step waits for; nullptr when it needs no input.
    virtual const marlrdp_pdu::PduHint* next_pdu_hint() const = 0;
    virtual std::string_view state_name() const = 0;
    // `input` is one whole frame cut by the hint (or empty); `received_at_ms` its receive time.
    virtual ConnectorResult<Written> step(Bytes input, std::optional<std::uint64_t> received_at_ms,
                                          marlrdp_core::WriteBuf& output) = 0;

protected:
    Sequence() = default;
    Sequence(const Sequence&) = default;
    Sequence& operator=(const Sequence&) = default;
    Sequence(Sequence&&) = default;
    Sequence& operator=(Sequence&&) = default;
};

// The body of every sequence's step(): the state is taken out and replaced by consumed() (so that
// a failed step leaves the sequence consumed), `run(std::move(taken), next)` steps it and fills
// `next`, and `next` becomes the state when the step succeeded and `commit` is set (a step that
// stores its own next state passes false).
template <typename State, typename Consumed, typename Run>
ConnectorResult<Written> step_taking_state(State& state, Consumed&& consumed, Run&& run, bool commit = true) {
    State taken = std::exchange(state, consumed());
    State next = consumed();
    auto written = std::forward<Run>(run)(std::move(taken), next);
    if (written && commit) state = std::move(next);
    return written;
}

}  // namespace marlrdp_connector
