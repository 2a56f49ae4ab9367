// Static virtual channels: processors, messages, chunking and reassembly, and the per-connection
// channel set.
//
// A static-channel protocol implements SvcProcessor and names its type for the channel set:
//
//   class CliprdrClient final : public marlrdp_svc::SvcProcessor {
//   public:
//       static constexpr std::string_view SVC_TYPE_NAME = "marlrdp_cliprdr::CliprdrClient";  // unique
//       static constexpr int SVC_ORDER = marlrdp_svc::svc_order::CLIPRDR;                   // set order
//       ...
//   };
//   set.insert(std::make_unique<CliprdrClient>(...));
//   auto* ch = set.get_by_type_id<CliprdrClient>();
//   auto frames = client_encode_svc_messages_with_max_chunk_len(msgs, channel_id, user_id, set.maximum_chunk_size());
//
// Channels iterate in key order: SVC_ORDER first (see svc_order), then SVC_TYPE_NAME; never the
// order of registration or of the compiler's type identities.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marlrdp-core/as_any.h"
#include "marlrdp-core/encode.h"
#include "marlrdp-core/error.h"
#include "marlrdp-core/write_buf.h"
#include "marlrdp-pdu/gcc/network_data.h"
#include "marlrdp-pdu/pdu_error.h"
#include "marlrdp-pdu/rdp/vc.h"

namespace marlrdp_svc {

using ChannelFlag = marlrdp_pdu::rdp::vc::ChannelControlFlag;
using ChannelFlags = marlrdp_pdu::rdp::vc::ChannelControlFlags;
using ChannelPduHeader = marlrdp_pdu::rdp::vc::ChannelPduHeader;
using marlrdp_pdu::gcc::network_data::ChannelDef;
using marlrdp_pdu::gcc::network_data::ChannelName;
using marlrdp_pdu::gcc::network_data::ChannelOption;
using marlrdp_pdu::gcc::network_data::ChannelOptions;

inline constexpr std::size_t CHANNEL_CHUNK_LENGTH = 1600;
inline constexpr std::size_t MAX_CHANNEL_CHUNK_LENGTH = 16256;
inline constexpr std::size_t MAX_STATIC_CHANNELS = 31;
// The largest message a channel reassembles unless its processor says otherwise.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_SIZE = 8 * 1024 * 1024;

// Text form: the names of the set flags.
std::string to_string(ChannelFlags flags);

// A PDU that a static channel sends: exactly the Encode operations.
class SvcEncode : public marlrdp_core::DynEncode {};

template <marlrdp_core::Encode T>
class SvcEncodeBox final : public SvcEncode {
public:
    explicit SvcEncodeBox(T value) : value_(std::move(value)) {}
    marlrdp_core::EncodeResult<void> encode(marlrdp_core::WriteCursor& dst) const override { return value_.encode(dst); }
    std::string_view name() const override { return marlrdp_core::pdu_name(value_); }
    std::size_t size() const override { return value_.size(); }
    const T& value() const { return value_; }

private:
    T value_;
};

class SvcMessage {
public:
    explicit SvcMessage(std::unique_ptr<SvcEncode> pdu, ChannelFlags flags = {})
        : pdu_(std::move(pdu)), flags_(flags) {}
    template <marlrdp_core::Encode T>
        requires(!std::is_base_of_v<SvcEncode, std::remove_cvref_t<T>> &&
                 !std::is_same_v<std::remove_cvref_t<T>, SvcMessage>)
    explicit SvcMessage(T pdu) : pdu_(std::make_unique<SvcEncodeBox<std::remove_cvref_t<T>>>(std::move(pdu))) {}

    SvcMessage with_flags(ChannelFlags flags) && {
        flags_ |= flags;
        return std::move(*this);
    }

    const SvcEncode& pdu() const { return *pdu_; }
    ChannelFlags flags() const { return flags_; }
    // The PDU alone: no channel header, no chunking.
    marlrdp_core::EncodeResult<std::vector<std::uint8_t>> encode_unframed_pdu() const {
        return marlrdp_core::encode_vec(*pdu_);
    }
    std::string debug_string() const;

private:
    std::unique_ptr<SvcEncode> pdu_;
    ChannelFlags flags_;
};

enum class CompressionCondition : std::uint8_t { Never = 0, WhenRdpDataIsCompressed = 1, Always = 2 };

using SvcResult = marlrdp_pdu::PduResult<std::vector<SvcMessage>>;

// Explicit places of the known channel types in the set's order.
namespace svc_order {
inline constexpr int DRDYNVC = 0;
inline constexpr int CLIPRDR = 10;
inline constexpr int OTHER = 1000;  // types that name no order
}  // namespace svc_order

class SvcProcessor : public marlrdp_core::AsAny {
public:
    ~SvcProcessor() override = default;
    virtual std::string debug_text() const = 0;
    virtual ChannelName channel_name() const = 0;
    virtual CompressionCondition compression_condition() const { return CompressionCondition::WhenRdpDataIsCompressed; }
    virtual ChannelOptions channel_options() const { return ChannelOption::COMPRESS_RDP; }
    virtual SvcResult start() { return std::vector<SvcMessage>{}; }
    // One complete, reassembled message received on the channel.
    virtual SvcResult process(std::span<const std::uint8_t> payload) = 0;
    // Reassembly drops any message larger than this (up to its last chunk) instead of keeping it.
    virtual std::size_t max_message_size() const { return DEFAULT_MAX_MESSAGE_SIZE; }
};

// A concrete processor type that the channel set can key.
template <typename T>
concept SvcProcessorType = std::is_base_of_v<SvcProcessor, T> && requires {
    { T::SVC_TYPE_NAME } -> std::convertible_to<std::string_view>;
};

struct StaticChannelKey {
    enum class Kind : std::uint8_t { Type = 0, Value = 1 };
    Kind kind = Kind::Type;
    int order = svc_order::OTHER;
    std::string_view type_name;  // static text
    std::uint64_t value = 0;     // Value keys only

