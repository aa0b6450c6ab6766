/*
 * Hosts one Lua state for a script and bounds its heap, running time, readable files and logged
 * errors. The constructor makes the state with its own allocator and count hook, then opens
 * libraries, module loader and classes under a protected call; if that fails the state is null and
 * the calls that run scripts do nothing. Static callbacks get back to the manager through the
 * state's extra space, and to the bounds through the allocator's user data. Bound objects are
 * boxed pointers whose metatables are linked by class name, so inherited methods are found at call
 * time. The destructor closes the state before it frees what the manager owns.
 */
#include "scripting/ScriptManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "foundation/FileManager.h"
#include "foundation/SafeFile.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "renderer/RenderLayer.h"
#include "scripting/AVSourceScript.h"
#include "scripting/AffineScript.h"
#include "scripting/AudioManagerScript.h"
#include "scripting/Box3Script.h"
#include "scripting/ColorScript.h"
#include "scripting/ConfigScript.h"
#include "scripting/DynamicSourceCompScript.h"
#include "scripting/EulerScript.h"
#include "scripting/FilterManagerScript.h"
#include "scripting/FloatScript.h"
#include "scripting/Mat4Script.h"
#include "scripting/QuaternionScript.h"
#include "scripting/RangeScript.h"
#include "scripting/RenderAVLayerScript.h"
#include "scripting/RenderCameraLayerScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/RenderContextScript.h"
#include "scripting/RenderLayerScript.h"
#include "scripting/RenderManagerScript.h"
#include "scripting/RenderPassScript.h"
#include "scripting/ScriptLibraries.h"
#include "scripting/TimeUnitScript.h"
#include "scripting/Vec2Script.h"
#include "scripting/Vec3Script.h"
#include "scripting/Vec4Script.h"

namespace Quorvane {
namespace Core {

namespace {

// A manager copies both limits when it is constructed, so a later setter call leaves the bounds of
// an existing manager as they were.
double gTimeLimitSeconds = ScriptManager::kDefaultTimeLimitSeconds;
size_t gHeapLimitBytes = ScriptManager::kDefaultHeapLimitBytes;

// Single inheritance of the scene classes: class, super class.
struct ClassLink {
    const char* name;
    const char* super;
};
// Both columns are metatable names, not the global names scripts see. A class without a row, such
// as RenderPassScript, is a root. The rows must form no cycle, because the walks up the chain end
// only where superClassOf finds no row.
const ClassLink kClassChain[] = {
    {"RenderLayerScript", "RenderPassScript"},
    {"RenderAVLayerScript", "RenderLayerScript"},
    {"RenderCameraLayerScript", "RenderLayerScript"},
    {"RenderCompScript", "RenderAVLayerScript"},
    {"DynamicSourceCompScript", "RenderCompScript"},
    {"RenderManagerScript", "RenderCompScript"},
    {"RenderContextScript", "RenderManagerScript"},
};

// className is ancestor or one of its ancestors.
bool descendsFrom(const char* className, const char* ancestor) {
    // The class itself counts as a match. For RenderCompScript and RenderLayerScript the walk goes
    // RenderCompScript, RenderAVLayerScript, RenderLayerScript and stops with true.
    for (const char* c = className; c; c = ScriptManager::superClassOf(c))
        if (std::strcmp(c, ancestor) == 0) return true;
    return false;
}

}  // namespace

// Shared by the allocator, the count hook and chargeHeap, which all reach it as the allocator's
// user data. It must outlive the state. The used count stays at or below limit, so limit - used
// cannot wrap around.
struct ScriptManager::Bounds {
    size_t used = 0;
    size_t limit = 0;
    double seconds = 0.0;
    std::chrono::steady_clock::time_point start;
    bool timedOut = false;
};

namespace {

// The state's allocator: refuses to grow past the heap cap.
void* boundedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* bounds = static_cast<ScriptManager::Bounds*>(ud);
    // For a new block Lua passes a type tag in osize, not a size, so it must not enter the count.
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        bounds->used -= old;
        return nullptr;
    }
    // Written as a difference so that no sum can overflow. With limit 100 and used 90, growing a
    // block from 8 to 24 asks for 16 more where 10 are left and is refused. Null makes Lua try a
    // full collection and then raise a memory error. A shrinking block skips the test.
    if (nsize > old && nsize - old > bounds->limit - bounds->used) return nullptr;
    void* block = std::realloc(ptr, nsize);
    // A failed realloc leaves the old block valid, so the count is changed only after success.
    if (!block) return nullptr;
    bounds->used = bounds->used - old + nsize;
    return block;
}

// Past the limit every call raises again (then after every instruction), so
// a script's own pcall cannot keep it running.
void countHook(lua_State* L, lua_Debug*) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    auto* bounds = static_cast<ScriptManager::Bounds*>(ud);
    // Once the flag is set the clock is not read again: each further hook call goes straight to
    // raising the error, until startTimeLimit clears the flag.
    if (!bounds->timedOut) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - bounds->start;
        if (elapsed.count() < bounds->seconds) return;
        bounds->timedOut = true;
    }
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
    // The position of the running function (level 0 inside a hook).
    lua_Debug record;
    if (lua_getstack(L, 0, &record) && lua_getinfo(L, "Sl", &record) && record.currentline > 0)
        lua_pushfstring(L, "%s:%d: script time limit exceeded", record.short_src, record.currentline);
    else
        lua_pushliteral(L, "script time limit exceeded");
    lua_error(L);
}

