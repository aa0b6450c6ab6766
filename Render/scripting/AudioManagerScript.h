// Lua table AudioManager (metatable "AudioManagerScript", no instances):
// functions that edit the render project's extra audio tracks, each taking
// the render context first. Bad arguments raise Lua argument errors.
#pragma once

#include <lua.hpp>

#include <string>

namespace Quorvane {
namespace Public {
class AudioTrackInfo;
}

namespace Core {

class RenderManager;

// The first track of the context's project with that id, or null.
Public::AudioTrackInfo* findAudioTrack(RenderManager* context, const std::string& id);

class AudioManagerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
