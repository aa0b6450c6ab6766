/*
 * Keeps the process's table from render ids to their wrappers, so that calls holding only an id
 * can find the render. A wrapper enters through addRender() or addRenderId(); a call then takes it
 * with acquire() and gives it back with unuse(). retire() removes the id at once but leaves the
 * delete to the last unuse(), so calls still at work keep a live object. refreshHolder() sweeps
 * out entries that have grown too old. One mutex guards the table, the use counts and the sweep
 * time, and is also held across fork().
 */
#include "tasks/RenderTaskHolder.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/corelog.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessWrapper.h"

namespace Quorvane {
namespace Core {
namespace Server {

namespace {
const char kAlphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// sizeof counts the closing zero byte, so 62 characters remain.
constexpr int kAlphanumSize = sizeof(kAlphanum) - 1;
constexpr int kIdRandomLength = 23;
// Both limits are in seconds. An entry made at 100 stays at 140, being exactly 40 old, and goes
// with the first sweep from 141 on.
constexpr time_t kRefreshInterval = 20;
constexpr time_t kMaxAge = 40;

// The default behind mClock, which only refreshHolder() reads; ids take time() directly.
time_t systemClock() { return time(nullptr); }

// The characters of the id seeded with `seed`: the sequence that srand(seed)
// and rand() give, drawn from a private state so that the process-wide one
// (which other users of rand() in the host rely on) is left alone.
void seededCharacters(unsigned int seed, char* out, int count) {
    struct random_data state;
    // initstate_r() looks at the state pointer inside the struct, so it must be null beforehand.
    memset(&state, 0, sizeof(state));
    char table[128];  // the size of the generator rand() uses
    initstate_r(seed, table, sizeof(table), &state);
    for (int i = 0; i < count; ++i) {
        int32_t value = 0;
        random_r(&state, &value);
        // random_r() gives no negative values, so the index stays within 0 to 61. A value of 100
        // gives index 38, the letter c.
        out[i] = kAlphanum[value % kAlphanumSize];
    }
}

// A child forked while another thread holds the registry lock must not
// inherit it locked.
void lockRegistry() { RenderTaskHolder::mLocker->lock(); }
// Runs after the fork in parent and child alike, as each then has its own locked copy of the
// mutex.
void unlockRegistry() { RenderTaskHolder::mLocker->unlock(); }
struct RegistryForkGuard {
    RegistryForkGuard() { pthread_atfork(lockRegistry, unlockRegistry, unlockRegistry); }
};
}  // namespace

// Allocated and never deleted, so the table and its lock still work while static objects are
// destroyed at exit.
std::map<std::string, RenderProcessWrapper*>* RenderTaskHolder::mHolder =
    new std::map<std::string, RenderProcessWrapper*>();
std::mutex* RenderTaskHolder::mLocker = new std::mutex();
std::atomic<int> RenderTaskHolder::mSeeder{0};
// The first sweep therefore comes no earlier than 20 seconds after loading.
time_t RenderTaskHolder::mLastRefresh = time(nullptr);
time_t (*RenderTaskHolder::mClock)() = systemClock;

namespace {
// Must stay below the definition of mLocker: statics in a file are set up from top to bottom, and
// the fork handlers use that pointer.
RegistryForkGuard kRegistryForkGuard;
}  // namespace

// Gives the time in seconds, a dash and 23 characters. The characters follow from the seed alone,
// so threads asking within the same second differ through the atomic counter.
std::string RenderTaskHolder::generateID() {
    char random[kIdRandomLength + 1];
    // fetch_add() returns the old value, so seeds start at 1. glibc treats seed 0 as 1, and both
    // would give the same characters.
    const int seed = mSeeder.fetch_add(1) + 1;
    seededCharacters(static_cast<unsigned int>(seed), random, kIdRandomLength);
    random[kIdRandomLength] = '\0';
    char buffer[128];
    snprintf(buffer, sizeof(buffer), "%ld-%s", static_cast<long>(time(nullptr)), random);
    return buffer;
}

// `length` includes the closing zero: 8 gives 7 characters and 1 gives an empty string. Unlike the
// ids, this draws on the process-wide rand().
void RenderTaskHolder::randomString(char* buffer, int length) {
    if (!buffer || length < 1) {
        VELogError("RenderTaskHolder randomString: invalid buffer or length %d", length);
        return;
    }
    for (int i = 0; i < length - 1; ++i) buffer[i] = kAlphanum[rand() % kAlphanumSize];
    buffer[length - 1] = '\0';
}

// emplace() leaves an existing entry untouched, so false means that the id still belongs to the
// earlier wrapper. The size is copied under the lock so that logging can happen outside it.
bool RenderTaskHolder::insert(const std::string& id, RenderProcessWrapper* wrapper) {
    bool inserted;
    size_t size;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        inserted = mHolder->emplace(id, wrapper).second;
        size = mHolder->size();
    }
    if (inserted) {
        VELogInfo("RenderTaskHolders add renderId %s, size : %d", id.c_str(),
                  static_cast<int>(size));
    }
    return inserted;
}

// A taken id is simply tried again, and the next round has a new seed.
std::string RenderTaskHolder::addRender(RenderProcessWrapper* wrapper) {
    while (true) {
        const std::string id = generateID();
        if (insert(id, wrapper)) return id;
    }
}

void RenderTaskHolder::addRenderId(std::string id, RenderProcessWrapper* wrapper) {
    if (!insert(id, wrapper)) {
        VELogWarn("RenderTaskHolders renderId %s already registered", id.c_str());
    }
}

// Only a lookup: mUses is unchanged, so the pointer does not keep the wrapper alive as one from
// acquire() does.
RenderProcessWrapper* RenderTaskHolder::checkRenderIdValid(std::string id) {
    RenderProcessWrapper* wrapper = nullptr;
    size_t size;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        auto it = mHolder->find(id);
        if (it != mHolder->end()) wrapper = it->second;
        size = mHolder->size();
    }
    if (!wrapper) {
        VELogInfo("RenderTaskHolders found invalid renderId %s, size : %d", id.c_str(),
                  static_cast<int>(size));
    }
    return wrapper;
}

// Each non-null result needs one unuse(). Checking mReleased and counting the use happen under one
// lock, so retire() cannot slip in between.
RenderProcessWrapper* RenderTaskHolder::acquire(const std::string& id) {
    RenderProcessWrapper* wrapper = nullptr;
    size_t size;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        auto it = mHolder->find(id);
        if (it != mHolder->end() && it->second && !it->second->mReleased) {
            wrapper = it->second;
            ++wrapper->mUses;
        }
        size = mHolder->size();
    }
    if (!wrapper) {
        VELogInfo("RenderTaskHolders found invalid renderId %s, size : %d", id.c_str(),
                  static_cast<int>(size));
    }
    return wrapper;
}

