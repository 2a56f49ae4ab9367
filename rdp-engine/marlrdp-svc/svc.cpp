/*
 * Splits outgoing static-channel messages into chunks, frames them for MCS, rebuilds incoming
 * messages from chunks, and keeps the set of channels with their ids. Outgoing data goes from
 * chunkify through encode_svc_messages, which wraps one chunk per X.224 frame. Incoming data goes
 * through StaticVirtualChannel::process, where dechunkify holds the state of at most one open
 * message and the processor runs when it is complete. The channel set keeps two id maps that must
 * mirror each other, so ids are changed through its attach and detach methods.
 */
#include "marlrdp-svc/svc.h"

#include "marlrdp-pdu/mcs.h"
#include "marlrdp-pdu/x224.h"

namespace marlrdp_svc {

using marlrdp_core::DecodeError;
using marlrdp_core::EncodeError;

// Names come out in table order, joined by " | ", for example "FIRST | LAST". No flags give an
// empty string, and bits without a table entry are left out.
std::string to_string(ChannelFlags flags) {
    static constexpr std::pair<std::string_view, ChannelFlag> kNames[] = {
        {"FIRST", ChannelFlag::FIRST},
        {"LAST", ChannelFlag::LAST},
        {"SHOW_PROTOCOL", ChannelFlag::SHOW_PROTOCOL},
        {"SUSPEND", ChannelFlag::SUSPEND},
        {"RESUME", ChannelFlag::RESUME},
        {"SHADOW_PERSISTENT", ChannelFlag::SHADOW_PERSISTENT},
        {"COMPRESSED", ChannelFlag::COMPRESSED},
        {"AT_FRONT", ChannelFlag::AT_FRONT},
        {"FLUSHED", ChannelFlag::FLUSHED},
    };
    std::string out;
    for (const auto& [name, flag] : kNames) {
        if (flags.contains(flag)) {
            if (!out.empty()) out += " | ";
            out += name;
        }
    }
    return out;
}

std::string SvcMessage::debug_string() const {
    return "SvcMessage { pdu: " + std::string(pdu_->name()) + ", flags: " + to_string(flags_) + " }";
}

// ---- chunking ----

marlrdp_core::EncodeResult<std::vector<marlrdp_core::WriteBuf>> ChunkProcessor::chunkify(
    const std::vector<SvcMessage>& messages, std::size_t max) {
    // Both ends of the range are accepted. The lower end also keeps max above zero, which the loop
    // below needs in order to advance.
    if (max < CHANNEL_CHUNK_LENGTH || max > MAX_CHANNEL_CHUNK_LENGTH) {
        return std::unexpected(marlrdp_core::invalid_field<EncodeError>(
            "marlrdp_svc::ChunkProcessor::chunkify", "max_chunk_len",
            "static channel chunk length is outside the permitted range", std::nullopt));
    }
    std::vector<marlrdp_core::WriteBuf> chunks;
    for (const auto& message : messages) {
        marlrdp_core::WriteBuf encoded;
        MARLRDP_TRY_VOID(marlrdp_core::encode_buf(message.pdu(), encoded));
        const auto bytes = encoded.written();
        const std::size_t total = bytes.size();
        // The chunk header stores the length in 32 bits, so a larger size has to be refused before
        // the cast further down would cut it.
        if (total > 0xFFFFFFFFu) {
            return std::unexpected(marlrdp_core::invalid_field_err_with_source<EncodeError>(
                "CHANNEL_PDU_HEADER", "length", "out of range integral type conversion", std::nullopt,
                marlrdp_core::int_conversion_error()));
        }
        std::size_t offset = 0;
        // The body runs before the test so that an empty message still yields one chunk, flagged
        // both FIRST and LAST. With max 1600, a 4000-byte message gives chunks of 1600, 1600 and
        // 800 bytes; the first has FIRST, the third LAST, and all three SHOW_PROTOCOL.
        do {
            const std::size_t end = std::min(offset + max, total);
            ChannelFlags flags = message.flags();
            if (offset == 0) flags |= ChannelFlag::FIRST;
            if (end >= total) flags |= ChannelFlag::LAST;
            // Added to every chunk of a message that needs splitting. One of exactly max bytes
            // fits in a single chunk and does not get it here.
            if (total > max) flags |= ChannelFlag::SHOW_PROTOCOL;
            marlrdp_core::WriteBuf chunk;
            // The header carries the length of the whole message, not of this chunk; dechunkify
            // compares it on every continuation chunk.
            MARLRDP_TRY_VOID(marlrdp_core::encode_buf(ChannelPduHeader{static_cast<std::uint32_t>(total), flags}, chunk));
            chunk.write_slice(bytes.subspan(offset, end - offset));
            chunks.push_back(std::move(chunk));
            offset = end;
        } while (offset < total);
    }
    return chunks;
}

// Returns to the state with no open message. The dropped_ count is left alone because it covers
// the channel's whole life.
void ChunkProcessor::clear() {
    declared_len_.reset();
    collected_.clear();
    dropping_ = false;
}

// Leaves declared_len_ set, so the remaining chunks are still matched to this message until its
// last one arrives.
void ChunkProcessor::drop() {
    ++dropped_;
    dropping_ = true;
    // Swapping with a temporary releases the buffer at once, where collected_.clear() would keep
    // its capacity.
    std::vector<std::uint8_t>().swap(collected_);
}

// An error closes any open message, so the next FIRST chunk can start anew. An empty optional is
// not an error: it means more chunks are due or the message was dropped.
marlrdp_core::DecodeResult<std::optional<std::vector<std::uint8_t>>> ChunkProcessor::dechunkify(
    std::span<const std::uint8_t> payload, std::size_t max_chunk_len) {
    constexpr std::string_view ctx = "marlrdp_svc::ChunkProcessor::dechunkify";
    marlrdp_core::ReadCursor src(payload);
    MARLRDP_TRY_ASSIGN(const ChannelPduHeader header, ChannelPduHeader::decode(src));
    const auto data = src.read_remaining();
    const bool compressed = header.flags.contains(ChannelFlag::COMPRESSED);
    const bool last = header.flags.contains(ChannelFlag::LAST);

    // The limit covers the data after the header, and is checked before any of it is stored.
    if (data.size() > max_chunk_len) {
        clear();
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "length", "channel chunk is longer than the negotiated chunk size", std::nullopt));
    }
    if (header.flags.contains(ChannelFlag::FIRST)) {
        // The first chunk of the next message also ends a message being dropped.
        if (dropping_) clear();
        // Both the unfinished message and this new first chunk are discarded. Later chunks of the
        // new message then find no open message to join.
        if (declared_len_) {
            clear();
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                ctx, "flags", "received an initial channel fragment before completing the previous sequence",
                std::nullopt));
        }
        // Must be set before drop(), since an engaged value is what marks a message as open.
        declared_len_ = header.length;
        // An uncompressed message over the bound is dropped on its declared length alone, before
        // any data is buffered.
        if (!compressed && header.length > max_message_size_) drop();
    } else if (!declared_len_ && !last) {
        // A chunk with neither FIRST nor LAST, while no message is open, is taken as a whole
        // message. It is limited by max_chunk_len but not by max_message_size_, so it can be
        // larger than the latter when that bound is small.
        if (compressed || data.size() == header.length) {
            return std::vector<std::uint8_t>(data.begin(), data.end());
        }
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "length", "unfragmented channel data does not match its declared length", std::nullopt));
    } else if (!declared_len_ || header.length != *declared_len_) {
        // Reached by a LAST chunk with no open message, or by a continuation whose total differs
        // from the first chunk's. This also ends a drop in progress.
        clear();
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "length", "received a channel fragment without a matching initial fragment", std::nullopt));
    }

    if (!dropping_) {
        // With 2000 bytes declared and 1600 collected, a chunk of 500 would make 2100 and is
        // refused here, without waiting for the last chunk.
        if (!compressed && collected_.size() + data.size() > *declared_len_) {
            clear();
            return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
                ctx, "length", "channel fragment sequence exceeds its declared length", std::nullopt));
        }
        // Compressed chunks are not held to the declared length, only to the bound.
        if (collected_.size() + data.size() > max_message_size_) {
            // This chunk is not stored either, and what was collected so far is released.
            drop();
        } else {
            collected_.insert(collected_.end(), data.begin(), data.end());
        }
    }
    if (!last) return std::nullopt;
    // The dropped message ends here without an error, so the channel can take the next one
    // normally.
    if (dropping_) {
        clear();
        return std::nullopt;
    }
    // Catches a message that ends short: 2000 declared but 1600 and 300 received gives 1900 and is
    // refused.
    if (!compressed && collected_.size() != *declared_len_) {
        clear();
        return std::unexpected(marlrdp_core::invalid_field<DecodeError>(
            ctx, "length", "terminal channel fragment does not match its declared length", std::nullopt));
    }
    declared_len_.reset();
    std::vector<std::uint8_t> message;
    // The swap hands over the bytes without a copy and leaves collected_ empty for the next
    // message.
    message.swap(collected_);
    return message;
}