    template <SvcProcessorType T>
    static constexpr StaticChannelKey of() {
        int order = svc_order::OTHER;
        if constexpr (requires { T::SVC_ORDER; }) order = T::SVC_ORDER;
        return {Kind::Type, order, T::SVC_TYPE_NAME, 0};
    }
    static constexpr StaticChannelKey of_value(std::uint64_t v) { return {Kind::Value, 0, {}, v}; }

    auto operator<=>(const StaticChannelKey&) const = default;
    bool operator==(const StaticChannelKey&) const = default;
};

struct SvcProcessorMessages {
    StaticChannelKey processor;
    std::vector<SvcMessage> messages;

    template <SvcProcessorType T>
    static SvcProcessorMessages of(std::vector<SvcMessage> messages) {
        return {StaticChannelKey::of<T>(), std::move(messages)};
    }
};

class ChunkProcessor {
public:
    explicit ChunkProcessor(std::size_t max_message_size = DEFAULT_MAX_MESSAGE_SIZE)
        : max_message_size_(max_message_size) {}

    // One WriteBuf per chunk: the 8-byte header and the chunk's data.
    static marlrdp_core::EncodeResult<std::vector<marlrdp_core::WriteBuf>> chunkify(
        const std::vector<SvcMessage>& messages, std::size_t max_chunk_len);
    // A complete message once its last chunk arrived, nothing before. A chunk carrying more than
    // `max_chunk_len` bytes of data is refused. A message declared (or, compressed, collected)
    // larger than the bound is dropped: its chunks are counted and discarded up to its last chunk
    // (or the first chunk of the next message), and nothing is delivered for it.
    marlrdp_core::DecodeResult<std::optional<std::vector<std::uint8_t>>> dechunkify(
        std::span<const std::uint8_t> payload, std::size_t max_chunk_len = MAX_CHANNEL_CHUNK_LENGTH);
    bool is_collecting() const { return declared_len_.has_value(); }
    // A message larger than the bound is being dropped.
    bool is_dropping() const { return dropping_; }
    // Messages dropped so far for their size.
    std::size_t dropped() const { return dropped_; }
    std::size_t max_message_size() const { return max_message_size_; }

private:
    void clear();
    void drop();
    std::optional<std::uint32_t> declared_len_;
    std::vector<std::uint8_t> collected_;
    std::size_t max_message_size_;
    bool dropping_ = false;
    std::size_t dropped_ = 0;
};

class StaticVirtualChannel {
public:
    explicit StaticVirtualChannel(std::unique_ptr<SvcProcessor> processor)
        : chunks_(processor->max_message_size()), processor_(std::move(processor)) {}

    ChannelName channel_name() const { return processor_->channel_name(); }
    CompressionCondition compression_condition() const { return processor_->compression_condition(); }
    ChannelOptions channel_options() const { return processor_->channel_options(); }
    SvcResult start() { return processor_->start(); }
    // Reassembly, then the processor on a complete message; an incomplete one gives no messages.
    // `max_chunk_len` is the longest chunk the server may send (the connection's chunk size).
    SvcResult process(std::span<const std::uint8_t> payload, std::size_t max_chunk_len = MAX_CHANNEL_CHUNK_LENGTH);
    static marlrdp_core::EncodeResult<std::vector<marlrdp_core::WriteBuf>> chunkify(
        const std::vector<SvcMessage>& messages) {
        return ChunkProcessor::chunkify(messages, CHANNEL_CHUNK_LENGTH);
    }

    template <typename T>
    const T* channel_processor_downcast_ref() const {
        return marlrdp_core::downcast<T>(static_cast<const marlrdp_core::AsAny*>(processor_.get()));
    }
    template <typename T>
    T* channel_processor_downcast_mut() {
        return marlrdp_core::downcast<T>(static_cast<marlrdp_core::AsAny*>(processor_.get()));
    }
    const SvcProcessor& processor() const { return *processor_; }
    SvcProcessor& processor_mut() { return *processor_; }
    bool is_collecting() const { return chunks_.is_collecting(); }
    // Messages dropped so far for being larger than the processor's bound.
    std::size_t dropped_messages() const { return chunks_.dropped(); }

private:
    ChunkProcessor chunks_;
    std::unique_ptr<SvcProcessor> processor_;
};

ChannelDef make_channel_definition(const StaticVirtualChannel& channel);
ChannelOptions make_channel_options(const StaticVirtualChannel& channel);

// All chunks of all messages as X.224/MCS frames back to back (Send Data Request from a client,
// Send Data Indication from a server).
marlrdp_core::EncodeResult<std::vector<std::uint8_t>> encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                          std::uint16_t channel_id,
                                                                          std::uint16_t initiator_id, bool client,
                                                                          std::size_t max_chunk_len);
