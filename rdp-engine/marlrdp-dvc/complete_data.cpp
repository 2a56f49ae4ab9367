#include "marlrdp-dvc/complete_data.h"

#include <limits>

namespace marlrdp_dvc::complete_data {

using marlrdp_core::CowBytes;

CompleteData::CompleteData(std::size_t max_message_size) : max_message_size_(max_message_size) {}

void CompleteData::reset() {
    data_.clear();
    total_size_ = 0;
    received_ = 0;
    skipping_ = false;
}

void CompleteData::abandon() {
    ++abandoned_;
    reset();
}

marlrdp_core::DecodeResult<std::optional<CowBytes>> CompleteData::process_data(pdu::DrdynvcDataPdu pdu) {
    if (auto* first = std::get_if<pdu::DataFirstPdu>(&pdu.value)) {
        // "Incomplete DVC message, it will be skipped"
        if (in_progress()) abandon();
        const std::size_t length = first->length;
        const std::size_t have = first->data.size();
        if (have == length) return std::optional<CowBytes>(std::move(first->data));
        if (have > length) {
            // More data than announced: the message is broken; drop it here so that the next
            // PDU is judged on its own.
            ++abandoned_;
            return std::optional<CowBytes>();
        }
        total_size_ = length;
        received_ = have;
        if (length > max_message_size_) {
            // Larger than this channel ever needs: skip it up to its announced end.
            skipping_ = true;
            ++abandoned_;
        } else {
            auto view = first->data.view();
            data_.assign(view.begin(), view.end());
        }
        return std::optional<CowBytes>();
    }

    auto& data = std::get<pdu::DataPdu>(pdu.value);
    if (!in_progress()) return std::optional<CowBytes>(std::move(data.data));

    const std::size_t add = data.data.size();
    if (received_ > std::numeric_limits<std::size_t>::max() - add) {
        return std::unexpected(marlrdp_core::invalid_field<marlrdp_core::DecodeError>(
            "DVC message", "data", "overflow occurred", std::nullopt));
    }
    const std::size_t now = received_ + add;
    if (now > total_size_) {
        // "Actual DVC message size is greater than expected total DVC message size"
        if (skipping_) {
            reset();
        } else {
            abandon();
        }
        return std::optional<CowBytes>();
    }
    received_ = now;
    if (skipping_) {
        if (now == total_size_) reset();
        return std::optional<CowBytes>();
    }
    auto view = data.data.view();
    data_.insert(data_.end(), view.begin(), view.end());
    if (now < total_size_) return std::optional<CowBytes>();
    auto message = CowBytes::owned(std::move(data_));
    reset();
    return std::optional<CowBytes>(std::move(message));
}

}  // namespace marlrdp_dvc::complete_data