// A chunk error is returned as a PDU error and the processor is not called.
SvcResult StaticVirtualChannel::process(std::span<const std::uint8_t> payload, std::size_t max_chunk_len) {
    MARLRDP_TRY_MAP(const auto message, chunks_.dechunkify(payload, max_chunk_len), marlrdp_pdu::pdu_decode_error,
                    "marlrdp_svc::StaticVirtualChannel::process::{{closure}}");
    // Tests for a missing message, not an empty one: a complete message of zero bytes still
    // reaches the processor.
    if (!message) return std::vector<SvcMessage>{};
    // The processor gets a view of a local buffer, so it must copy whatever it keeps after
    // returning.
    return processor_->process(*message);
}

ChannelDef make_channel_definition(const StaticVirtualChannel& channel) {
    return ChannelDef{channel.channel_name(), channel.channel_options()};
}

ChannelOptions make_channel_options(const StaticVirtualChannel& channel) { return channel.channel_options(); }

// ---- framing ----

marlrdp_core::EncodeResult<std::vector<std::uint8_t>> encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                          std::uint16_t channel_id,
                                                                          std::uint16_t initiator_id, bool client,
                                                                          std::size_t max_chunk_len) {
    using marlrdp_pdu::mcs::SendDataIndication;
    using marlrdp_pdu::mcs::SendDataRequest;
    using marlrdp_pdu::x224::X224;
    MARLRDP_TRY_ASSIGN(const auto chunks, ChunkProcessor::chunkify(messages, max_chunk_len));
    marlrdp_core::WriteBuf out;
    for (const auto& chunk : chunks) {
        // The frame borrows the chunk's bytes, so chunks must stay alive until encoding is done.
        const auto data = marlrdp_core::CowBytes::borrowed(chunk.written());
        // The two directions differ in the MCS PDU type alone; ids and data are laid out the same.
        if (client) {
            MARLRDP_TRY_VOID(marlrdp_core::encode_buf(X224<SendDataRequest>{{initiator_id, channel_id, data}}, out));
        } else {
            MARLRDP_TRY_VOID(marlrdp_core::encode_buf(X224<SendDataIndication>{{initiator_id, channel_id, data}}, out));
        }
    }
    return out.to_vec();
}

