// `IntoOwned`: a value that views its input offers `into_owned()` returning the owning form.
#pragma once

namespace marlrdp_core {

template <typename T>
concept IntoOwned = requires(const T& v) { v.into_owned(); };

}  // namespace marlrdp_core
