// The process-wide registry of render ids: each id names the wrapper that
// holds one render's Java-side settings. The registry maps ids to wrappers
// without owning them.
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace Quorvane {
namespace Core {
namespace Server {

class RenderProcessWrapper;

class RenderTaskHolder {
public:
    // "%ld-%s": the time in seconds and 23 characters of the alphabet.
    static std::string generateID();
    // length - 1 random characters of the alphabet, then a NUL.
    static void randomString(char* buffer, int length);
    // Registers the wrapper under a new id, never one already registered.
    static std::string addRender(RenderProcessWrapper* wrapper);
    // Registers the wrapper under the id unless the id is taken.
    static void addRenderId(std::string id, RenderProcessWrapper* wrapper);
    // The registered wrapper, or null.
    static RenderProcessWrapper* checkRenderIdValid(std::string id);
    // The registered wrapper, kept from being freed until `unuse`; null (with
    // the lookup's log line) for an id that is not registered.
    static RenderProcessWrapper* acquire(const std::string& id);
    static void unuse(RenderProcessWrapper* wrapper);
    // Removes the id and marks its wrapper released; the wrapper is freed
    // once nobody uses it. Returns the wrapper with one use taken for the
    // caller (give it back with `unuse`), or null for an unknown id.
    static RenderProcessWrapper* retire(const std::string& id);
    // Removes the entry; the wrapper is not freed.
    static void removeRenderId(std::string id);
    // At most once in 20 seconds: releases the native record of every entry
    // older than 40 seconds, marks its wrapper released and drops the entry.
    static void refreshHolder();

    static std::map<std::string, RenderProcessWrapper*>* mHolder;
    static std::mutex* mLocker;
    static std::atomic<int> mSeeder;
    static time_t mLastRefresh;
    // The clock of refreshHolder (a test may replace it).
    static time_t (*mClock)();

private:
    // Inserts unless present; true when inserted. Logs the add line.
    static bool insert(const std::string& id, RenderProcessWrapper* wrapper);
};

}  // namespace Server
}  // namespace Core
}  // namespace Quorvane