marlrdp_core::EncodeResult<std::vector<std::uint8_t>> client_encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                                 std::uint16_t channel_id,
                                                                                 std::uint16_t initiator_id) {
    // Uses the smallest limit chunkify accepts. A connection with a larger chunk size needs the
    // variant that takes max_chunk_len.
    return encode_svc_messages(messages, channel_id, initiator_id, true, CHANNEL_CHUNK_LENGTH);
}

marlrdp_core::EncodeResult<std::vector<std::uint8_t>> server_encode_svc_messages(const std::vector<SvcMessage>& messages,
                                                                                 std::uint16_t channel_id,
                                                                                 std::uint16_t initiator_id) {
    return encode_svc_messages(messages, channel_id, initiator_id, false, CHANNEL_CHUNK_LENGTH);
}

marlrdp_core::EncodeResult<std::vector<std::uint8_t>> client_encode_svc_messages_with_max_chunk_len(
    const std::vector<SvcMessage>& messages, std::uint16_t channel_id, std::uint16_t initiator_id,
    std::size_t max_chunk_len) {
    return encode_svc_messages(messages, channel_id, initiator_id, true, max_chunk_len);
}

// ---- the set ----

std::optional<StaticVirtualChannel> StaticChannelSet::insert_keyed(const StaticChannelKey& key,
                                                                   std::unique_ptr<SvcProcessor> processor) {
    auto it = channels_.find(key);
    if (it != channels_.end()) {
        // The old channel is moved out before its slot is overwritten. The id maps hold keys, so
        // an attached id now leads to the new channel, which starts with no partly received
        // message.
        StaticVirtualChannel old = std::move(it->second);
        it->second = StaticVirtualChannel(std::move(processor));
        return old;
    }
    // Checked after the lookup, so replacing a channel works even in a full set. The result is
    // empty here as well as after a successful addition; looking up the key tells them apart.
    if (channels_.size() >= MAX_STATIC_CHANNELS) return std::nullopt;
    channels_.emplace(key, StaticVirtualChannel(std::move(processor)));
    return std::nullopt;
}