// Reached only by an error raised outside every protected call. Lua aborts the process when this
// returns, so the log line is the last trace of the cause.
int panicHandler(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    VELogError("VEScriptError: unprotected error: %s", message ? message : "(no text)");
    return 0;
}

// Libraries, module searcher and classes, run as a protected call.
int openState(lua_State* L) {
    // The libraries go first: registerLoader needs the package table, and registerLibs sets
    // globals through luaL_requiref.
    openScriptLibraries(L);
    ScriptManager::registerLoader(L, ScriptManager::luaLoader);
    ScriptManager::registerLibs(L);
    return 0;
}

}  // namespace

std::string ScriptManager::errorText(lua_State* L, int status) {
    // Gives null for an error object such as a table, hence the fixed text. The message is read
    // from the top of the stack and left there for the caller to pop.
    const char* message = lua_tostring(L, -1);
    std::string text = message ? message : "(error object is not a string)";
    // The shift turns bytes into whole MiB, rounding down: 67108864 >> 20 is 64.
    if (status == LUA_ERRMEM)
        text += " (the script heap limit of " + std::to_string(ScriptManager::heapLimit() >> 20) + " MiB)";
    return text;
}

namespace {

// The text starts with a position "<name>:<line>:" (after the finaliser's
// own prefix): a chunk name ([string "..."], or a file name without blanks
// and colons that is not all digits), a colon, digits and a colon. A time
// such as 12:30:45 is no position.
bool hasPosition(const std::string& text) {
    // Static, so the expression is compiled once and not for every reported error.
    static const std::regex position(
        R"(^(error in a __gc finaliser: )?(\[string ".*?"\]|[^\s:]*[^\s:0-9][^\s:]*):[0-9]+:)");
    // Chunk names are short (LUA_IDSIZE): the head of the text is enough.
    return std::regex_search(text.substr(0, 256), position);
}

// Restores the stack top of the host's calls of global functions.
void callGlobal(lua_State* L, const char* name, const ScriptManager::ArgumentPusher* pusher,
                int count, const ScriptManager::ResultReader* reader, int resultCount,
                bool unprotected, const char* errorPrefix) {
    const int top = lua_gettop(L);
    // In this mode a missing function is skipped without a word, and an error in the function
    // passes through to whichever protected call encloses this one.
    if (unprotected) {
        lua_getglobal(L, name);
        if (lua_isfunction(L, -1)) {
            if (pusher && *pusher && count > 0) (*pusher)(L);
            else count = 0;
            lua_call(L, count, reader ? resultCount : 0);
        } else {
            lua_pop(L, 1);
        }
    } else {
        // The handler has to lie below the function and its arguments, as lua_pcall takes its
        // stack index. A missing global is not tested for here: calling nil fails and is reported
        // like any other error.
        lua_pushcfunction(L, pcall_callback_err_fun);
        const int handler = lua_gettop(L);
        lua_getglobal(L, name);
        // The pusher must leave exactly count values, because lua_pcall takes that many as
        // arguments. It runs before lua_pcall, so an error it raises goes to the enclosing
        // protected call. Without a pusher the count drops to 0.
        if (pusher && *pusher && count > 0) (*pusher)(L);
        else count = 0;
        const int status = lua_pcall(L, count, reader ? resultCount + 1 : 1, handler);
        if (status != LUA_OK) {
            // The prefix picks the route: VEScriptError goes through reportError, so it is counted
            // and reaches the error sink, while another prefix gives only an info line.
            if (std::strcmp(errorPrefix, "VEScriptError") == 0)
                ScriptManager::reportError(L, ScriptManager::errorText(L, status).c_str());
            else
                VELogInfo("%s: %s\n", errorPrefix, lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    if (reader && *reader) (*reader)(L);
    lua_settop(L, top);
}

}  // namespace

// Message handler for lua_pcall: it runs before the stack unwinds, so the failing call chain can
// still be inspected. It replaces the error object by its text, with the name of a calling
// function added where Lua knows one.
int pcall_callback_err_fun(lua_State* L) {
    lua_Debug record;
    std::memset(&record, 0, sizeof(record));
    // Level 0 is this handler and level 1 is whatever raised. When a script calls error(), level 1
    // is error itself and level 2 the script function that called it.
    const bool hasLevel = lua_getstack(L, 2, &record) != 0;
    if (hasLevel) lua_getinfo(L, "Sln", &record);
    luaL_tolstring(L, -1, nullptr);
    lua_remove(L, -2);
    if (hasLevel && record.name) {
        // For example "a.lua:3: boom" raised inside a function called as the global step becomes
        // "a.lua:3: boom (global step)".
        lua_pushfstring(L, "%s (%s %s)", lua_tostring(L, -1), record.namewhat, record.name);
        lua_remove(L, -2);
    }
    return 1;
}

void skipBOM(const char*& text, int& length) {
    // The casts matter where char is signed: there the byte 0xEF reads as a negative number and
    // would never equal 0xEF.
    if (text && length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        text += 3;
        length -= 3;
    }
}

int luaLoadBuffer(lua_State* L, const char* buffer, int length, const char* chunkName) {
    // luaL_loadbufferx, unlike luaL_loadfilex, does not skip a byte order mark, and the Lua parser
    // would reject it. On return the stack holds the chunk, or the message when the status is not
    // LUA_OK.
    skipBOM(buffer, length);
    return luaL_loadbufferx(L, buffer, size_t(length), chunkName, nullptr);
}

void ScriptManager::setTimeLimit(double seconds) { gTimeLimitSeconds = seconds; }
double ScriptManager::timeLimit() { return gTimeLimitSeconds; }
void ScriptManager::setHeapLimit(size_t bytes) { gHeapLimitBytes = bytes; }
size_t ScriptManager::heapLimit() { return gHeapLimitBytes; }

// The bounds must be filled in before lua_newstate, which already allocates through boundedAlloc
// and would be refused under a limit of 0.
ScriptManager::ScriptManager() : mBounds(new Bounds) {
    mBounds->limit = gHeapLimitBytes;
    mBounds->seconds = gTimeLimitSeconds;
    mBounds->start = std::chrono::steady_clock::now();
    mState = lua_newstate(boundedAlloc, mBounds);
    if (!mState) {
        VELogError("VEScriptError: the Lua state could not be created");
        return;
    }
    *static_cast<ScriptManager**>(lua_getextraspace(mState)) = this;
    // From here on callbacks may rely on fromState, so the extra space is set before the first Lua
    // code or library runs.
    lua_atpanic(mState, panicHandler);
    lua_sethook(mState, countHook, LUA_MASKCOUNT, kTimeCheckInstructions);
    lua_pushcfunction(mState, openState);
    if (lua_pcall(mState, 0, 0, 0) != LUA_OK) {
        VELogError("VEScriptError: %s", lua_tostring(mState, -1));
        // A half-opened state is not kept. The null pointer is what the other methods test before
        // they touch Lua.
        lua_close(mState);
        mState = nullptr;
    }
}

ScriptManager::~ScriptManager() {
    // Closing runs the finalisers, which may still report errors and allocate. The error totals
    // are therefore read after it, and the bounds are deleted last.
    if (mState) lua_close(mState);
    if (mErrorCount > kMaxScriptErrors)
        VELogError("VEScriptError: %zu more script errors were not logged", mErrorCount - kMaxScriptErrors);
    if (mErrorCountSink) *mErrorCountSink = mErrorCount;
    // Layers before the removed objects: a layer unbinds from its source.
    std::vector<RenderLayer*> owned;
    // The list is emptied before the first delete, so a change to mOwnedLayers made while a layer
    // is being destroyed cannot disturb this loop.
    owned.swap(mOwnedLayers);
    for (RenderLayer* layer : owned)
        if (!mRemoved.holds(static_cast<RenderPass*>(layer))) delete layer;
    mRemoved.freeAll();
    for (Config* config : mConfigs) delete config;
    delete mBounds;
}

ScriptManager* ScriptManager::fromState(lua_State* L) {
    return *static_cast<ScriptManager**>(lua_getextraspace(L));
}

namespace {

bool listed(const std::vector<RenderLayer*>& list, const RenderLayer* layer) {
    return std::find(list.begin(), list.end(), layer) != list.end();
}

}  // namespace

// Two lists with different lifetimes: mMadeLayers remembers for good that a script made the layer,
// while mOwnedLayers names those the manager has to delete. The listed tests keep duplicates out,
// as a layer entered twice would be deleted twice.
void ScriptManager::madeLayer(RenderLayer* layer) {
    if (!layer) return;
    if (!listed(mMadeLayers, layer)) mMadeLayers.push_back(layer);
    if (!listed(mOwnedLayers, layer)) mOwnedLayers.push_back(layer);
}

// Whoever adopted the layer now deletes it. It stays in mMadeLayers, so layerLeftList can take it
// back later.
void ScriptManager::layerAdopted(RenderLayer* layer) {
    mOwnedLayers.erase(std::remove(mOwnedLayers.begin(), mOwnedLayers.end(), layer), mOwnedLayers.end());
}

// Ownership returns only for layers a script made. Others still belong to the host, and taking
// them here would delete them with the manager.
void ScriptManager::layerLeftList(RenderLayer* layer) {
    if (layer && listed(mMadeLayers, layer) && !listed(mOwnedLayers, layer)) mOwnedLayers.push_back(layer);
}

// Takes ownership until releaseConfig. The same pointer must not be passed twice, since the
// destructor deletes every entry.
void ScriptManager::keepConfig(Config* config) { mConfigs.push_back(config); }

// Compares addresses only and does not look into the config.
bool ScriptManager::madeConfig(const Config* config) const {
    for (const Config* made : mConfigs)
        if (made == config) return true;
    return false;
}

// True means the config was held here and now belongs to the caller, as the destructor no longer
// sees it. False leaves ownership as it was.
bool ScriptManager::releaseConfig(Config* config) {
    for (auto it = mConfigs.begin(); it != mConfigs.end(); ++it) {
        if (*it != config) continue;
        mConfigs.erase(it);
        return true;
    }
    return false;
}

void ScriptManager::startTimeLimit() {
    mBounds->start = std::chrono::steady_clock::now();
    mBounds->timedOut = false;
    // After a timeout the hook fires on every instruction, so the normal interval has to be set
    // again along with the clock and the flag.
    if (mState) lua_sethook(mState, countHook, LUA_MASKCOUNT, kTimeCheckInstructions);
}

bool ScriptManager::timedOut() const { return mBounds->timedOut; }

void ScriptManager::reportError(const char* message) {
    // Errors past the cap are still counted, and the destructor logs how many were left out.
    if (++mErrorCount > kMaxScriptErrors) return;
    std::string text = message ? message : "(no text)";
    // A message without a position gets the script's name: with the name "main", "cannot be read"
    // becomes "main: cannot be read", while "a.lua:3: boom" stays as it is.
    if (!hasPosition(text)) text = mScriptName + ": " + text;
    VELogError("VEScriptError: %s", text.c_str());
    if (mErrorSink) mErrorSink->push_back(text);
}

void ScriptManager::reportError(lua_State* L, const char* message) {
    if (ScriptManager* manager = fromState(L)) manager->reportError(message);
}

void ScriptManager::warnMisuse(lua_State* L, const std::string& text) {
    ScriptManager* manager = fromState(L);
    // The bound function (level 0) and the script line that called it.
    lua_Debug callee;
    std::string function = "?";
    if (lua_getstack(L, 0, &callee) && lua_getinfo(L, "n", &callee) && callee.name) function = callee.name;
    lua_Debug caller;
    std::string site = manager ? manager->mScriptName : std::string("script");
    if (lua_getstack(L, 1, &caller) && lua_getinfo(L, "Sl", &caller) && caller.currentline > 0)
        site = std::string(caller.short_src) + ":" + std::to_string(caller.currentline);
    if (manager) {
        // The kind of misuse: the text without the quoted value it names.
        std::string kind = text;
        const size_t open = kind.find('\'');
        const size_t close = open == std::string::npos ? open : kind.find('\'', open + 1);
        // The value is cut so that a loop passing different values warns once: "unknown key 'abc'"
        // has quotes at 12 and 16, and erasing 5 characters leaves "unknown key ". The full text
        // is still what gets logged.
        if (close != std::string::npos) kind.erase(open, close - open + 1);
        if (manager->mMisuseSeen.size() >= kMaxMisuseWarnings) return;
        // The same script line, function and kind is logged once; insert returns false for a
        // repeat.
        if (!manager->mMisuseSeen.insert(site + " " + function + " " + kind).second) return;
        // The warning that fills the set is the last one logged and says so. Later calls return at
        // the size test above, which also keeps the set from growing.
        if (manager->mMisuseSeen.size() == kMaxMisuseWarnings) {
            VELogWarn("Script misuse at %s: %s: %s; further misuse is not logged", site.c_str(),
                      function.c_str(), text.c_str());
            return;
        }
    }
    VELogWarn("Script misuse at %s: %s: %s", site.c_str(), function.c_str(), text.c_str());
}

// The folder goes to two places: package.path, which scripts can see and change, and
// mModuleFolders, which is what luaLoader searches.
void ScriptManager::addSearchPath(const char* folder) {
    if (!mState) return;
    luaAddSearchPath(mState, folder);
    mModuleFolders.emplace_back(folder ? folder : "");
}

namespace {

// The path with every symbolic link resolved; "" when it does not exist.
std::string resolved(const char* path) {
    if (!path || !*path) return "";
    // With a null buffer realpath allocates the result by malloc, so it is released by free and
    // not by delete.
    char* real = realpath(path, nullptr);
    if (!real) return "";
    std::string result(real);
    std::free(real);
    return result;
}

bool beneath(const std::string& path, const std::string& folder) {
    // The root needs its own case: it already ends in a slash, so the test below would look for a
    // second one.
    if (folder == "/") return true;
    // The slash test keeps out siblings that share a prefix: for folder "/a/b", "/a/b/x" passes
    // and "/a/bc/x" does not, as its character at index 4 is "c".
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

// The folder is resolved now, so one that does not exist yet is dropped and stays unreadable even
// if it is created later.
void ScriptManager::allowFolder(const std::string& folder) {
    const std::string real = resolved(folder.c_str());
    if (!real.empty()) mAllowedFolders.push_back(real);
}

void ScriptManager::allowFile(const std::string& file) {
    const std::string real = resolved(file.c_str());
    if (!real.empty()) mAllowedFiles.push_back(real);
}

// Returns the resolved path, or "" after a warning that names the reason. Resolving comes first,
// so a link inside an allowed folder is judged by its target. The folder flag chooses whether the
// target must be a directory or a regular file.
std::string ScriptManager::allowedPath(const char* path, const char* what, bool folder) const {
    const std::string real = resolved(path);
    bool allowed = !real.empty() &&
                   std::find(mAllowedFiles.begin(), mAllowedFiles.end(), real) != mAllowedFiles.end();
    for (const std::string& f : mAllowedFolders) allowed = allowed || real == f || beneath(real, f);
    if (!allowed) {
        VELogWarn("Script %s refused: %s (%s)", what, path ? path : "",
                  real.empty() ? "missing" : "outside the folders the script may read");
        return "";
    }
    struct stat info;
    if (stat(real.c_str(), &info) != 0 || !(folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))) {
        VELogWarn("Script %s refused (no %s): %s", what, folder ? "folder" : "regular file", path);
        return "";
    }
    return real;
}

// Returns a descriptor that the caller has to close, or -1 after a warning. The resolved path is
// opened, not the one the script gave.
int ScriptManager::openAllowedFile(const char* path, const char* what) const {
    const std::string real = allowedPath(path, what);
    if (real.empty()) return -1;
    // A FIFO swapped in meanwhile is refused without blocking the open.
    const int fd = SafeFile::openRegular(real, nullptr);
    if (fd >= 0) return fd;
    VELogWarn("Script %s refused (no regular file): %s", what, path ? path : "");
    return -1;
}

// Counts memory allocated outside Lua against the same cap as the Lua heap. On false nothing was
// charged, so the caller must neither allocate nor release. Each successful charge needs a
// releaseHeap of the same size.
bool ScriptManager::chargeHeap(lua_State* L, size_t bytes) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    auto* bounds = static_cast<Bounds*>(ud);
    if (bytes > bounds->limit - bounds->used) return false;
    bounds->used += bytes;
    return true;
}

void ScriptManager::releaseHeap(lua_State* L, size_t bytes) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    // The count is unsigned: releasing more than was charged could wrap it around to a huge value.
    static_cast<Bounds*>(ud)->used -= bytes;
}

void ScriptManager::luaAddSearchPath(lua_State* L, const char* folder) {
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "path");
    // The stack is package, old path, new path, which is why the new value is set at index -3 and
    // two entries are popped afterwards.
    lua_pushfstring(L, "%s;%s/?.lua", lua_tostring(L, -1), folder ? folder : "");
    lua_setfield(L, -3, "path");
    lua_pop(L, 2);
}

void ScriptManager::registerLoader(lua_State* L, lua_CFunction loader) {
    if (!loader) return;
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
        // Shifts from the end so that no entry is overwritten before it has moved: with three
        // searchers, 3 goes to 4 and 2 to 3, then the loader takes slot 2. The preload searcher
        // keeps slot 1. With one searcher the loop does not run.
        for (lua_Integer i = lua_Integer(lua_rawlen(L, -1)); i >= 2; --i) {
            lua_rawgeti(L, -1, i);
            lua_rawseti(L, -2, i + 1);
        }
        lua_pushcfunction(L, loader);
        lua_rawseti(L, -2, 2);
        lua_setfield(L, -2, "searchers");
        lua_pop(L, 1);
    } else {
        lua_pop(L, 2);
    }
}

