#include "scripting/ScriptContext.h"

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
    if (!run->manager->executeFile(*run->mainFile)) {
        if (lua_gettop(L) > 0)
            VELogInfo("VEScriptError: %s\n", luaL_tolstring(L, -1, nullptr));
        else
            VELogInfo("VEScriptError: cannot read %s\n", run->mainFile->c_str());
        // Past a bound the script stops here.
        if (run->manager->timedOut() || run->manager->lastStatus() == LUA_ERRMEM) return 0;
    }
    lua_settop(L, 0);
    run->manager->runGlobalLuaFunctionWithArguments(
        "main",
        [run](lua_State* state) {
            RenderContextScript::createRenderContext(state, run->context);
            lua_pushlstring(state, run->data, run->dataSize);
        },
        2, false);
    return 0;
}

}  // namespace

ScriptContext::ScriptContext(RenderManager* context) : mManager(new ScriptManager), mContext(context) {}

ScriptContext::~ScriptContext() { delete mManager; }

void ScriptContext::runFile(const std::string& mainFile, const std::string& folder,
                            const std::string& data) {
    if (!FileManager::exist(mainFile) || !FileManager::isFile(mainFile)) return;
    lua_State* L = mManager->getLuaState();
    if (!L) return;
    mManager->startTimeLimit();
    RunArguments run{mManager, mContext, &mainFile, folder.c_str(), data.data(), data.size()};
    lua_settop(L, 0);
    lua_pushcfunction(L, runProtected);
    lua_pushlightuserdata(L, &run);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        VELogInfo("VEScriptError: %s\n", message ? message : "(error object is not a string)");
    }
    lua_settop(L, 0);
    // The script may have made a composition show itself through sources.
    if (mContext) mContext->cutCompositionCycles();
}

}  // namespace Core
}  // namespace Quorvane
