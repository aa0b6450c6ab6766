// Intrusive reference counting.
#pragma once

#include <atomic>

namespace Quorvane {
namespace Audio {

// The count lives in the object and starts at 0; the first pointer that takes the object raises it
// to 1.
class ReferenceCountedObject {
public:
    // Virtual so that deleting through a base-class pointer destroys the whole object.
    virtual ~ReferenceCountedObject() = default;

    void incReferenceCount() { refCount.fetch_add(1); }
    // True when this was the last reference.
    bool decReferenceCountWithoutDeleting() { return refCount.fetch_sub(1) == 1; }
    // Only a snapshot: other threads may change the count right after.
    int getReferenceCount() const { return refCount.load(); }

protected:
    ReferenceCountedObject() = default;

private:
    std::atomic<int> refCount{0};
};

// Holds one reference for as long as it points to an object, and deletes the object when it gives
// up the last one. Objects must therefore come from new.
template <typename ObjectType>
class ReferenceCountedObjectPtr {
public:
    ReferenceCountedObjectPtr() = default;
    ReferenceCountedObjectPtr(ObjectType* o) : object(o) { acquire(); }
    ReferenceCountedObjectPtr(const ReferenceCountedObjectPtr& other) : object(other.object) { acquire(); }
    ~ReferenceCountedObjectPtr() { release(); }

    ReferenceCountedObjectPtr& operator=(const ReferenceCountedObjectPtr& other) {
        if (object != other.object) {
            ObjectType* old = object;
            object = other.object;
            acquire();
            // The old object goes last, after the new one is acquired, because deleting it may
            // release the last other reference to the new one.
            if (old != nullptr && old->decReferenceCountWithoutDeleting()) delete old;
        }
        return *this;
    }

    ObjectType* get() const { return object; }
    ObjectType* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

private:
    void acquire() {
        if (object != nullptr) object->incReferenceCount();
    }
    void release() {
        if (object != nullptr && object->decReferenceCountWithoutDeleting()) delete object;
        object = nullptr;
    }

    ObjectType* object = nullptr;
};

}  // namespace Audio
}  // namespace Quorvane
