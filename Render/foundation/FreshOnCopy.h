// A member value that belongs to one object: a copy of the owner starts from
// a default T instead (state that the copy gathers or remakes itself).
#pragma once

namespace Quorvane {
namespace Core {

template <typename T>
class FreshOnCopy {
public:
    FreshOnCopy() = default;
    FreshOnCopy(const FreshOnCopy&) {}
    FreshOnCopy& operator=(const FreshOnCopy&) = delete;

    T& operator*() { return mValue; }
    const T& operator*() const { return mValue; }
    T* operator->() { return &mValue; }
    const T* operator->() const { return &mValue; }

private:
    T mValue{};
};

// A flag set when made and in a copy: work that the copy does afresh.
class PendingFlag {
public:
    PendingFlag() = default;
    PendingFlag(const PendingFlag&) {}
    PendingFlag& operator=(bool pending) {
        mPending = pending;
        return *this;
    }
    operator bool() const { return mPending; }

private:
    bool mPending = true;
};

}  // namespace Core
}  // namespace Quorvane
