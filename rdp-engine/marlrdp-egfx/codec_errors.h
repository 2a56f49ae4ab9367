// The frame and error types of the optional H.264 decoder and encoder interfaces (no H.264 codec
// is built in), and the client's wrapping of codec failures into channel errors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-error/error.h"
#include "marlrdp-graphics/rdp6.h"
#include "marlrdp-pdu/pdu_error.h"

namespace marlrdp_egfx {

// Owns its bytes, unlike EncodeFrame. Nothing here ties data.size() to width and height.
struct DecodedFrame {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Gives the length of data instead of its contents, which keeps the text short for large
    // frames.
    std::string debug_string() const;
};

struct EncodeFrame {
    // A view only: the caller's buffer must stay alive and unmoved for as long as the frame is
    // used.
    std::span<const std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string debug_string() const;
};

// "{prefix}{context}" and, with a source, ": {source}".
class CodecError : public marlrdp_error::Source {
public:
    // The prefix and type are kept as views, so their characters must outlive the error and its
    // copies. The derived classes pass string literals, which meet this.
    CodecError(std::string_view prefix, std::string_view type, std::string context,
               std::unique_ptr<marlrdp_error::Source> source = nullptr);
    CodecError(const CodecError& other);
    CodecError& operator=(const CodecError& other);
    std::string to_string() const override;
    // Null when there is no source. The pointer belongs to this error and dangles once the error
    // is destroyed or assigned to.
    const marlrdp_error::Source* source() const override { return source_.get(); }
    std::unique_ptr<marlrdp_error::Source> clone_source() const override;
    std::string debug_text() const override;
    const std::string& context() const { return context_; }

private:
    std::string_view prefix_;
    std::string_view type_;
    std::string context_;
    std::unique_ptr<marlrdp_error::Source> source_;
};

// Supplies only the prefix and type name; the rest of the behaviour is CodecError's.
class DecoderError final : public CodecError {
public:
    explicit DecoderError(std::string context, std::unique_ptr<marlrdp_error::Source> source = nullptr)
        : CodecError("decoder error: ", "DecoderError", std::move(context), std::move(source)) {}
};

class EncoderError final : public CodecError {
public:
    explicit EncoderError(std::string context, std::unique_ptr<marlrdp_error::Source> source = nullptr)
        : CodecError("encoder error: ", "EncoderError", std::move(context), std::move(source)) {}
};

// Clones the decoder error, so the result does not depend on the argument's lifetime.
marlrdp_pdu::PduError h264_decode_error(const DecoderError& error);
marlrdp_pdu::PduError planar_decode_error(const marlrdp_graphics::rdp6::BitmapDecodeError& error);
marlrdp_pdu::PduError clearcodec_decode_error(const marlrdp_core::DecodeError& error);

}  // namespace marlrdp_egfx
