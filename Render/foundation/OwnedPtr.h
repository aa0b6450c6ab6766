// One heap object owned by a member: a copy of the owner owns a copy of the
// object. (State a copy remakes itself is a FreshOnCopy<std::unique_ptr<T>>.)
#pragma once

#include <memory>

namespace Quorvane {
namespace Core {

template <typename T>
class OwnedPtr {
public:
    OwnedPtr() = default;
    explicit OwnedPtr(T* object) : mObject(object) {}
    OwnedPtr(const OwnedPtr& other) {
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
