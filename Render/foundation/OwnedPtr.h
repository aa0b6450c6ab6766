// One heap object owned by a member: a copy of the owner either owns a copy
// of the object (kDeep) or starts without one (kFresh), for state that is
// remade on first use.
#pragma once

#include <memory>

namespace Quorvane {
namespace Core {

enum class OnCopy { kDeep, kFresh };

template <typename T, OnCopy kMode>
class OwnedPtr {
public:
    OwnedPtr() = default;
    explicit OwnedPtr(T* object) : mObject(object) {}
    OwnedPtr(const OwnedPtr& other) {
        if constexpr (kMode == OnCopy::kDeep)
            if (other.mObject) mObject = std::make_unique<T>(*other.mObject);
    }
    OwnedPtr& operator=(const OwnedPtr&) = delete;

    T* get() const { return mObject.get(); }
    T* operator->() const { return mObject.get(); }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    void reset(T* object = nullptr) { mObject.reset(object); }

private:
    std::unique_ptr<T> mObject;
};

}  // namespace Core
}  // namespace Quorvane
