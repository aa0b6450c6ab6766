// One Lua 5.3 state: the libraries a template script may use, the module
// searcher that reads template files (plain or packed), the bound engine
// classes, calls of global Lua functions with a message handler, and the
// bounds of one run (a wall-clock limit checked by a count hook and a heap cap
// enforced by the state's allocator).
//
// Lua is built as C: its errors longjmp over C++ frames. Code that calls a
// Lua function able to raise keeps no C++ object with a destructor alive
// across that call.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "renderer/RemovedObjects.h"

namespace Quorvane {
namespace Core {

class Config;

// Message handler of protected calls: the error value's text, followed by
// " (namewhat name)" of the function two levels up when there is one.
int pcall_callback_err_fun(lua_State* L);
// Steps over a leading UTF-8 byte-order mark.
void skipBOM(const char*& text, int& length);
// Compiles text or a precompiled chunk, a byte-order mark skipped.
int luaLoadBuffer(lua_State* L, const char* buffer, int length, const char* chunkName);

class ScriptManager {
public:
    using ArgumentPusher = std::function<void(lua_State*)>;
    using ResultReader = std::function<void(lua_State*)>;

    static constexpr double kDefaultTimeLimitSeconds = 60.0;
    static constexpr size_t kDefaultHeapLimitBytes = size_t(1) << 30;
    // Instructions between two checks of the time limit.
    static constexpr int kTimeCheckInstructions = 10000;

    // Bounds given to states created afterwards.
    static void setTimeLimit(double seconds);
    static double timeLimit();
    static void setHeapLimit(size_t bytes);
    static size_t heapLimit();

    ScriptManager();
    virtual ~ScriptManager();
    ScriptManager(const ScriptManager&) = delete;
    ScriptManager& operator=(const ScriptManager&) = delete;

    // Null when the state could not be created.
    lua_State* getLuaState() const { return mState; }
    // The manager that owns a state (or one of its threads).
    static ScriptManager* fromState(lua_State* L);

    // Configs a script made with Config.create: freed after the state closes.
    void keepConfig(Config* config);
    bool madeConfig(const Config* config) const;
    // Gives a config made by Config.create up to another owner (a filter);
    // false when this state did not make it or gave it away already.
    bool releaseConfig(Config* config);
    // Scene objects a script call took out of the scene: freed after the
    // state closes; their boxes fail every class test until then.
    RemovedObjects& removedObjects() { return mRemoved; }
    // Layers a script made are its own while no composition's list holds
    // them: made and never added, or taken out of a list again. Those the
    // script still owns are freed after the state closes.
    void madeLayer(RenderLayer* layer);
    // A composition's list took the layer: the composition owns it now.
    void layerAdopted(RenderLayer* layer);
    // The layer left the list that held it: the script owns it again if it
    // made it.
    void layerLeftList(RenderLayer* layer);

    // Restarts the wall clock of the time limit.
    void startTimeLimit();
    // The time limit has passed.
    bool timedOut() const;
    // Status of the last executeFile (LUA_OK, LUA_ERRSYNTAX, LUA_ERRMEM, ...).
    int lastStatus() const { return mLastStatus; }

    // A failure of the script: one ERROR line "VEScriptError: <text>", the
    // text kept in the sink when there is one. A text that carries no
    // position of its own ("file:line:") is prefixed with the script's name.
    void reportError(const char* message);
    static void reportError(lua_State* L, const char* message);
    // The message on top after a failed call with that status; a memory
    // error names the heap cap.
    static std::string errorText(lua_State* L, int status);
    // The first kMaxScriptErrors failures go to sink; count gets them all
    // once the state is closed (its finalisers may fail too).
    void setErrorSink(std::vector<std::string>* sink, size_t* count = nullptr) {
        mErrorSink = sink;
        mErrorCountSink = count;
    }
    static constexpr size_t kMaxScriptErrors = 100;
    // The main file's name as the errors show it.
    void setScriptName(const std::string& name) { mScriptName = name; }
    const std::string& scriptName() const { return mScriptName; }
    // Misuse of a bound function: one WARNING per call site, function and
    // kind (the text without a quoted value), at most kMaxMisuseWarnings.
    static void warnMisuse(lua_State* L, const std::string& text);
    static constexpr size_t kMaxMisuseWarnings = 1000;