marlrdp_core::EncodeResult<std::vector<std::uint8_t>> client_encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                                 std::uint16_t channel_id,
                                                                                 std::uint16_t initiator_id);
marlrdp_core::EncodeResult<std::vector<std::uint8_t>> server_encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                                 std::uint16_t channel_id,
                                                                                 std::uint16_t initiator_id);
marlrdp_core::EncodeResult<std::vector<std::uint8_t>> client_encode_svc_messages_with_max_chunk_len(
    const std::vector<SvcMessage>& messages, std::uint16_t channel_id, std::uint16_t initiator_id,
    std::size_t max_chunk_len);

class StaticChannelSet {
public:
    using Channels = std::map<StaticChannelKey, StaticVirtualChannel>;

    StaticChannelSet() = default;

    // Keyed by the processor's type: a channel of the same type is replaced and returned; a new
    // type is added only while fewer than 31 channels are present (otherwise it is dropped).
    template <SvcProcessorType T>
    std::optional<StaticVirtualChannel> insert(std::unique_ptr<T> processor) {
        return insert_keyed(StaticChannelKey::of<T>(), std::move(processor));
    }

    template <SvcProcessorType T>
    const StaticVirtualChannel* get_by_type_id() const {
        return get_by_key(StaticChannelKey::of<T>());
    }
    template <SvcProcessorType T>
    StaticVirtualChannel* get_by_type_id_mut() {
        return get_by_key_mut(StaticChannelKey::of<T>());
    }
    const StaticVirtualChannel* get_by_key(const StaticChannelKey& key) const;
    StaticVirtualChannel* get_by_key_mut(const StaticChannelKey& key);

    // The first channel in key order whose name equals all 8 bytes.
    std::optional<std::pair<StaticChannelKey, const StaticVirtualChannel*>> get_by_channel_name(const ChannelName& name) const;
    std::optional<StaticChannelKey> get_by_channel_name_key(const ChannelName& name) const;

    const StaticVirtualChannel* get_by_channel_id(std::uint16_t id) const;
    StaticVirtualChannel* get_by_channel_id_mut(std::uint16_t id);
    std::optional<StaticChannelKey> get_key_by_channel_id(std::uint16_t id) const;
    std::optional<StaticChannelKey> get_type_id_by_channel_id(std::uint16_t id) const { return get_key_by_channel_id(id); }
    template <SvcProcessorType T>
    std::optional<std::uint16_t> get_channel_id_by_type_id() const {
        return get_channel_id_by_key(StaticChannelKey::of<T>());
    }
    std::optional<std::uint16_t> get_channel_id_by_key(const StaticChannelKey& key) const;
    std::optional<std::uint16_t> get_channel_id_by_channel_name(const ChannelName& name) const;

    // Returns the id previously attached to the key; nothing happens for an unknown key.
    template <SvcProcessorType T>
    std::optional<std::uint16_t> attach_channel_id(std::uint16_t id) {
        return attach_channel_id_by_key(StaticChannelKey::of<T>(), id);
    }
    std::optional<std::uint16_t> attach_channel_id_by_key(const StaticChannelKey& key, std::uint16_t id);
    template <SvcProcessorType T>
    std::optional<std::uint16_t> detach_channel_id() {
        return detach_channel_id_by_key(StaticChannelKey::of<T>());
    }
    std::optional<std::uint16_t> detach_channel_id_by_key(const StaticChannelKey& key);
    template <SvcProcessorType T>
    std::optional<StaticVirtualChannel> remove_by_type_id() {
        return remove_by_key(StaticChannelKey::of<T>());
    }
    std::optional<StaticVirtualChannel> remove_by_key(const StaticChannelKey& key);

    // Accepted (true) only within 1600 to 16256.
    bool set_maximum_chunk_size(std::size_t size);
    std::size_t maximum_chunk_size() const { return max_chunk_size_; }

    // In key order.
    const Channels& channels() const { return channels_; }
    Channels& channels_mut() { return channels_; }
    std::size_t size() const { return channels_.size(); }

private:
    std::optional<StaticVirtualChannel> insert_keyed(const StaticChannelKey& key, std::unique_ptr<SvcProcessor> processor);

    Channels channels_;
    std::map<StaticChannelKey, std::uint16_t> to_channel_id_;
    std::map<std::uint16_t, StaticChannelKey> to_key_;
    std::size_t max_chunk_size_ = CHANNEL_CHUNK_LENGTH;
};

}  // namespace marlrdp_svc
