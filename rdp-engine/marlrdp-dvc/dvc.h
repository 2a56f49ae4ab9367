// Dynamic virtual channels (MS-RDPEDYC): the interface every dynamic channel implements, the
// unit of outgoing channel data, and the cut of whole messages into DRDYNVC data PDUs.
//
// A dynamic channel names its type with a static text and implements DvcClientProcessor:
//
//   class EchoClient final : public marlrdp_dvc::DvcClientProcessor {
//   public:
//       static constexpr std::string_view DVC_TYPE_NAME = "example::EchoClient";   // unique
//       std::string_view dvc_type_name() const override { return DVC_TYPE_NAME; }
//       std::string_view channel_name() const override { return "ECHO"; }
//       marlrdp_dvc::DvcResult start(std::uint32_t) override { return marlrdp_dvc::DvcMessages{}; }
//       marlrdp_dvc::DvcResult process(std::uint32_t, std::span<const std::uint8_t> m) override {
//           marlrdp_dvc::DvcMessages out;
//           out.push_back(marlrdp_dvc::make_dvc_message(marlrdp_dvc::OwnedBytes{{m.begin(), m.end()}}));
//           return out;
//       }
//   };
//
//   auto svc = marlrdp_dvc::encode_dvc_messages(channel_id, std::move(messages), {});  // for "drdynvc"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marlrdp-core/as_any.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-dvc/pdu.h"
#include "marlrdp-pdu/pdu_error.h"
#include "marlrdp-svc/svc.h"

namespace marlrdp_dvc {

// The most message bytes one DYNVC_DATA_FIRST or DYNVC_DATA carries.
inline constexpr std::size_t DATA_MAX_SIZE = 1590;
// The largest message a channel reassembles unless its processor names a smaller bound.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_SIZE = 8 * 1024 * 1024;

// One outgoing dynamic-channel message: exactly the Encode operations.
class DvcEncode : public marlrdp_core::DynEncode {};

template <marlrdp_core::Encode T>
class DvcEncodeBox final : public DvcEncode {
public:
    explicit DvcEncodeBox(T value) : value_(std::move(value)) {}
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const override {
        return value_.encode(dst);
    }
    std::string_view name() const override { return marlrdp_core::pdu_name(value_); }
    std::size_t size() const override { return value_.size(); }
    const T& value() const { return value_; }

private:
    T value_;
};

using DvcMessage = std::unique_ptr<DvcEncode>;
using DvcMessages = std::vector<DvcMessage>;
using DvcResult = marlrdp_pdu::PduResult<DvcMessages>;

template <marlrdp_core::Encode T>
DvcMessage make_dvc_message(T value) {
    return std::make_unique<DvcEncodeBox<std::remove_cvref_t<T>>>(std::move(value));
}

// Owned bytes as a DVC message.
struct OwnedBytes {
    std::vector<std::uint8_t> bytes;
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const;
    std::string_view name() const { return "Vec<u8>"; }
    std::size_t size() const { return bytes.size(); }
};

// The handler of one dynamic channel. Its type identity is the static text `dvc_type_name()`,
// equal to the concrete type's DVC_TYPE_NAME.
class DvcProcessor : public marlrdp_core::AsAny {
public:
    ~DvcProcessor() override = default;
    virtual std::string_view dvc_type_name() const = 0;
    // The channel's name as the server names it in its Create Request.
    virtual std::string_view channel_name() const = 0;
    // The channel was opened with this id; the messages follow the Create Response.
    virtual DvcResult start(std::uint32_t channel_id) = 0;
    // One complete reassembled message.
    virtual DvcResult process(std::uint32_t channel_id, std::span<const std::uint8_t> payload) = 0;
    virtual void close(std::uint32_t channel_id) { (void)channel_id; }
    // Reassembly abandons any message announced larger than this.
    virtual std::size_t max_message_size() const { return DEFAULT_MAX_MESSAGE_SIZE; }
};

// A DvcProcessor of the client side (movable between threads; adds no operation).
class DvcClientProcessor : public DvcProcessor {};

template <typename T>
concept DvcClientProcessorType = std::is_base_of_v<DvcClientProcessor, T> && requires {
    { T::DVC_TYPE_NAME } -> std::convertible_to<std::string_view>;
};

// Cuts each message into data PDUs of at most DATA_MAX_SIZE bytes (a DYNVC_DATA_FIRST first when
// the message is 1590 bytes or more), each wrapped as one static-channel message with `flags`.
marlrdp_core::EncodeResult<std::vector<marlrdp_svc::SvcMessage>> encode_dvc_messages(std::uint32_t channel_id,
                                                                                     DvcMessages messages,
                                                                                     marlrdp_svc::ChannelFlags flags);

// Static-channel messages that are all data PDUs of one channel.
class DvcMessageBatch {
public:
    [[nodiscard]] static marlrdp_pdu::PduResult<DvcMessageBatch> try_new(std::uint32_t channel_id,
                                                                         std::vector<marlrdp_svc::SvcMessage> messages);

    std::uint32_t channel_id() const { return channel_id_; }
    const std::vector<marlrdp_svc::SvcMessage>& messages() const { return messages_; }
    std::vector<marlrdp_svc::SvcMessage> take_messages() && { return std::move(messages_); }

private:
    DvcMessageBatch(std::uint32_t channel_id, std::vector<marlrdp_svc::SvcMessage> messages)
        : messages_(std::move(messages)), channel_id_(channel_id) {}
    std::vector<marlrdp_svc::SvcMessage> messages_;
    std::uint32_t channel_id_;
};

}  // namespace marlrdp_dvc
