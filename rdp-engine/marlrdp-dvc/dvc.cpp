/*
 * Turns whole dynamic-channel messages into static-channel messages, and checks ready-made ones
 * for a batch. encode_dvc_messages encodes each message into a temporary buffer and cuts that into
 * data PDUs in message order; the first error ends the call and nothing is returned of the earlier
 * pieces. DvcMessageBatch::try_new works the other way round: it encodes each item and decodes it
 * again to find out whether it is a data PDU of the right channel.
 */
#include "marlrdp-dvc/dvc.h"

#include <limits>

namespace marlrdp_dvc {

using marlrdp_core::CowBytes;
using marlrdp_core::EncodeError;
using marlrdp_svc::SvcMessage;

marlrdp_core::EncodeResult<void> OwnedBytes::encode(marlrdp_core::WriteCursor& dst) const {
    MARLRDP_ENSURE_SIZE("OwnedBytes::encode", dst, bytes.size());
    dst.write_slice(bytes);
    return {};
}

marlrdp_core::EncodeResult<std::vector<SvcMessage>> encode_dvc_messages(std::uint32_t channel_id, DvcMessages messages,
                                                                        marlrdp_svc::ChannelFlags flags) {
    std::vector<SvcMessage> out;
    for (const auto& message : messages) {
        const std::size_t total = message->size();
        MARLRDP_TRY_ASSIGN(std::vector<std::uint8_t> encoded, marlrdp_core::encode_vec(*message));
        const std::span<const std::uint8_t> bytes(encoded);
        std::size_t offset = 0;
        // A message of size 0 never enters this loop, so it produces no PDU at all.
        while (offset < total) {
            const std::size_t piece = std::min(total - offset, DATA_MAX_SIZE);
            auto data =
                CowBytes::owned(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + piece)));
            pdu::DrdynvcDataPdu data_pdu;
            // A 4000-byte message becomes a DataFirst with 1590 bytes, then Data PDUs with 1590
            // and 820. At exactly 1590 bytes a single DataFirst holds everything, while 1589 bytes
            // go out as one plain Data.
            if (offset == 0 && total >= DATA_MAX_SIZE) {
                if (total > std::numeric_limits<std::uint32_t>::max()) {
                    return std::unexpected(marlrdp_core::too_many_elements<EncodeError>(
                        "marlrdp_dvc::encode_dvc_messages::{{closure}}", "total_length", std::nullopt));
                }
                data_pdu.value =
                    pdu::DataFirstPdu::build(channel_id, static_cast<std::uint32_t>(total), std::move(data));
            } else {
                data_pdu.value = pdu::DataPdu::build(channel_id, std::move(data));
            }
            out.push_back(SvcMessage(std::move(data_pdu)).with_flags(flags));
            offset += piece;
        }
    }
    return out;
}

marlrdp_pdu::PduResult<DvcMessageBatch> DvcMessageBatch::try_new(std::uint32_t channel_id,
                                                                 std::vector<SvcMessage> messages) {
    constexpr std::string_view closure = "marlrdp_dvc::DvcMessageBatch::try_new::{{closure}}";
    constexpr std::string_view ctx = "marlrdp_dvc::DvcMessageBatch::try_new";
    for (const auto& m : messages) {
        // The encoded bytes and the PDU decoded from them last for this pass only. The batch keeps
        // the messages it was given, moved in after the last one has passed.
        MARLRDP_TRY_MAP(auto bytes, m.encode_unframed_pdu(), marlrdp_pdu::pdu_encode_error, closure);
        marlrdp_core::ReadCursor src(bytes);
        MARLRDP_TRY_MAP(auto decoded, pdu::DrdynvcClientPdu::decode(src), marlrdp_pdu::pdu_decode_error, closure);
        const auto* data = std::get_if<pdu::DrdynvcDataPdu>(&decoded.value);
        if (!data)
            return std::unexpected(marlrdp_pdu::pdu_other_error(ctx, "DVC message batch contains a non-data PDU"));
        if (data->channel_id() != channel_id) {
            return std::unexpected(
                marlrdp_pdu::pdu_other_error(ctx, "DVC message channel ID does not match its batch"));
        }
    }
    return DvcMessageBatch(channel_id, std::move(messages));
}

}  // namespace marlrdp_dvc
