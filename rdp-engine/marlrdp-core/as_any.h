// Type-identified access to the object behind an interface (channel processors, backends).
//
//   class MyProcessor : public SvcProcessor { ... };              // SvcProcessor derives from AsAny
//   if (auto* p = marlrdp_core::downcast<MyProcessor>(base)) ...  // nullptr for another type
#pragma once

namespace marlrdp_core {

class AsAny {
public:
    virtual ~AsAny() = default;
    AsAny* as_any() { return this; }
    const AsAny* as_any() const { return this; }
    AsAny* as_any_mut() { return this; }

protected:
    AsAny() = default;
    AsAny(const AsAny&) = default;
    AsAny& operator=(const AsAny&) = default;
};

template <typename T>
T* downcast(AsAny* any) {
    return dynamic_cast<T*>(any);
}
template <typename T>
const T* downcast(const AsAny* any) {
    return dynamic_cast<const T*>(any);
}

}  // namespace marlrdp_core
