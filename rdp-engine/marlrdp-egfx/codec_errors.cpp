/*
 * Builds the text of codec failures and wraps them into channel-level errors. A CodecError owns
 * its source, so copying one clones the source beneath it as well. The three functions at the end
 * start from a general PduError with a fixed context and attach the codec failure as its source,
 * which keeps the cause reachable from the channel error.
 */
#include "marlrdp-egfx/codec_errors.h"

namespace marlrdp_egfx {

std::string DecodedFrame::debug_string() const {
    return "DecodedFrame { width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", data_len: " + std::to_string(data.size()) + " }";
}

std::string EncodeFrame::debug_string() const {
    return "EncodeFrame { width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", data_len: " + std::to_string(data.size()) + " }";
}

CodecError::CodecError(std::string_view prefix, std::string_view type, std::string context,
                       std::unique_ptr<marlrdp_error::Source> source)
    : prefix_(prefix), type_(type), context_(std::move(context)), source_(std::move(source)) {}

CodecError::CodecError(const CodecError& other)
    : marlrdp_error::Source(other),
      prefix_(other.prefix_),
      type_(other.type_),
      context_(other.context_),
      source_(other.source_ ? other.source_->clone_source() : nullptr) {}

CodecError& CodecError::operator=(const CodecError& other) {
    if (this != &other) {
        prefix_ = other.prefix_;
        type_ = other.type_;
        context_ = other.context_;
        // The clone is complete before the old source is released; a null source stays null.
        source_ = other.source_ ? other.source_->clone_source() : nullptr;
    }
    return *this;
}

// A DecoderError with context "bad slice" and no source gives "decoder error: bad slice"; a source
// adds ": " and its own text.
std::string CodecError::to_string() const {
    std::string text = std::string(prefix_) + context_;
    if (source_) text += ": " + source_->to_string();
    return text;
}

// The copy is a plain CodecError even when made from a DecoderError. Its text is unchanged because
// prefix_ and type_ carry over, but a dynamic_cast to DecoderError does not match it.
std::unique_ptr<marlrdp_error::Source> CodecError::clone_source() const { return std::make_unique<CodecError>(*this); }

std::string CodecError::debug_text() const {
    return std::string(type_) + " { context: \"" + context_ +
           "\", source: " + (source_ ? "Some(" + source_->debug_text() + ")" : std::string("None")) + " }";
}

marlrdp_pdu::PduError h264_decode_error(const DecoderError& error) {
    auto e = marlrdp_pdu::pdu_other_error("H.264 decode", "H.264 decode");
    e.with_source(error.clone_source());
    return e;
}

marlrdp_pdu::PduError planar_decode_error(const marlrdp_graphics::rdp6::BitmapDecodeError& error) {
    auto e = marlrdp_pdu::pdu_other_error("Planar decode", "Planar decode");
    // Only the text of the bitmap error is attached, so its type cannot be recovered from the
    // source.
    e.with_source(marlrdp_error::MessageSource(error.to_string()));
    return e;
}

marlrdp_pdu::PduError clearcodec_decode_error(const marlrdp_core::DecodeError& error) {
    auto e = marlrdp_pdu::pdu_other_error("ClearCodec decode", "ClearCodec decode");
    e.with_source(error);
    return e;
}

}  // namespace marlrdp_egfx
