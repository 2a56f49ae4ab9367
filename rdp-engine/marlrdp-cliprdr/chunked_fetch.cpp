/*
 * Drives one file download as a strict exchange: next_request hands out a request and sets
 * awaiting_response_, and on_response clears it, stores the bytes and moves the phase. Both ways
 * of starting meet in set_length, called at once for a known length or when the SIZE answer
 * arrives. After that received_ is both the byte count and the position of the next request.
 * Complete and Failed end the exchange, and next_request then returns nothing.
 */
#include "marlrdp-cliprdr/chunked_fetch.h"

#include <algorithm>
#include <limits>

namespace marlrdp_cliprdr::chunked_fetch {

using pdu::FileContentsFlag;

// A chunk size of 0 is raised to 1, since a request for no bytes could never move the fetch
// forward.
ChunkedFetch::ChunkedFetch(std::uint32_t stream_id, std::int32_t file_index, std::uint32_t chunk_size,
                           std::optional<std::uint32_t> clip_data_id, std::uint64_t max_size)
    : stream_id_(stream_id),
      file_index_(file_index),
      clip_data_id_(clip_data_id),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      max_size_(max_size) {}

// The length is stored before it is judged, so expected_size() still reports one that exceeded
// max_size_. An empty file completes here without any RANGE request.
void ChunkedFetch::set_length(std::uint64_t length) {
    expected_size_ = length;
    if (length > max_size_) {
        phase_ = FetchPhase::Failed;
    } else if (length == 0) {
        phase_ = FetchPhase::Complete;
    } else {
        phase_ = FetchPhase::Fetching;
    }
}

ChunkedFetch ChunkedFetch::create(std::uint32_t stream_id, std::int32_t file_index, std::uint64_t file_length,
                                  std::uint32_t chunk_size, std::optional<std::uint32_t> clip_data_id,
                                  std::uint64_t max_size) {
    ChunkedFetch f(stream_id, file_index, chunk_size, clip_data_id, max_size);
    f.set_length(file_length);
    return f;
}

ChunkedFetch ChunkedFetch::new_with_size_query(std::uint32_t stream_id, std::int32_t file_index,
                                               std::uint32_t chunk_size, std::optional<std::uint32_t> clip_data_id,
                                               std::uint64_t max_size) {
    return ChunkedFetch(stream_id, file_index, chunk_size, clip_data_id, max_size);
}

std::optional<pdu::FileContentsRequest> ChunkedFetch::next_request() {
    if (awaiting_response_ || phase_ == FetchPhase::Complete || phase_ == FetchPhase::Failed) return std::nullopt;
    pdu::FileContentsRequest request{stream_id_, file_index_, {}, 0, 0, clip_data_id_};
    if (phase_ == FetchPhase::QueryingSize) {
        request.flags = FileContentsFlag::SIZE;
        // The answer to a SIZE request is read as a 64-bit length, hence 8 bytes.
        request.requested_size = 8;
    } else {
        if (!expected_size_) return std::nullopt;
        const std::uint64_t left = *expected_size_ > received_ ? *expected_size_ - received_ : 0;
        // The last request shrinks to what is left: 150 bytes in chunks of 64 give requests for
        // 64, 64 and 22 bytes at positions 0, 64 and 128.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_size_, left));
        in_flight_size_ = n;
        request.flags = FileContentsFlag::RANGE;
        request.position = received_;
        request.requested_size = n;
    }
    awaiting_response_ = true;
    return request;
}

FetchProgress ChunkedFetch::on_response(const pdu::FileContentsResponse& response) {
    awaiting_response_ = false;
    if (response.is_error) return fail();
    if (phase_ == FetchPhase::Complete) return FetchProgress::Complete;
    if (phase_ == FetchPhase::Failed) return FetchProgress::Failed;
    if (phase_ == FetchPhase::QueryingSize) {
        auto length = response.data_as_size();
        if (!length) return fail();
        set_length(*length);
        // set_length has just chosen the phase, so the result only mirrors it.
        switch (phase_) {
            case FetchPhase::Fetching:
                return FetchProgress::Continue;
            case FetchPhase::Complete:
                return FetchProgress::Complete;
            default:
                return FetchProgress::Failed;
        }
    }
    const std::size_t k = response.data.size();
    // An empty answer would lead to the same request again without end, and one longer than
    // requested breaks the protocol, so both fail the fetch. A shorter one is accepted, and the
    // next request continues from where it stopped.
    if (k == 0 || (in_flight_size_ && k > *in_flight_size_)) return fail();
    if (expected_size_) {
        const std::uint64_t left = *expected_size_ > received_ ? *expected_size_ - received_ : 0;
        // Never takes more than the file still lacks, so data_ cannot grow beyond the expected
        // size.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(k, left));
        const auto bytes = response.data.view().first(take);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        received_ = received_ > std::numeric_limits<std::uint64_t>::max() - take
                        ? std::numeric_limits<std::uint64_t>::max()
                        : received_ + take;
    }
    if (expected_size_ && received_ < *expected_size_) return FetchProgress::Continue;
    phase_ = FetchPhase::Complete;
    return FetchProgress::Complete;
}

}  // namespace marlrdp_cliprdr::chunked_fetch
