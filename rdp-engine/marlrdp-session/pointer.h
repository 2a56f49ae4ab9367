// A map from pointer cache index to decoded pointer shape, for hosts that keep shapes themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>

#include "marlrdp-graphics/pointer.h"

namespace marlrdp_session::pointer {

using SharedPointer = std::shared_ptr<const marlrdp_graphics::pointer::DecodedPointer>;

class PointerCache {
public:
    SharedPointer get(std::size_t index) const;
    // Stores the shape; gives back the one it replaces.
    SharedPointer insert(std::size_t index, SharedPointer shape);
    SharedPointer remove(std::size_t index);
    bool is_cached(std::size_t index) const { return cache_.contains(index); }

private:
    std::unordered_map<std::size_t, SharedPointer> cache_;
};

}  // namespace marlrdp_session::pointer
