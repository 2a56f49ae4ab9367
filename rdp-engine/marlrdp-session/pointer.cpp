/*
 * Keeps shared pointer shapes by index. Looking up or removing an absent index gives null, as does
 * an insert that replaces nothing.
 */
#include "marlrdp-session/pointer.h"

#include <utility>

namespace marlrdp_session::pointer {

SharedPointer PointerCache::get(std::size_t index) const {
    auto it = cache_.find(index);
    return it == cache_.end() ? nullptr : it->second;
}

SharedPointer PointerCache::insert(std::size_t index, SharedPointer shape) {
    // The shape is passed as an lvalue, so it is still whole for the exchange below.
    auto [it, inserted] = cache_.try_emplace(index, shape);
    if (inserted) return nullptr;
    return std::exchange(it->second, std::move(shape));
}

SharedPointer PointerCache::remove(std::size_t index) {
    auto it = cache_.find(index);
    if (it == cache_.end()) return nullptr;
    SharedPointer out = std::move(it->second);
    cache_.erase(it);
    return out;
}

}  // namespace marlrdp_session::pointer
