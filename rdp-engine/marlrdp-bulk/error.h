// Errors of the bulk decompressors and compressors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace marlrdp_bulk {

struct BulkError {
    // "unsupported compression type: 0x0N"
    struct UnsupportedCompressionType {
        std::uint32_t type = 0;
        bool operator==(const UnsupportedCompressionType&) const = default;
    };
    // "invalid compressed data: {what}" (what is a static text)
    struct InvalidCompressedData {
        std::string_view what;
        bool operator==(const InvalidCompressedData&) const = default;
    };
    // "output buffer too small: need {needed} bytes, but only {available} available"
    struct OutputBufferTooSmall {
        std::size_t needed = 0;
        std::size_t available = 0;
        bool operator==(const OutputBufferTooSmall&) const = default;
    };
    // "history buffer overflow"
    struct HistoryBufferOverflow {
        bool operator==(const HistoryBufferOverflow&) const = default;
    };
    // "unexpected end of input"
    struct UnexpectedEndOfInput {
        bool operator==(const UnexpectedEndOfInput&) const = default;
    };

    using Variant = std::variant<UnsupportedCompressionType, InvalidCompressedData, OutputBufferTooSmall,
                                 HistoryBufferOverflow, UnexpectedEndOfInput>;
    Variant value;

    static BulkError unsupported_compression_type(std::uint32_t type) { return {UnsupportedCompressionType{type}}; }
    static BulkError invalid(std::string_view what) { return {InvalidCompressedData{what}}; }
    static BulkError output_too_small(std::size_t needed, std::size_t available) {
        return {OutputBufferTooSmall{needed, available}};
    }
    static BulkError history_overflow() { return {HistoryBufferOverflow{}}; }
    static BulkError unexpected_end() { return {UnexpectedEndOfInput{}}; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    std::string to_string() const;
    bool operator==(const BulkError&) const = default;
};

}  // namespace marlrdp_bulk
