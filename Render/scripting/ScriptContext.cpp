#include "scripting/ScriptContext.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "renderer/RenderManager.h"
#include "scripting/RenderContextScript.h"
#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {

namespace {

struct RunArguments {
    ScriptManager* manager;
    RenderManager* context;
    const std::string* mainFile;
    const char* folder;
    const char* data;
    size_t dataSize;
};

// Everything the host does in the state runs here, under a protected call,
// so no error of the script can reach past it.
int runProtected(lua_State* L) {
    const auto* run = static_cast<const RunArguments*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    run->manager->addSearchPath(run->folder);
    const bool loaded = run->manager->executeFile(*run->mainFile);
    if (!loaded) {
        if (lua_gettop(L) > 0) {
            luaL_tolstring(L, -1, nullptr);
            lua_pushstring(L, ScriptManager::errorText(L, run->manager->lastStatus()).c_str());
            ScriptManager::reportError(L, lua_tostring(L, -1));
        } else {
            ScriptManager::reportError(L, "cannot be read");
        }
        // Past a bound the script stops here.
        if (run->manager->timedOut() || run->manager->lastStatus() == LUA_ERRMEM) return 0;
    }
    lua_settop(L, 0);
    // A main file that failed has said why already; main missing is only
    // its consequence.
    if (!ScriptManager::testFunctionExists(L, "main")) {
        if (loaded) ScriptManager::reportError(L, "defines no function main(context, data)");
        return 0;
    }
    run->manager->runGlobalLuaFunctionWithArguments(
        "main",
        [run](lua_State* state) {
            RenderContextScript::createRenderContext(state, run->context);
            lua_pushlstring(state, run->data, run->dataSize);
        },
        2, false);
    return 0;
}

std::atomic<void (*)()> gDeadlineHandler{nullptr};

}  // namespace

// Ends the process when the script step outlives its deadline: the count
// hook cannot stop a finalizer run at close, a long C call (a pattern match)
// or a blocking open.
class ScriptContext::Watchdog {
public:
    explicit Watchdog(double seconds)
        : mThread([this, seconds] {
              std::unique_lock<std::mutex> lock(mLock);
              const auto deadline = std::chrono::steady_clock::now() +
                                    std::chrono::duration<double>(seconds);
              if (mWake.wait_until(lock, deadline, [this] { return mDone; })) return;
              VELogError("VEScriptError: script time limit of %.0f s passed (hard deadline %.0f s): "
                         "the script step is ended with the render",
                         ScriptManager::timeLimit(), seconds);
              std::fflush(stdout);
              std::fflush(stderr);
              if (void (*handler)() = gDeadlineHandler.load()) handler();
              _exit(kDeadlineExitCode);
          }) {}

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mDone = true;
        }
        mWake.notify_all();
        mThread.join();
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    bool mDone = false;
    std::thread mThread;  // last: starts once the members above exist
};

ScriptContext::ScriptContext(RenderManager* context, std::vector<std::string>* errors, size_t* count)
    : mManager(new ScriptManager), mContext(context) {
    mManager->setErrorSink(errors, count);
}

ScriptContext::~ScriptContext() {
    // Closing the state runs the finalizers: still under the deadline.
    delete mManager;
    delete mWatchdog;
}

void ScriptContext::setDeadlineHandler(void (*handler)()) { gDeadlineHandler.store(handler); }

void ScriptContext::allowFolder(const std::string& folder) { mManager->allowFolder(folder); }

void ScriptContext::allowFile(const std::string& file) { mManager->allowFile(file); }

void ScriptContext::runFile(const std::string& mainFile, const std::string& folder,
                            const std::string& data) {
    if (!FileManager::exist(mainFile) || !FileManager::isFile(mainFile)) return;
    mManager->setScriptName(FileManager::getFileName(mainFile, true));
    lua_State* L = mManager->getLuaState();
    if (!L) {
        mManager->reportError("no Lua state could be made for the script");
        return;
    }
    mManager->allowFolder(folder);
    mManager->allowFile(mainFile);
    if (!mWatchdog) mWatchdog = new Watchdog(ScriptManager::timeLimit() + kDeadlineGraceSeconds);
    mManager->startTimeLimit();
    RunArguments run{mManager, mContext, &mainFile, folder.c_str(), data.data(), data.size()};
    lua_settop(L, 0);
    lua_pushcfunction(L, runProtected);
    lua_pushlightuserdata(L, &run);
    const int status = lua_pcall(L, 1, 0, 0);
    if (status != LUA_OK) mManager->reportError(ScriptManager::errorText(L, status).c_str());
    lua_settop(L, 0);
    // The script may have made a composition show itself through sources.
    if (mContext) mContext->cutCompositionCycles();
}

}  // namespace Core
}  // namespace Quorvane