const StaticVirtualChannel* StaticChannelSet::get_by_key(const StaticChannelKey& key) const {
    auto it = channels_.find(key);
    return it == channels_.end() ? nullptr : &it->second;
}

StaticVirtualChannel* StaticChannelSet::get_by_key_mut(const StaticChannelKey& key) {
    auto it = channels_.find(key);
    return it == channels_.end() ? nullptr : &it->second;
}

// Scans the channels and asks each processor for its name, so the cost grows with the set. The
// returned pointer lasts only while that channel stays in the set.
std::optional<std::pair<StaticChannelKey, const StaticVirtualChannel*>> StaticChannelSet::get_by_channel_name(
    const ChannelName& name) const {
    for (const auto& [key, channel] : channels_) {
        if (channel.channel_name() == name) return std::pair{key, &channel};
    }
    return std::nullopt;
}

std::optional<StaticChannelKey> StaticChannelSet::get_by_channel_name_key(const ChannelName& name) const {
    auto found = get_by_channel_name(name);
    if (!found) return std::nullopt;
    return found->first;
}

// Goes from id to key to channel, and gives null if either step finds nothing.
const StaticVirtualChannel* StaticChannelSet::get_by_channel_id(std::uint16_t id) const {
    auto key = get_key_by_channel_id(id);
    return key ? get_by_key(*key) : nullptr;
}

StaticVirtualChannel* StaticChannelSet::get_by_channel_id_mut(std::uint16_t id) {
    auto key = get_key_by_channel_id(id);
    return key ? get_by_key_mut(*key) : nullptr;
}

std::optional<StaticChannelKey> StaticChannelSet::get_key_by_channel_id(std::uint16_t id) const {
    auto it = to_key_.find(id);
    if (it == to_key_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint16_t> StaticChannelSet::get_channel_id_by_key(const StaticChannelKey& key) const {
    auto it = to_channel_id_.find(key);
    if (it == to_channel_id_.end()) return std::nullopt;
    return it->second;
}

// If two channels share a name, the first in key order decides, even when it has no id and the
// other does.
std::optional<std::uint16_t> StaticChannelSet::get_channel_id_by_channel_name(const ChannelName& name) const {
    auto key = get_by_channel_name_key(name);
    return key ? get_channel_id_by_key(*key) : std::nullopt;
}

// Keeps the mapping one to one. If A has 1004 and B has 1005, attaching 1005 to A removes 1004
// from to_key_, takes the id from B, and returns 1004. B is left with no id.
std::optional<std::uint16_t> StaticChannelSet::attach_channel_id_by_key(const StaticChannelKey& key, std::uint16_t id) {
    if (!channels_.contains(key)) return std::nullopt;
    std::optional<std::uint16_t> previous;
    if (auto it = to_channel_id_.find(key); it != to_channel_id_.end()) {
        previous = it->second;
        // The old id must go, or it would still lead to this key.
        to_key_.erase(it->second);
        it->second = id;
    } else {
        to_channel_id_.emplace(key, id);
    }
    if (auto it = to_key_.find(id); it != to_key_.end() && it->second != key) {
        // The former owner's entry is erased first, because the next line overwrites the key
        // needed to find it.
        to_channel_id_.erase(it->second);
        it->second = key;
    } else {
        to_key_[id] = key;
    }
    return previous;
}

std::optional<std::uint16_t> StaticChannelSet::detach_channel_id_by_key(const StaticChannelKey& key) {
    auto it = to_channel_id_.find(key);
    if (it == to_channel_id_.end()) return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    const std::uint16_t id = it->second;
    to_channel_id_.erase(it);
    to_key_.erase(id);
    return id;
}

std::optional<StaticVirtualChannel> StaticChannelSet::remove_by_key(const StaticChannelKey& key) {
    // Detaching first leaves no id pointing to a removed channel. A key without an id passes
    // through unchanged.
    detach_channel_id_by_key(key);
    auto it = channels_.find(key);
    if (it == channels_.end()) return std::nullopt;
    StaticVirtualChannel channel = std::move(it->second);
    channels_.erase(it);
    return channel;
}

bool StaticChannelSet::set_maximum_chunk_size(std::size_t size) {
    // The same range that chunkify accepts, so a stored size is not refused there later. A
    // rejected value leaves the previous one in force.
    if (size < CHANNEL_CHUNK_LENGTH || size > MAX_CHANNEL_CHUNK_LENGTH) return false;
    max_chunk_size_ = size;
    return true;
}

}  // namespace marlrdp_svc