namespace {

// The module name as a relative path without extension: cut at the last
// ".luac", else without a final ".lua"; dots become slashes.
std::string moduleFileStem(const std::string& name) {
    std::string stem = name;
    const size_t luac = stem.rfind(".luac");
    if (luac != std::string::npos)
        stem.erase(luac);
    else if (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".lua") == 0)
        stem.erase(stem.size() - 4);
    // "ui.button.lua" loses its ending and becomes "ui/button". Every dot turns into a slash, so
    // no ".." part can remain in the stem.
    for (char& c : stem)
        if (c == '.') c = '/';
    return stem;
}

// First existing candidate along the ";"-separated path, "" when none.
std::string findModuleFile(const std::string& stem, const std::string& path) {
    size_t begin = 0;
    while (begin < path.size()) {
        size_t end = path.find(';', begin);
        if (end == std::string::npos) end = path.size();
        std::string entry = path.substr(begin, end - begin);
        begin = end + 1;
        if (entry.compare(0, 2, "./") == 0) entry.erase(0, 2);
        const size_t mark = entry.find("?.lua");
        // For the entry "scripts/?.lua" and the stem "ui/button" this tries
        // "scripts/ui/button.luac" and then "scripts/ui/button.lua". An entry without the mark is
        // used whole as the prefix.
        const std::string prefix = mark == std::string::npos ? entry : entry.substr(0, mark);
        for (const char* ext : {".luac", ".lua"}) {
            const std::string candidate = prefix + stem + ext;
            if (FileManager::exist(candidate)) return candidate;
        }
    }
    return "";
}

