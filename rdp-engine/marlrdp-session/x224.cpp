/*
 * Turns one received slow-path frame into a list of outputs for the caller. process unwraps the
 * MCS layer and picks a handler by channel id: I/O channel data is cut into Share Control PDUs
 * that are decoded one at a time, message channel data is told apart by its security flags, and
 * the rest goes to the static channel registered under that id. Replies that need no decision from
 * the caller are encoded here and returned as OutgoingFrame, since nothing in this code sends by
 * itself. An empty list means that the frame needed no action, while an error means that it could
 * not be handled.
 */
#include "marlrdp-session/x224.h"

#include <string>

#include "marlrdp-core/cursor.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-pdu/rdp/heartbeat.h"
#include "marlrdp-pdu/rdp/io_channel.h"
#include "marlrdp-pdu/rdp/session_info.h"
#include "marlrdp-pdu/x224.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::x224 {

namespace mcs = marlrdp_pdu::mcs;
namespace h = marlrdp_pdu::rdp::headers;
namespace ad = marlrdp_pdu::rdp::autodetect;
using marlrdp_core::ReadCursor;
using Out = ProcessorOutput;

namespace {

// Share data bodies, decompressed when the header says so; the bytes are copied (the decompressor
// reuses its history for the next call).
SessionResult<Bytes> decompress_share_data(std::span<const std::uint8_t> body, std::uint8_t flags, std::uint8_t type,
                                           marlrdp_bulk::BulkCompressor* bulk) {
    // Without flags the body is plain, and a null decompressor is fine; it is needed only past
    // this point.
    if (flags == 0) return Bytes(body.begin(), body.end());
    if (!bulk)
        return std::unexpected(session_reason("slow-path", "received compressed share data without a decompressor"));
    // The header's flags and compression type were decoded apart, but the decompressor takes them
    // in one byte: flags 0x20 and type 0x01 become 0x21.
    auto out = bulk->decompress(body, static_cast<std::uint8_t>(flags | type));
    if (!out)
        return std::unexpected(session_reason("slow-path", "bulk decompression failed: " + out.error().to_string()));
    MARLRDP_DEBUG("Decompressed slow-path share data: " + std::to_string(body.size()) + " -> " +
                  std::to_string(out->size()) + " bytes");
    return Bytes(out->begin(), out->end());
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// The encoder splits a message into chunks of at most max_chunk_len. channel_id is the channel the
// data travels on, and initiator_id is the user channel of the sender, so swapping the two would
// address the wrong channel.
SessionResult<Bytes> process_svc_messages(const std::vector<marlrdp_svc::SvcMessage>& messages,
                                          std::uint16_t channel_id, std::uint16_t initiator_id,
                                          std::size_t max_chunk_len) {
    MARLRDP_TRY_MAP(
        auto frames,
        marlrdp_svc::client_encode_svc_messages_with_max_chunk_len(messages, channel_id, initiator_id, max_chunk_len),
        session_encode);
    return frames;
}

SessionResult<Bytes> Processor::process_svc_processor_messages(
    const marlrdp_svc::StaticChannelKey& processor, const std::vector<marlrdp_svc::SvcMessage>& messages) const {
    // The key finds the MCS id given to the channel. A processor with no id attached cannot send,
    // and the error is returned before anything is encoded.
    const auto id = static_channels_.get_channel_id_by_key(processor);
    if (!id) return std::unexpected(session_reason("SVC", "channel not found"));
    return process_svc_messages(messages, *id, user_channel_id_, static_channels_.maximum_chunk_size());
}

SessionResult<std::vector<ProcessorOutput>> Processor::process(std::span<const std::uint8_t> frame,
                                                               marlrdp_bulk::BulkCompressor* bulk) {
    // Nearly all session traffic is a Send Data Indication, so that is tried first. Only when it
    // fails is the frame read again from the start as a general MCS message, of which the
    // disconnect ultimatum alone is accepted.
    auto indication = mcs::decode_send_data_indication(frame);
    if (!indication) {
        ReadCursor src(frame);
        if (auto message = marlrdp_pdu::x224::X224<mcs::McsMessage>::decode(src)) {
            if (const auto* u = std::get_if<mcs::DisconnectProviderUltimatum>(&message->pdu.value)) {
                MARLRDP_DEBUG("Received Disconnect Provider Ultimatum, session will be closed: " +
                              std::string(mcs::to_string(u->reason)));
                return std::vector<Out>{{Out::SessionEnd{{DisconnectCause::McsReason{u->reason}}}}};
            }
        }
        // The error reported is that of the first attempt, also when the second decoding succeeded
        // but gave some other MCS message.
        return std::unexpected(session_decode(std::move(indication).error()));
    }
    const std::uint16_t channel = indication->channel_id;
    if (channel == io_channel_id_) return process_io_channel_data(indication->user_data, bulk);
    // The message channel is optional. Its handler dereferences the id to reply, so it must be
    // reached only through this check.
    if (message_channel_id_ && channel == *message_channel_id_) return process_message_channel(indication->user_data);

    auto* svc = static_channels_.get_by_channel_id_mut(channel);
    if (!svc)
        return std::unexpected(session_reason("X224", "unexpected channel received: ID " + std::to_string(channel)));
    // The channel does not report a dropped message in its result, so the counter is read before
    // and after the call. It changes once per dropped message, which keeps the later chunks of
    // that message from repeating the warning.
    const std::size_t dropped = svc->dropped_messages();
    auto messages = svc->process(indication->user_data, static_channels_.maximum_chunk_size());
    if (svc->dropped_messages() != dropped) {
        MARLRDP_WARN("Dropping a static channel message larger than " +
                     std::to_string(svc->processor().max_message_size()) + " bytes on channel " +
                     std::to_string(channel));
    }
    // Checked only after the warning, so a drop is logged even if the same call returned an error.
    MARLRDP_TRY_MAP(const auto replies, std::move(messages), session_pdu);
    // Replies go out on the channel the data came from, split by the same chunk size that limits
    // received chunks.
    MARLRDP_TRY_ASSIGN(auto bytes,
                       process_svc_messages(replies, channel, user_channel_id_, static_channels_.maximum_chunk_size()));
    // A frame is put in the list even when the channel had no replies.
    return std::vector<Out>{{Out::OutgoingFrame{std::move(bytes)}}};
}

SessionResult<std::vector<ProcessorOutput>> Processor::process_io_channel_data(std::span<const std::uint8_t> data,
                                                                               marlrdp_bulk::BulkCompressor* bulk) {
    // A multitransport request starts with a security header, not with a Share Control length. The
    // loop below would read its flags 0x0002 as a length of 2 and cut the PDU apart, so it is
    // passed on whole. For other data the result of this trial decoding is not used, failures
    // included.
    if (auto whole = marlrdp_pdu::rdp::io_channel::decode_io_channel(data);
        whole && whole->get_if<marlrdp_pdu::rdp::io_channel::IoChannelPdu::MultitransportRequest>()) {
        return process_io_channel(data, bulk);
    }
    // Several Share Control PDUs may follow one another in one indication.
    std::vector<Out> outputs;
    std::size_t offset = 0;
    // The loop moves forward on each pass: a PDU cut by its length has at least one byte, and the
    // fallback takes all the data and so ends the loop. Empty data gives an empty list.
    while (offset < data.size()) {
        if (data.size() - offset < 2)
            return std::unexpected(session_reason("X224", "truncated Share Control PDU length"));
        // The length is little-endian and counts from the PDU's own first byte: 12 01 means
        // 0x0112, or 274 bytes.
        const std::size_t length = data[offset] | (std::size_t{data[offset + 1]} << 8);
        std::span<const std::uint8_t> pdu;
        // A length that is 0 or runs past the data is tolerated only for the first PDU, which then
        // takes everything. With 50 bytes in all, a first length of 60 gives one PDU of 50 bytes.
        // At a later offset the boundary between PDUs is lost, so it is an error.
        if (length == 0 || length > data.size() - offset) {
            if (offset != 0) {
                return std::unexpected(
                    session_reason("X224", "invalid concatenated Share Control PDU length: " + std::to_string(length)));
            }
            pdu = data;
        } else {
            pdu = data.subspan(offset, length);
        }
        // An error in one PDU ends the call, and the outputs gathered from the PDUs before it are
        // not returned.
        MARLRDP_TRY_ASSIGN(auto out, process_io_channel(pdu, bulk));
        if (outputs.empty())
            outputs = std::move(out);  // the usual single PDU: its list as it is
        else
            for (auto& o : out) outputs.push_back(std::move(o));
        offset += pdu.size();
    }
    return outputs;
}

SessionResult<std::vector<ProcessorOutput>> Processor::process_io_channel(std::span<const std::uint8_t> bytes,
                                                                          marlrdp_bulk::BulkCompressor* bulk) {
    namespace io = marlrdp_pdu::rdp::io_channel;
    // xrdp sends Deactivate All as a bare Share Control header (no share id, no source
    // descriptor): the PDU type alone says what it is.
    if (bytes.size() >= 4 && bytes.size() < 10 && (bytes[2] & 0x0F) == 0x06) {
        // For 06 00 16 00 EA 03 the size is 6 and the low four bits of the third byte, 0x16, are
        // 6. At 10 bytes or more the same type goes through the normal decoder below.
        MARLRDP_DEBUG("Received a short Deactivate All PDU");
        return std::vector<Out>{{Out::Reactivation{}}};
    }
    MARLRDP_TRY_MAP(const auto decoded, io::decode_io_channel(bytes), session_decode);
    if (decoded.get_if<io::IoChannelPdu::DeactivateAll>()) return std::vector<Out>{{Out::Reactivation{}}};
    if (decoded.get_if<io::IoChannelPdu::MultitransportRequest>()) {
        MARLRDP_DEBUG("Ignoring Initiate Multitransport Request received outside the MCS message channel");
        return std::vector<Out>{};
    }
    const auto* data = decoded.get_if<io::IoChannelPdu::Data>();
    // Another kind of I/O channel PDU without share data is accepted and has no effect.
    if (!data) return std::vector<Out>{};

    // A compressed body is decompressed and decoded by its type before it is handled.
    h::ShareDataPdu pdu = data->pdu;
    // Declared outside the block because the graphics and pointer branches below take it over as
    // their body. It stays empty for an uncompressed PDU, which is how they tell the two cases
    // apart.
    Bytes decompressed;
    if (const auto* c = pdu.get_if<h::ShareDataPdu::Compressed>()) {
        MARLRDP_TRY_ASSIGN(decompressed,
                           decompress_share_data(c->bytes, data->compression_flags, data->compression_type, bulk));
        ReadCursor src(decompressed);
        // The compressed form keeps the type from the header, since the bytes could not be read by
        // type before. From here on a compressed PDU takes the same branches as a plain one.
        MARLRDP_TRY_MAP(auto inner, h::ShareDataPdu::decode_with_type(c->pdu_type, src), session_decode);
        pdu = std::move(inner);
    }

    using S = h::ShareDataPdu;
    if (const auto* m = pdu.get_if<S::MonitorLayout>())
        return std::vector<Out>{{Out::ServerMonitorLayout{m->pdu.monitors}}};
    if (const auto* s = pdu.get_if<S::SaveSessionInfo>()) {
        MARLRDP_DEBUG("Got Session Save Info PDU");
        namespace si = marlrdp_pdu::rdp::session_info;
        const bool extended = s->pdu.info_data.is_logon_extended();
        // The notice comes first and is given for both kinds of info. The cookie follows it only
        // when the extended info holds one.
        std::vector<Out> out{{Out::SessionInfoNotice{!extended}}};
        if (const auto* ext = std::get_if<si::LogonInfoExtended>(&s->pdu.info_data.value); ext && ext->auto_reconnect) {
            out.push_back({Out::AutoReconnectCookie{ext->auto_reconnect->logon_id, ext->auto_reconnect->random_bits}});
        }
        return out;
    }
    if (const auto* e = pdu.get_if<S::ServerSetErrorInfo>()) {
        // Servers send code 0 to say that there is no error, so it must not end the session.
        if (e->pdu.error_info.code == 0) {
            MARLRDP_DEBUG("Received None server error");
            return std::vector<Out>{};
        }
        return std::vector<Out>{{Out::SessionEnd{{DisconnectCause::Error{e->pdu.error_info}}}}};
    }
    if (pdu.get_if<S::ShutdownDenied>()) {
        MARLRDP_DEBUG("ShutdownDenied received, session will be closed");
        // The server refused an orderly shutdown, so the client disconnects by itself. The
        // ultimatum is placed before the SessionEnd so that a caller working through the list in
        // order can send it first.
        marlrdp_core::WriteBuf buf;
        const marlrdp_pdu::x224::X224<mcs::DisconnectProviderUltimatum> ultimatum{
            mcs::DisconnectProviderUltimatum{DisconnectReason::UserRequested}};
        MARLRDP_TRY_MAP_VOID(marlrdp_core::encode_buf(ultimatum, buf), session_encode);
        return std::vector<Out>{{Out::OutgoingFrame{buf.to_vec()}},
                                {Out::SessionEnd{{DisconnectCause::McsReason{DisconnectReason::UserRequested}}}}};
    }
    if (const auto* u = pdu.get_if<S::Update>()) {
        // A decompressed buffer is moved rather than copied; for a plain PDU the bytes are copied
        // out of the decoded PDU. Either way the output owns its data and outlives the frame.
        Bytes body = decompressed.empty() ? Bytes(u->bytes.begin(), u->bytes.end()) : std::move(decompressed);
        MARLRDP_DEBUG("Got slow-path graphics update (" + std::to_string(body.size()) + " bytes)");
        return std::vector<Out>{{Out::SlowPathGraphics{std::move(body)}}};
    }
    if (const auto* p = pdu.get_if<S::Pointer>()) {
        Bytes body = decompressed.empty() ? Bytes(p->bytes.begin(), p->bytes.end()) : std::move(decompressed);
        MARLRDP_DEBUG("Got slow-path pointer update (" + std::to_string(body.size()) + " bytes)");
        return std::vector<Out>{{Out::SlowPathPointer{std::move(body)}}};
    }
    if (pdu.get_if<S::SetKeyboardIndicators>()) {
        MARLRDP_DEBUG("Got Keyboard Indicators PDU");
        return std::vector<Out>{};
    }
    if (const auto* arc = pdu.get_if<S::ArcStatusPdu>()) {
        const auto& b = arc->bytes;
        // Only four zero bytes count as the status. Another size or value is reported as an error,
        // not ignored.
        if (b.size() == 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
            return std::vector<Out>{{Out::AutoReconnectStatus{}}};
        return std::unexpected(session_reason("IO channel", "invalid auto-reconnect status PDU"));
    }
    // Notices a server sends on its own (a bell, the IME state, status texts, a bitmap cache
    // problem) change nothing here.
    if (pdu.is<S::PlaySound>() || pdu.is<S::SetKeyboardImeStatus>() || pdu.is<S::StatusInfoPdu>() ||
        pdu.is<S::BitmapCacheErrorPdu>()) {
        MARLRDP_DEBUG("Ignoring " + std::string(pdu.name()));
        return std::vector<Out>{};
    }
    // What no branch above has taken is an error that names the PDU, so a type that should be
    // ignored has to be listed explicitly.
    return std::unexpected(session_reason("IO channel", "unhandled PDU: " + quoted(pdu.name())));
}

SessionResult<std::vector<ProcessorOutput>> Processor::process_message_channel(std::span<const std::uint8_t> data) {
    ReadCursor src(data);
    MARLRDP_TRY_MAP(const auto header, h::BasicSecurityHeader::decode(src), session_decode);
    // The two sequence-number bits are cleared because the checks below test for equality: 0x1010
    // becomes 0x1000 and is still seen as an auto-detect request. Another extra bit, as in 0x1008,
    // would match none of the checks.
    const std::uint16_t flags = header.flags.bits() & ~std::uint16_t{0x0030};
    if (flags == 0x0002) {
        // The decoders in these branches read the security header themselves, so each starts with
        // a new cursor at the beginning; src has already moved past the header.
        ReadCursor all(data);
        MARLRDP_TRY_MAP(auto pdu, marlrdp_pdu::rdp::multitransport::MultitransportRequestPdu::decode(all),
                        session_decode);
        MARLRDP_DEBUG("Received Initiate Multitransport Request");
        return std::vector<Out>{{Out::MultitransportRequest{std::move(pdu)}}};
    }
    if (flags == 0x1000) {
        ReadCursor all(data);
        MARLRDP_TRY_MAP(const auto req, ad::AutoDetectReqPdu::decode(all), session_decode);
        // A round-trip request is answered at once with its own sequence number, without involving
        // the caller.
        if (const auto* rtt = req.request.get_if<ad::RttRequest>()) {
            const ad::AutoDetectRspPdu rsp{h::BasicSecurityHeader{h::SecurityFlags(h::SecurityFlag::AutodetectRsp)},
                                           ad::AutoDetectResponse{ad::RttResponse{rtt->sequence_number}}};
            marlrdp_core::WriteBuf buf;
            // The optional id holds a value here, since process calls this method only after
            // comparing the channel with it.
            MARLRDP_TRY_MAP_VOID(mcs::encode_send_data_request(user_channel_id_, *message_channel_id_, rsp, buf),
                                 session_encode);
            MARLRDP_DEBUG("Responded to auto-detect RTT request");
            return std::vector<Out>{{Out::OutgoingFrame{buf.to_vec()}}};
        }
        // These results are the one auto-detect request passed to the caller; there is nothing to
        // reply to them.
        if (req.request.get_if<ad::NetworkCharacteristicsResult>()) {
            MARLRDP_DEBUG("Received network characteristics from server");
            return std::vector<Out>{{Out::AutoDetect{req.request}}};
        }
        MARLRDP_DEBUG("Auto-detect request not yet implemented");
        return std::vector<Out>{};
    }
    if (flags == 0x4000) {
        ReadCursor all(data);
        // The heartbeat is decoded though only its period is logged, so a malformed one still
        // makes the call fail.
        MARLRDP_TRY_MAP(const auto hb, marlrdp_pdu::rdp::heartbeat::HeartbeatPdu::decode(all), session_decode);
        MARLRDP_DEBUG("Received Heartbeat PDU: period " + std::to_string(hb.period));
        return std::vector<Out>{};
    }
    // Unknown flags on this channel are logged and skipped, and the session goes on, unlike an
    // unknown PDU on the I/O channel or an unknown channel id.
    MARLRDP_DEBUG("Unrecognized message-channel PDU, ignoring: flags " + std::to_string(flags));
    return std::vector<Out>{};
}

}  // namespace marlrdp_session::x224
