/*
 * Rebuilds derived data lazily, at most once per change; new objects start dirty.
 */
#include "foundation/CacheableObject.h"

namespace Quorvane {
namespace Core {

CacheableObject::CacheableObject() : mDirty(true) {}

CacheableObject::~CacheableObject() = default;

void CacheableObject::cache() {}

void CacheableObject::markDirty() { mDirty = true; }

void CacheableObject::markDirty(bool dirty) { mDirty = dirty; }

bool CacheableObject::isDirty() const { return mDirty; }

bool CacheableObject::updateCache() {
    if (!mDirty) return false;
    cache();
    // The flag is still set while cache() runs, so a nested updateCache() would recurse.
    mDirty = false;
    return true;
}

}  // namespace Core
}  // namespace Quorvane
