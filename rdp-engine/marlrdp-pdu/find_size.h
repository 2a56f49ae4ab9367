// Frame-length detection at the start of received bytes.
//
//   auto r = marlrdp_pdu::find_size(buffered);       // DecodeResult<std::optional<PduFrameInfo>>
//   if (!r) stop;  else if (!*r) read more;  else wait for (*r)->length bytes and cut the frame.
//
// `X224Hint` (and FastPathHint, RdpHint) wrap it for frame readers waiting for one kind of
// frame: a frame of the other kind is reported as not matching, with its length, to be skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "marlrdp-core/error.h"

namespace marlrdp_pdu {

enum class PduFrameAction : std::uint8_t { FastPath = 0, X224 = 3 };

struct PduFrameInfo {
    PduFrameAction action = PduFrameAction::FastPath;
    std::size_t length = 0;  // the whole frame, header included
    bool operator==(const PduFrameInfo&) const = default;
};

// Nothing yet (nullopt), a frame, or an error. Reads at most the first four bytes.
marlrdp_core::DecodeResult<std::optional<PduFrameInfo>> find_size(std::span<const std::uint8_t> bytes);

struct HintMatch {
    bool matches = false;
    std::size_t length = 0;
    bool operator==(const HintMatch&) const = default;
};

class PduHint {
public:
    virtual ~PduHint() = default;
    virtual std::string_view debug_text() const = 0;
    virtual marlrdp_core::DecodeResult<std::optional<HintMatch>> find_size(std::span<const std::uint8_t> bytes) const = 0;

protected:
    PduHint() = default;
    PduHint(const PduHint&) = default;
    PduHint& operator=(const PduHint&) = default;
};

class X224Hint final : public PduHint {
public:
    std::string_view debug_text() const override { return "X224Hint"; }
    marlrdp_core::DecodeResult<std::optional<HintMatch>> find_size(std::span<const std::uint8_t> bytes) const override;
};

class FastPathHint final : public PduHint {
public:
    std::string_view debug_text() const override { return "FastPathHint"; }
    marlrdp_core::DecodeResult<std::optional<HintMatch>> find_size(std::span<const std::uint8_t> bytes) const override;
};

class RdpHint final : public PduHint {
public:
    std::string_view debug_text() const override { return "RdpHint"; }
    marlrdp_core::DecodeResult<std::optional<HintMatch>> find_size(std::span<const std::uint8_t> bytes) const override;
};

// The shared instances.
extern const X224Hint X224_HINT;
extern const FastPathHint FAST_PATH_HINT;
extern const RdpHint RDP_HINT;

}  // namespace marlrdp_pdu