enum ModuleSearch { kModuleMissing, kModuleFound, kModuleBroken };

// Loads the first candidate file (pushing its chunk, or nothing when it
// cannot be read; kModuleBroken with a message when it does not compile);
// kModuleMissing without candidate. A candidate that leads out of the
// allowed folders (a symbolic link) is not read.
ModuleSearch loadModule(lua_State* L, const char* name, const std::string& path) {
    const std::string stem = moduleFileStem(name);
    const std::string file = findModuleFile(stem, path);
    if (file.empty()) return kModuleMissing;
    const ScriptManager* manager = ScriptManager::fromState(L);
    if (manager->allowedPath(file.c_str(), "module path").empty()) return kModuleFound;
    const int top = lua_gettop(L);
    // luaLoadFile returns false both for a file it cannot read and for one that does not compile;
    // only the second leaves a message, so the stack height tells them apart.
    if (!ScriptManager::luaLoadFile(L, file, stem.c_str()) && lua_gettop(L) > top) {
        // A module that does not compile is said so, not "not found".
        lua_pushfstring(L, "module '%s' does not compile (%s): %s", name, file.c_str(), lua_tostring(L, -1));
        lua_remove(L, -2);
        return kModuleBroken;
    }
    return kModuleFound;
}

}  // namespace

