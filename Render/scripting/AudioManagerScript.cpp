/*
 * Lets Lua scripts add, remove, count, read and edit the audio tracks in the project config of a
 * render context. A call first resolves argument 1 through context() and then reaches the track
 * vector through tracksOf(), so a context without a config or track list behaves like a project
 * with no tracks. Scripts address a track by the id that addTrack returned, and the field
 * accessors are templates instantiated per member in staticMethods. Track pointers point into the
 * vector and are looked up afresh in each call, because adding or erasing can move the elements.
 */
#include "scripting/AudioManagerScript.h"

#include <vector>

#include "foundation/Unique.h"
#include "log/corelog.h"
#include "media/AudioSourceMetadata.h"
#include "project/AudioTrackInfo.h"
#include "project/Config.h"
#include "renderer/RenderManager.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using Public::AudioTrackInfo;

namespace {

std::vector<AudioTrackInfo>* tracksOf(RenderManager* context) {
    Config* config = context ? context->config() : nullptr;
    return config ? config->audioTracks() : nullptr;
}

// Raises an argument error when argument 1 gives no context. luaL_argerror does not return, so
// callers can use the result without a null test.
RenderManager* context(lua_State* L) {
    RenderManager* manager = ScriptScene::contextAt(L, 1);
    if (!manager) luaL_argerror(L, 1, ScriptValue::kParamInvalid);
    return manager;
}

// A new track of the file when it has audio; its id, or "" when not added.
std::string appendTrack(RenderManager* manager, const char* path) {
    std::vector<AudioTrackInfo>* tracks = tracksOf(manager);
    if (!tracks) return "";
    AudioSourceMetadata metadata(path);
    if (!metadata.hasAudio()) return "";
    AudioTrackInfo track;
    track.id = Unique::GenerateID();
    track.filePath = path;
    track.duration = metadata.durationInSeconds();
    tracks->push_back(track);
    return track.id;
}

int addTrack(lua_State* L) {
    RenderManager* manager = context(L);
    const char* path = luaL_checklstring(L, 2, nullptr);
    // Refused like a file without audio: nothing.
    if (!ScriptScene::acceptMediaPath(L, path)) return 0;
    // Starts true so that the error below is raised only for a push that was tried and failed, not
    // for a track that was not added.
    bool pushed = true;
    bool added = false;
    {
        // The string lives in this inner block so that its destructor has run before lua_error,
        // which may leave the function by a long jump that skips destructors.
        std::string id;
        try {
            id = appendTrack(manager, path);
        } catch (...) {
            // An exception must not travel through Lua's own frames, so a failure here ends like a
            // file without audio: the id is empty and the script gets no value.
            id.clear();
        }
        added = !id.empty();
        if (added) pushed = ScriptScene::pushCopy(L, id);
    }
    if (!pushed) return lua_error(L);
    return added ? 1 : 0;
}

// Erases the first track with the id; true when there was one.
bool eraseTrack(RenderManager* manager, const char* id) {
    std::vector<AudioTrackInfo>* tracks = tracksOf(manager);
    if (!tracks) return false;
    for (auto it = tracks->begin(); it != tracks->end(); ++it) {
        if (it->id == id) {
            // The loop must end here, because erase invalidates the iterator.
            tracks->erase(it);
            return true;
        }
    }
    return false;
}

int removeTrack(lua_State* L) {
    RenderManager* manager = context(L);
    const char* id = ScriptScene::textAt(L, 2);
    if (eraseTrack(manager, id)) VELogInfo("Delete track %s ", id);
    return 0;
}

int numTracks(lua_State* L) {
    std::vector<AudioTrackInfo>* tracks = tracksOf(context(L));
    return ScriptValue::pushNumber(L, tracks ? double(tracks->size()) : 0.0);
}

// The pointer is valid only until the vector next grows or loses an element. Null means that the
// id is unknown or that there is no track list.
AudioTrackInfo* trackAt(lua_State* L, RenderManager* manager) {
    const char* id = luaL_checklstring(L, 2, nullptr);
    return findAudioTrack(manager, id);
}

// The member pointer is a template argument, so each field gets its own plain function that fits a
// luaL_Reg entry.
template <float AudioTrackInfo::*Field>
int getField(lua_State* L) {
    RenderManager* manager = context(L);
    const AudioTrackInfo* track = trackAt(L, manager);
    // An unknown id is not an error: the call returns no value, which a script reads as nil.
    if (!track) return 0;
    return ScriptValue::pushNumber(L, track->*Field);
}

// Sets the field and hands back the call's last argument.
template <float AudioTrackInfo::*Field>
int setField(lua_State* L) {
    RenderManager* manager = context(L);
    AudioTrackInfo* track = trackAt(L, manager);
    // Read before the track is tested, so a bad number raises even when the id is unknown.
    const float value = ScriptValue::checkFloat(L, 3);
    if (!track) return 0;
    track->*Field = value;
    // For (context, id, 0.1) the top is index 3, so the script gets back its own 0.1 and not the
    // value narrowed to float.
    lua_pushvalue(L, lua_gettop(L));
    return 1;
}

}  // namespace

Public::AudioTrackInfo* findAudioTrack(RenderManager* manager, const std::string& id) {
    std::vector<AudioTrackInfo>* tracks = tracksOf(manager);
    if (!tracks) return nullptr;
    for (AudioTrackInfo& track : *tracks)
        if (track.id == id) return &track;
    return nullptr;
}

const char AudioManagerScript::className[] = "AudioManagerScript";

const luaL_Reg AudioManagerScript::methods[] = {{nullptr, nullptr}};

const luaL_Reg AudioManagerScript::staticMethods[] = {
    {"addTrack", addTrack},
    {"removeTrack", removeTrack},
    {"numTracks", numTracks},
    {"inPoint", getField<&AudioTrackInfo::inPoint>},
    {"duration", getField<&AudioTrackInfo::duration>},
    {"startTime", getField<&AudioTrackInfo::startTime>},
    {"endTime", getField<&AudioTrackInfo::endTime>},
    {"volume", getField<&AudioTrackInfo::volume>},
    {"fadeInDuration", getField<&AudioTrackInfo::fadeInDuration>},
    {"fadeOutDuration", getField<&AudioTrackInfo::fadeOutDuration>},
    {"setInPoint", setField<&AudioTrackInfo::inPoint>},
    {"setDuration", setField<&AudioTrackInfo::duration>},
    {"setStartTime", setField<&AudioTrackInfo::startTime>},
    {"setEndTime", setField<&AudioTrackInfo::endTime>},
    {"setVolume", setField<&AudioTrackInfo::volume>},
    {"setFadeInDuration", setField<&AudioTrackInfo::fadeInDuration>},
    {"setFadeOutDuration", setField<&AudioTrackInfo::fadeOutDuration>},
    {nullptr, nullptr}};

int AudioManagerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void AudioManagerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "AudioManager", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