    // Where a script may read: folders (everything beneath them, symbolic
    // links resolved) and single files the caller named.
    void allowFolder(const std::string& folder);
    void allowFile(const std::string& file);
    // The path resolved after symbolic links when it names an existing file
    // (a folder when folder is true) inside the allowed folders or an allowed
    // file; otherwise "" and the warning "Script <what> refused: <path>".
    std::string allowedPath(const char* path, const char* what, bool folder = false) const;
    // Opens an allowed regular file for reading without blocking on it (a
    // FIFO or device is refused); -1 with a warning otherwise.
    int openAllowedFile(const char* path, const char* what) const;

    // Bytes held outside the state by bound objects count against the heap
    // cap: false (nothing counted) when they would pass it.
    static bool chargeHeap(lua_State* L, size_t bytes);
    static void releaseHeap(lua_State* L, size_t bytes);

    // Also the only folder the template searcher looks in, whatever the
    // script writes into package.path.
    void addSearchPath(const char* folder);
    static void luaAddSearchPath(lua_State* L, const char* folder);
    static void registerLoader(lua_State* L, lua_CFunction loader);
    static int luaLoader(lua_State* L);
    static bool luaLoadFile(lua_State* L, const std::string& path, const char* chunkName);
    // A null chunk name is the file's name with its extension.
    bool loadFile(const std::string& path, const char* chunkName);
    bool executeFile(const std::string& path);

    static bool testFunctionExists(lua_State* L, const char* name);
    bool testFunctionExists(const char* name);

    // Protected calls log failures; every form restores the stack top.
    static void runGlobalLuaFunction(lua_State* L, const char* name, bool unprotected);
    void runGlobalLuaFunction(const char* name, bool unprotected = false);
    static void runGlobalLuaFunctionWithArguments(lua_State* L, const char* name,
                                                  const ArgumentPusher& pusher, int count,
                                                  bool unprotected);
    void runGlobalLuaFunctionWithArguments(const char* name, const ArgumentPusher& pusher, int count,
                                           bool unprotected = false);
    static void runGlobalLuaFunctionWithArgumentsGetResult(lua_State* L, const char* name,
                                                           const ArgumentPusher& pusher, int count,
                                                           const ResultReader& reader,
                                                           int resultCount, bool unprotected);
    void runGlobalLuaFunctionWithArgumentsGetResult(const char* name, const ArgumentPusher& pusher,
                                                    int count, const ResultReader& reader,
                                                    int resultCount, bool unprotected = false);

    // Registers every bound class and enumeration global.
    static void registerLibs(lua_State* L);

    // The block of the userdata at index when its class is className or a
    // descendant of it (by the class chain held here, not the Lua "super"
    // field); null otherwise.
    static void** checkudata(lua_State* L, int index, const char* className);
    // The metatable on top belongs to a class that descends from className.
    static bool checkSuperClass(lua_State* L, const char* className);
    // "__index" of a metatable's metatable: looks a key up along the super chain.
    static int findMethod(lua_State* L);
    // Super class of a bound class, or null.
    static const char* superClassOf(const char* className);

    // Builds a class's metatable (with its "super" list and method lookup for
    // a class with a super class) and returns its class table.
    static int openClass(lua_State* L, const char* className, const luaL_Reg* methods,
                         const luaL_Reg* staticMethods);
    // Boxes a scene object the box borrows (held as its chain's root class);
    // nil for null.
    static int pushObject(lua_State* L, const char* className, void* object);
    // Stores the class table made by open as the global and the loaded
    // module of that name.
    static void requireClass(lua_State* L, const char* globalName, lua_CFunction open);

    // Heap use and wall clock of one state (the allocator's user data).
    struct Bounds;

private:
    lua_State* mState = nullptr;
    Bounds* mBounds = nullptr;
    std::vector<Config*> mConfigs;
    RemovedObjects mRemoved;
    std::vector<RenderLayer*> mMadeLayers;
    std::vector<RenderLayer*> mOwnedLayers;
    std::vector<std::string> mAllowedFolders;  // resolved
    std::vector<std::string> mAllowedFiles;    // resolved
    std::vector<std::string> mModuleFolders;
    int mLastStatus = LUA_OK;
    std::vector<std::string>* mErrorSink = nullptr;
    size_t* mErrorCountSink = nullptr;
    size_t mErrorCount = 0;
    std::string mScriptName = "main.lua";
    std::set<std::string> mMisuseSeen;
};

}  // namespace Core
}  // namespace Quorvane
