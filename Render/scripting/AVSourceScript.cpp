/*
 * Lets Lua scripts read and change footage sources. Each bound function first turns its Lua
 * arguments into an AVSource through sourceWith, which also checks the argument count. When that
 * fails, the readers answer nil and the setters return without a change, so a bad call is not
 * reported as an error here. Sources are boxed by createAVSource and unboxed by sourceAt, both
 * under className. registerFunctions sets up the class and the two enum globals.
 */
#include "scripting/AVSourceScript.h"

#include <string>
#include <vector>

#include "renderer/AVSource.h"
#include "renderer/RenderComp.h"
#include "scripting/ColorScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"
#include "scripting/TimeUnitScript.h"

namespace Quorvane {
namespace Core {

namespace {

// The count includes the source itself: s:width() arrives with 1 value, s:setSourceComp(c) with 2.
// A surplus or missing argument gives null just as a wrong object does, so callers need a single
// test.
AVSource* sourceWith(lua_State* L, int count) {
    if (lua_gettop(L) != count) return nullptr;
    return AVSourceScript::sourceAt(L, 1);
}

// Returns the number of Lua results, so a reader can return this call directly.
int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// Shared body of the number readers; get runs only on a source that is not null.
template <class Get>
int integer(lua_State* L, Get get) {
    AVSource* source = sourceWith(L, 1);
    if (!source) return pushNil(L);
    lua_pushinteger(L, lua_Integer(get(source)));
    return 1;
}

// The getter runs inside the callable given to pushText, and its result is copied into a
// std::string there.
template <class Get>
int text(lua_State* L, Get get) {
    AVSource* source = sourceWith(L, 1);
    if (!source) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return std::string(get(source)); });
}

int fileType(lua_State* L) {
    return integer(L, [](AVSource* s) { return s->fileType(); });
}
int sourceType(lua_State* L) {
    return integer(L, [](AVSource* s) { return s->sourceType(); });
}
int width(lua_State* L) {
    return integer(L, [](AVSource* s) { return s->width(false); });
}
int height(lua_State* L) {
    return integer(L, [](AVSource* s) { return s->height(false); });
}
int getConfigJson(lua_State* L) {
    return text(L, [](AVSource* s) { return s->getConfigJson(); });
}
int key(lua_State* L) {
    return text(L, [](AVSource* s) { return s->key(); });
}
int sourceFile(lua_State* L) {
    return text(L, [](AVSource* s) { return s->mainFile(); });
}

int sourceDuration(lua_State* L) {
    AVSource* source = sourceWith(L, 1);
    if (!source) return pushNil(L);
    return TimeUnitScript::newTimeUnit(L, source->sourceDuration());
}

int pixelAspectRatio(lua_State* L) {
    AVSource* source = sourceWith(L, 1);
    return source ? ScriptValue::pushNumber(L, source->pixelAspectRatio()) : pushNil(L);
}

// The path is checked before the source is touched, so a refused one leaves the current file in
// place. The pointer from lua_tostring belongs to Lua and holds while the string stays at stack
// index 2.
int setMainMediaFile(lua_State* L) {
    AVSource* source = sourceWith(L, 2);
    if (!source || !ScriptScene::isString(L, 2)) return 0;
    const char* path = lua_tostring(L, 2);
    if (!ScriptScene::acceptMediaPath(L, path)) return 0;
    source->setMainMediaFile(path);
    return 0;
}

// Every file must pass the media path check, or nothing changes.
int setImageSequenceFiles(lua_State* L) {
    AVSource* source = sourceWith(L, 2);
    if (!source || lua_type(L, 2) != LUA_TTABLE) return 0;
    const std::vector<std::string> files = ScriptScene::stringArrayAt(L, 2);
    for (const std::string& file : files)
        if (!ScriptScene::acceptMediaPath(L, file.c_str())) return 0;
    source->setImageSequenceFiles(files);
    return 0;
}

// Both arguments are looked up first; the source changes only if it exists and showableComp
// accepts the composition.
int setSourceComp(lua_State* L) {
    AVSource* source = sourceWith(L, 2);
    auto* comp = ScriptScene::sceneAt<RenderComp>(L, 2, RenderCompScript::className);
    if (source && ScriptScene::showableComp(comp)) source->setSourceComp(comp);
    return 0;
}

int sourceColor(lua_State* L) {
    AVSource* source = sourceWith(L, 1);
    return source ? ColorScript::newColor(L, source->sourceColor()) : pushNil(L);
}

int sourceComp(lua_State* L) {
    AVSource* source = sourceWith(L, 1);
    return source ? RenderCompScript::createRenderComp(L, source->sourceComp()) : pushNil(L);
}

// Builds a new Lua array on each call, so a script that edits it does not alter the source. A
// source without sequence files gives an empty table, not nil.
int sourceImageSequenceFile(lua_State* L) {
    AVSource* source = sourceWith(L, 1);
    if (!source) return pushNil(L);
    lua_newtable(L);
    const size_t count = source->imageSequenceFiles().size();
    for (size_t i = 0; i < count; ++i) {
        // The inner lambda returns a copy of the file name, a temporary that is gone when this
        // statement ends. Only the bool remains, so lua_error below, which may jump past C++
        // destructors, leaves no string behind.
        const bool pushed = ScriptScene::pushCopy(L, [&] { return source->imageSequenceFiles()[i]; }());
        if (!pushed) return lua_error(L);
        // Pops the name into the table beneath it. Lua arrays start at 1, so file 0 lands at index
        // 1.
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

}  // namespace

// The same name goes to openClass, pushObject and objectAt, which ties a box to this class.
const char AVSourceScript::className[] = "AVSourceScript";

// The null pair ends the list, so new entries go before it.
const luaL_Reg AVSourceScript::methods[] = {
    {"fileType", fileType},
    {"sourceType", sourceType},
    {"width", width},
    {"height", height},
    {"sourceDuration", sourceDuration},
    {"getConfigJson", getConfigJson},
    {"key", key},
    {"pixelAspectRatio", pixelAspectRatio},
    {"setMainMediaFile", setMainMediaFile},
    {"setImageSequenceFiles", setImageSequenceFiles},
    {"setSourceComp", setSourceComp},
    {"sourceColor", sourceColor},
    {"sourceComp", sourceComp},
    {"sourceFile", sourceFile},
    {"sourceImageSequenceFile", sourceImageSequenceFile},
    {nullptr, nullptr}};

const luaL_Reg AVSourceScript::staticMethods[] = {{nullptr, nullptr}};

int AVSourceScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void AVSourceScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "AVSourceScript", luaopenClass);
    // Unlike the method tables, these arrays have no end marker: the 4 passed to setEnumGlobal is
    // their length and has to change along with the entries.
    static const ScriptScene::NamedValue kSourceTypes[] = {{"kUnknownSource", kUnknownSource},
                                                           {"kAVFile", kAVFile},
                                                           {"kRenderComp", kRenderComp},
                                                           {"kSolidColor", kSolidColor}};
    ScriptScene::setEnumGlobal(L, "AVSourceType", kSourceTypes, 4);
    static const ScriptScene::NamedValue kFileTypes[] = {{"kUnknownFile", kUnknownFile},
                                                         {"kVideoFile", kVideoFile},
                                                         {"kImageFile", kImageFile},
                                                         {"kImageSequence", kImageSequence}};
    ScriptScene::setEnumGlobal(L, "AVFileType", kFileTypes, 4);
}

int AVSourceScript::createAVSource(lua_State* L, AVSource* source) {
    return ScriptManager::pushObject(L, className, source);
}

// The cast relies on createAVSource boxing an AVSource under this className.
AVSource* AVSourceScript::sourceAt(lua_State* L, int index) {
    return static_cast<AVSource*>(ScriptScene::objectAt(L, index, className));
}

}  // namespace Core
}  // namespace Quorvane
