// Base of geometric objects that keep derived data (boxes, lengths, vertex
// lists): changes set the dirty flag, and the first query afterwards runs the
// virtual cache() once through updateCache().
#pragma once

namespace Quorvane {
namespace Core {

class CacheableObject {
public:
    CacheableObject();
    virtual ~CacheableObject();

    // Recomputes the derived data. It must read its own fields directly and
    // never call anything that runs updateCache() on the same object.
    virtual void cache();

    void markDirty();
    void markDirty(bool dirty);
    bool isDirty() const;

    // Runs cache() when dirty, then clears the flag; returns the flag as it was.
    bool updateCache();

private:
    bool mDirty;
};

}  // namespace Core
}  // namespace Quorvane
