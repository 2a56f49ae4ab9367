// Downloads one file of the server's clipboard through File Contents Requests: optionally a SIZE
// request first, then RANGE requests of at most one chunk each, one at a time.
//
//   auto fetch = ChunkedFetch::new_with_size_query(stream_id, index, 64 * 1024, lock_id, max_size);
//   while (auto request = fetch.next_request()) {
//       send(*request);                          // e.g. through CliprdrClient::request_file_contents
//       ... fetch.on_response(response) ...      // Continue, Complete or Failed
//   }
//
// A pure state machine: no I/O, no clock. Routing responses by stream id and time-outs belong to
// the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marlrdp-cliprdr/pdu.h"

namespace marlrdp_cliprdr::chunked_fetch {

enum class FetchPhase : std::uint8_t { QueryingSize, Fetching, Complete, Failed };
enum class FetchProgress : std::uint8_t { Continue, Complete, Failed };

class ChunkedFetch {
public:
    // A fetch whose length is known: Failed above max_size, Complete for 0, else Fetching.
    static ChunkedFetch create(std::uint32_t stream_id, std::int32_t file_index, std::uint64_t file_length,
                               std::uint32_t chunk_size, std::optional<std::uint32_t> clip_data_id,
                               std::uint64_t max_size);
    // A fetch that asks for the length first.
    static ChunkedFetch new_with_size_query(std::uint32_t stream_id, std::int32_t file_index, std::uint32_t chunk_size,
                                            std::optional<std::uint32_t> clip_data_id, std::uint64_t max_size);

    // The next request to send; none while one is outstanding or once finished.
    [[nodiscard]] std::optional<pdu::FileContentsRequest> next_request();
    // Feeds the response to the last request.
    FetchProgress on_response(const pdu::FileContentsResponse& response);

    FetchPhase phase() const { return phase_; }
    std::optional<std::uint64_t> expected_size() const { return expected_size_; }
    std::uint64_t received() const { return received_; }
    std::span<const std::uint8_t> data() const { return data_; }
    // The collected bytes, leaving the fetch empty.
    std::vector<std::uint8_t> take_data() { return std::move(data_); }

private:
    ChunkedFetch(std::uint32_t stream_id, std::int32_t file_index, std::uint32_t chunk_size,
                 std::optional<std::uint32_t> clip_data_id, std::uint64_t max_size);
    FetchProgress fail() {
        phase_ = FetchPhase::Failed;
        return FetchProgress::Failed;
    }
    void set_length(std::uint64_t length);

    std::uint32_t stream_id_;
    std::int32_t file_index_;
    std::optional<std::uint32_t> clip_data_id_;
    std::uint32_t chunk_size_;
    std::uint64_t max_size_;
    std::optional<std::uint64_t> expected_size_;
    std::uint64_t received_ = 0;
    std::vector<std::uint8_t> data_;
    std::optional<std::uint32_t> in_flight_size_;
    bool awaiting_response_ = false;
    FetchPhase phase_ = FetchPhase::QueryingSize;
};

}  // namespace marlrdp_cliprdr::chunked_fetch
