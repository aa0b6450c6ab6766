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

}  // namespace Core
}  // namespace Quorvane
