// The engine's result type: std::expected whose value cannot be dropped unnoticed.
//
//   marlrdp_error::Result<T, E>   is a std::expected<T, E> (it derives from it and has all of its
//                                 constructors), declared [[nodiscard]]: a call whose result is
//                                 ignored is a compiler warning. Discard on purpose with (void).
//
// It converts both ways with the plain std::expected<T, E>, so code written against either keeps
// compiling; the monadic operations of std::expected return the plain type.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "marlrdp-error/result.h"

namespace marlrdp_error {

template <typename T, typename E>
class [[nodiscard]] Result : public std::expected<T, E> {
public:
    using Base = std::expected<T, E>;
    using Base::Base;

    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}

    Base& as_expected() & { return *this; }
    const Base& as_expected() const& { return *this; }
    Base&& as_expected() && { return std::move(*this); }
};

}  // namespace marlrdp_error