// Searcher for require, called with the module name. It returns the chunk when one was loaded,
// nothing when no file matches, and raises when the file does not compile.
int ScriptManager::luaLoader(lua_State* L) {
    const char* name = luaL_checklstring(L, 1, nullptr);
    const int top = lua_gettop(L);
    ModuleSearch search;
    {
        // The host's own list: what a script writes into package.path is not used.
        std::string path;
        for (const std::string& folder : fromState(L)->mModuleFolders) path += folder + "/?.lua;";
        search = loadModule(L, name, path);
    }
    // lua_error does not return and may skip C++ destructors, so it is called only after the block
    // above has destroyed the path string.
    if (search == kModuleBroken) return lua_error(L);
    if (search == kModuleMissing) return 0;
    // The file was refused or unreadable. Since nil is neither a loader nor a message, require
    // goes on to its next searcher.
    if (lua_gettop(L) == top) lua_pushnil(L);
    return 1;
}

bool ScriptManager::luaLoadFile(lua_State* L, const std::string& path, const char* chunkName) {
    FileCodec codec(FileCodec::getFileCodecVersion(path));
    if (!codec.decodePack(path)) return false;
    // luaLoadBuffer takes an int length, so a larger file must be refused before the cast.
    if (codec.mSize > size_t(0x7fffffff)) return false;
    return luaLoadBuffer(L, codec.mData.data(), int(codec.mSize), chunkName) == LUA_OK;
}