void RenderTaskHolder::unuse(RenderProcessWrapper* wrapper) {
    if (!wrapper) return;
    bool free = false;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        // The decrement stands left of && so that it happens on every call, whether or not the
        // wrapper is to be freed.
        free = --wrapper->mUses == 0 && wrapper->mFreeWhenUnused;
    }
    // With one call at work, retire() brings mUses to 2; the first unuse() leaves 1 and the second
    // deletes. The delete runs outside the lock, so the destructor does not hold up other lookups.
    if (free) {
        VELogInfo("RenderProcessWrapper release");
        delete wrapper;
    }
}

// Only one caller can win: the id is gone afterwards and a second call gets null. The winner also
// holds a use, so it can finish the release and must then call unuse().
RenderProcessWrapper* RenderTaskHolder::retire(const std::string& id) {
    RenderProcessWrapper* wrapper = nullptr;
    size_t size;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        auto it = mHolder->find(id);
        if (it != mHolder->end() && it->second && !it->second->mReleased) {
            wrapper = it->second;
            mHolder->erase(it);
            wrapper->mReleased = true;
            wrapper->mFreeWhenUnused = true;
            ++wrapper->mUses;
        }
        size = mHolder->size();
    }
    if (wrapper) {
        VELogInfo("RenderTaskHolders remove renderId %s, size: %d", id.c_str(),
                  static_cast<int>(size));
    } else {
        VELogInfo("RenderTaskHolders found invalid renderId %s, size : %d", id.c_str(),
                  static_cast<int>(size));
    }
    return wrapper;
}

// Drops the table entry only; the wrapper is neither marked nor freed. An unknown id changes
// nothing.
void RenderTaskHolder::removeRenderId(std::string id) {
    size_t size;
    {
        std::lock_guard<std::mutex> lock(*mLocker);
        mHolder->erase(id);
        size = mHolder->size();
    }
    VELogInfo("RenderTaskHolders remove renderId %s, size: %d", id.c_str(), static_cast<int>(size));
}

// Cheap to call often, as it returns early within 20 seconds of the last sweep. The lock is held
// throughout and is not recursive, so nothing called from the loop may enter the holder again.
void RenderTaskHolder::refreshHolder() {
    std::lock_guard<std::mutex> lock(*mLocker);
    const time_t now = mClock();
    if (now - mLastRefresh < kRefreshInterval) return;
    mLastRefresh = now;
    for (auto it = mHolder->begin(); it != mHolder->end();) {
        RenderProcessWrapper* wrapper = it->second;
        if (wrapper && now - wrapper->mCreatedTime > kMaxAge) {
            VELogInfo("RenderTaskHolder refresh delete %s, createdTime %d", it->first.c_str(),
                      static_cast<int>(wrapper->mCreatedTime));
            wrapper->mReleased = true;
            ve_render_process_release(&wrapper->mHandle);
            // erase() returns the following entry, so the iterator is advanced by hand only when
            // nothing was removed.
            it = mHolder->erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace Server
}  // namespace Core
}  // namespace Quorvane
