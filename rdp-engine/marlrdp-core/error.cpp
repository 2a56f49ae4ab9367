/*
 * Turns codec error kinds into text, once for display and once as a structured debug form, and
 * finds the offset of whichever kind is held. All three work by visiting the variant with a set of
 * lambdas, so a new kind that no lambda accepts stops the build. The template members are defined
 * here and instantiated at the end for both directions, as the header's extern declarations
 * require.
 */
#include "marlrdp-core/error.h"

namespace marlrdp_core {

std::string At::to_string() const {
    // Tests presence, not value: offset 0 still prints " at offset 0".
    if (!offset) return {};
    return " at offset " + std::to_string(*offset);
}

namespace error {

namespace {

// Inherits the call operator of each lambda into one overload set, from which std::visit picks the
// branch by the type of the alternative held.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Gives "Some(1)" for offset 1 and "None" when there is no offset.
std::string debug_offset(const std::optional<std::size_t>& offset) {
    return offset ? "Some(" + std::to_string(*offset) + ")" : std::string("None");
}

std::string quoted(std::string_view s) { return marlrdp_error::detail::debug_quoted(s); }

}  // namespace

template <Direction D>
std::optional<std::size_t> CodecErrorKind<D>::offset() const {
    // Other has no offset member. Its exact overload wins over the generic lambda, which therefore
    // is not instantiated for it and still compiles.
    return std::visit(Overloaded{[](const Other&) -> std::optional<std::size_t> { return std::nullopt; },
                                 [](const auto& v) -> std::optional<std::size_t> { return v.offset; }},
                      value);
}

template <Direction D>
std::string CodecErrorKind<D>::to_string() const {
    return std::visit(
        Overloaded{
            [](const NotEnoughBytes& v) {
                // The direction is known at compile time and changes only this one word. At brings
                // its own leading space, so an absent offset leaves no gap before the colon.
                return std::string("not enough bytes provided to ") + (D == Direction::Decode ? "decode" : "encode") +
                       At{v.offset}.to_string() + ": received " + std::to_string(v.received) + " bytes, expected " +
                       std::to_string(v.expected) + " bytes";
            },
            [](const InvalidField& v) {
                return "invalid `" + std::string(v.field) + "`" + At{v.offset}.to_string() + ": " +
                       std::string(v.reason);
            },
            [](const UnexpectedMessageType& v) {
                // std::to_string promotes the 8-bit value to int, so 5 prints as "5" and not as a
                // control character.
                return "invalid message type (" + std::to_string(v.got) + ")" + At{v.offset}.to_string();
            },
            [](const UnsupportedVersion& v) {
                return "unsupported version (" + std::to_string(v.got) + ")" + At{v.offset}.to_string();
            },
            [](const UnsupportedValue& v) {
                return "unsupported " + std::string(v.name) + " (" + v.value + ")" + At{v.offset}.to_string();
            },
            [](const Other& v) { return "other (" + std::string(v.description) + ")"; },
        },
        value);
}

template <Direction D>
std::string CodecErrorKind<D>::debug_string() const {
    return std::visit(
        Overloaded{
            [](const NotEnoughBytes& v) {
                return "NotEnoughBytes { received: " + std::to_string(v.received) +
                       ", expected: " + std::to_string(v.expected) + ", offset: " + debug_offset(v.offset) + " }";
            },
            [](const InvalidField& v) {
                // Text fields go through quoted, while numbers are printed bare.
                return "InvalidField { field: " + quoted(v.field) + ", reason: " + quoted(v.reason) +
                       ", offset: " + debug_offset(v.offset) + " }";
            },
            [](const UnexpectedMessageType& v) {
                return "UnexpectedMessageType { got: " + std::to_string(v.got) +
                       ", offset: " + debug_offset(v.offset) + " }";
            },
            [](const UnsupportedVersion& v) {
                return "UnsupportedVersion { got: " + std::to_string(v.got) + ", offset: " + debug_offset(v.offset) +
                       " }";
            },
            [](const UnsupportedValue& v) {
                return "UnsupportedValue { name: " + quoted(v.name) + ", value: " + quoted(v.value) +
                       ", offset: " + debug_offset(v.offset) + " }";
            },
            [](const Other& v) { return "Other { description: " + quoted(v.description) + " }"; },
        },
        value);
}

// Users of the header rely on these two instantiations at link time, because the member bodies are
// visible only here.
template struct CodecErrorKind<Direction::Decode>;
template struct CodecErrorKind<Direction::Encode>;

}  // namespace error
}  // namespace marlrdp_core