bool ScriptManager::loadFile(const std::string& path, const char* chunkName) {
    if (!mState) return false;
    if (chunkName) return luaLoadFile(mState, path, chunkName);
    const std::string name = FileManager::getFileName(path, true);
    return luaLoadFile(mState, path, name.c_str());
}

bool ScriptManager::executeFile(const std::string& path) {
    if (!mState) return false;
    const int top = lua_gettop(mState);
    if (!loadFile(path, nullptr)) {
        // A message on the stack means the text did not compile; none means the file could not be
        // read. runProtected uses the same difference to choose its report.
        mLastStatus = lua_gettop(mState) > top ? LUA_ERRSYNTAX : LUA_ERRFILE;
        return false;
    }
    // What the script returns, or its error object, stays on the stack for the caller to read and
    // clear.
    mLastStatus = lua_pcall(mState, 0, LUA_MULTRET, 0);
    return mLastStatus == LUA_OK;
}

bool ScriptManager::testFunctionExists(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool isFunction = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return isFunction;
}

bool ScriptManager::testFunctionExists(const char* name) {
    return mState && testFunctionExists(mState, name);
}

void ScriptManager::runGlobalLuaFunction(lua_State* L, const char* name, bool unprotected) {
    // The "Error" prefix keeps failures of these calls out of the error count and the sink.
    callGlobal(L, name, nullptr, 0, nullptr, 0, unprotected, "Error");
}

void ScriptManager::runGlobalLuaFunction(const char* name, bool unprotected) {
    if (mState) runGlobalLuaFunction(mState, name, unprotected);
}

void ScriptManager::runGlobalLuaFunctionWithArguments(lua_State* L, const char* name,
                                                      const ArgumentPusher& pusher, int count,
                                                      bool unprotected) {
    callGlobal(L, name, &pusher, count, nullptr, 0, unprotected, "VEScriptError");
}

void ScriptManager::runGlobalLuaFunctionWithArguments(const char* name, const ArgumentPusher& pusher,
                                                      int count, bool unprotected) {
    if (mState) runGlobalLuaFunctionWithArguments(mState, name, pusher, count, unprotected);
}

void ScriptManager::runGlobalLuaFunctionWithArgumentsGetResult(lua_State* L, const char* name,
                                                               const ArgumentPusher& pusher,
                                                               int count, const ResultReader& reader,
                                                               int resultCount, bool unprotected) {
    callGlobal(L, name, &pusher, count, &reader, resultCount, unprotected, "VEScriptError");
}

void ScriptManager::runGlobalLuaFunctionWithArgumentsGetResult(const char* name,
                                                               const ArgumentPusher& pusher,
                                                               int count, const ResultReader& reader,
                                                               int resultCount, bool unprotected) {
    if (mState)
        runGlobalLuaFunctionWithArgumentsGetResult(mState, name, pusher, count, reader, resultCount,
                                                   unprotected);
}

// A subclass may be opened before its super class, as RenderContextScript is before
// RenderManagerScript: the link is a name that findMethod resolves at call time.
void ScriptManager::registerLibs(lua_State* L) {
    RenderPassScript::registerFunctions(L);
    RenderLayerScript::registerFunctions(L);
    RenderAVLayerScript::registerFunctions(L);
    AVSourceScript::registerFunctions(L);
    RenderCameraLayerScript::registerFunctions(L);
    RenderCompScript::registerFunctions(L);
    RenderContextScript::registerFunctions(L);
    DynamicSourceCompScript::registerFunctions(L);
    TimeUnitScript::registerFunctions(L);
    TimeRangeScript::registerFunctions(L);
    FilterManagerScript::registerFunctions(L);
    ConfigScript::registerFunctions(L);
    AffineScript::registerFunctions(L);
    ColorScript::registerFunctions(L);
    EulerScript::registerFunctions(L);
    FloatScript::registerFunctions(L);
    Mat4Script::registerFunctions(L);
    QuaternionScript::registerFunctions(L);
    RangeScript::registerFunctions(L);
    Box3Script::registerFunctions(L);
    Vec2Script::registerFunctions(L);
    Vec3Script::registerFunctions(L);
    Vec4Script::registerFunctions(L);
    AudioManagerScript::registerFunctions(L);
    RenderManagerScript::registerFunctions(L);
}

const char* ScriptManager::superClassOf(const char* className) {
    for (const ClassLink& link : kClassChain)
        if (std::strcmp(link.name, className) == 0) return link.super;
    return nullptr;
}

// Returns the box, not the object in it, or null when the value is no full userdata of this class
// or a subclass. It raises no error and restores the stack, so callers can test any argument.
void** ScriptManager::checkudata(lua_State* L, int index, const char* className) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    void* block = lua_touserdata(L, index);
    const int top = lua_gettop(L);
    if (!lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, className);
    bool ok = !lua_isnil(L, -1) && lua_rawequal(L, -1, -2);
    lua_pop(L, 1);
    // The pop above leaves the object's own metatable on top, where checkSuperClass expects it.
    if (!ok) ok = checkSuperClass(L, className);
    lua_settop(L, top);
    return ok ? static_cast<void**>(block) : nullptr;
}

// Despite the name it looks downwards: it compares the metatable on top with those of the classes
// that descend from className. Asked for RenderLayerScript, it accepts a RenderCompScript object.
bool ScriptManager::checkSuperClass(lua_State* L, const char* className) {
    for (const ClassLink& link : kClassChain) {
        if (std::strcmp(link.name, className) == 0 || !descendsFrom(link.name, className)) continue;
        luaL_getmetatable(L, link.name);
        const bool same = !lua_isnil(L, -1) && lua_rawequal(L, -1, -2);
        lua_pop(L, 1);
        if (same) return true;
    }
    return false;
}

// Called as __index of a class table's metatable when the class lacks the key. It looks in the
// super class table, whose own __index repeats the step, so a width call on a render context
// climbs to RenderPassScript if no class between defines it.
int ScriptManager::findMethod(lua_State* L) {
    const int keyType = lua_type(L, 2);
    if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) return 0;
    if (!lua_istable(L, 1)) return 0;
    // The class of the metatable, checked against the registry.
    lua_pushstring(L, "__name");
    lua_rawget(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) return 0;
    const char* className = lua_tostring(L, -1);
    luaL_getmetatable(L, className);
    // A script can put a "__name" into a table of its own; only the registered metatable of that
    // name is followed further.
    const bool registered = lua_rawequal(L, -1, 1);
    lua_pop(L, 1);
    const char* super = registered ? superClassOf(className) : nullptr;
    if (!super) return 0;
    luaL_getmetatable(L, super);
    if (!lua_istable(L, -1)) return 0;
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    lua_CFunction function = lua_tocfunction(L, -1);
    // Only C functions are inherited. Other values found in a super class read as nil.
    if (!function) return 0;
    lua_pushcfunction(L, function);
    return 1;
}

int ScriptManager::openClass(lua_State* L, const char* className, const luaL_Reg* methods,
                             const luaL_Reg* staticMethods) {
    // Leaves the class table on the stack. It serves both as metatable of the boxed objects and,
    // through its own __index, as their method table; only a key missing there reaches findMethod.
    luaL_newmetatable(L, className);
    if (const char* super = superClassOf(className)) {
        lua_newtable(L);
        lua_pushstring(L, super);
        lua_rawseti(L, -2, 1);
        lua_setfield(L, -2, "super");
        lua_newtable(L);
        lua_pushcfunction(L, findMethod);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    if (methods) luaL_setfuncs(L, methods, 0);
    luaL_checkversion(L);
    // The table of static functions is the return value, so it becomes the global that scripts
    // see; the metatable stays in the registry.
    lua_newtable(L);
    if (staticMethods) luaL_setfuncs(L, staticMethods, 0);
    return 1;
}

// Boxes the bare pointer and returns the number of pushed values, so a binding can return the call
// directly. The class must be open already: without a registered metatable the box gets none and
// checkudata turns it down.
int ScriptManager::pushObject(lua_State* L, const char* className, void* object) {
    if (!object) {
        lua_pushnil(L);
        return 1;
    }
    void** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *block = object;
    luaL_setmetatable(L, className);
    return 1;
}

void ScriptManager::requireClass(lua_State* L, const char* globalName, lua_CFunction open) {
    // The last argument sets the global as well as package.loaded. luaL_requiref also leaves the
    // module on the stack, hence the pop.
    luaL_requiref(L, globalName, open, 1);
    lua_pop(L, 1);
}

}  // namespace Core
}  // namespace Quorvane
