/*
 * Gives Lua scripts access to project Config objects: loading one from a folder or text, reading
 * its properties and replacing its music, background colour and asset files. Unlike the value
 * classes, a box here refers to a Config that the host owns, so there is no __gc entry and
 * deleteConfig frees nothing itself. Methods find the Config through configWith or objectAt and
 * answer a malformed call with nil or no value instead of an error. Paths from scripts go through
 * allowedPath or acceptMediaPath before the Config uses them, and exceptions from loading and from
 * the path setters are caught before they can reach Lua.
 */
#include "scripting/ConfigScript.h"

#include <string>
#include <vector>

#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "scripting/ColorScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

namespace {

using ScriptScene::isString;

// Returns 1 because nil counts as a result; the setters that return 0 give the script no value at
// all.
int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// The config of the box at index 1 when the call has exactly `count`
// arguments; null otherwise.
Config* configWith(lua_State* L, int count) {
    // The count includes the box itself, so config:version() has 1 and config:assetFile("a") has
    // 2. One argument too many is treated like a wrong object, and the getters then answer nil.
    if (lua_gettop(L) != count) return nullptr;
    return static_cast<Config*>(ScriptScene::objectAt(L, 1, ConfigScript::className));
}

// A new project read from a folder, or from a config text and its folder;
// null when loading threw.
Config* loadConfig(const char* text, const char* folder) {
    try {
        // A null text selects the folder-only constructor. If a constructor throws, the new
        // expression releases the memory itself, so nothing is left to delete.
        return text ? new Config(std::string(text), std::string(folder)) : new Config(std::string(folder));
    } catch (...) {
        return nullptr;
    }
}

int create(lua_State* L) {
    // Charged before the arguments are examined, so a call that ends in nil counts as well.
    ScriptScene::chargeSceneObject(L);
    const int count = lua_gettop(L);
    const char* text = nullptr;
    const char* folder = nullptr;
    // The pointers taken below belong to Lua strings, which stay valid because the arguments
    // remain on the stack for the whole call.
    if (count == 1 && isString(L, 1)) {
        folder = lua_tostring(L, 1);
    } else if (count == 2 && isString(L, 1) && isString(L, 2)) {
        text = lua_tostring(L, 1);
        folder = lua_tostring(L, 2);
    } else {
        lua_pushnil(L);
        return 1;
    }
    // An empty result means the folder is refused. The test has to come before loadConfig, which
    // reads from the folder.
    if (ScriptManager::fromState(L)->allowedPath(folder, "template folder", true).empty()) return pushNil(L);
    Config* config = loadConfig(text, folder);
    if (!config) return pushNil(L);
    // Owned by the host from here, so a failing push cannot leak it.
    ScriptManager::fromState(L)->keepConfig(config);
    return ConfigScript::createNewConfig(L, config);
}

// Only configs made by Config.create in this state are deleted, and only
// after the state is closed, so no box ever reaches freed memory.
int deleteConfig(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    // A refusal shows only in the log: the script gets no value either way, and nil only when the
    // call itself was malformed.
    if (!ScriptManager::fromState(L)->madeConfig(config))
        VELogWarn("Config.deleteConfig refused: the config was not made by Config.create or belongs to a filter");
    return 0;
}

// Shared body of the plain text getters. The getter runs inside the callback given to pushText,
// and its result is copied into a std::string, so the lambdas may return either a string or a
// reference to one.
template <class Get>
int text(lua_State* L, int count, Get get) {
    Config* config = configWith(L, count);
    if (!config) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return std::string(get(config)); });
}

int version(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->version(); });
}
int getUIVersion(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->mUIVersion; });
}
int prefix(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->prefix(); });
}
int musicFile(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->musicFile(); });
}
int configContent(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->configContent(); });
}
int description(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->description(); });
}
int mainCompName(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->mainCompName(); });
}
int assetFolder(lua_State* L) {
    return text(L, 1, [](Config* c) { return c->assetFolder(); });
}

// A method taking one string argument and giving a text.
template <std::string (Config::*Get)(const std::string&) const>
int textOfName(lua_State* L) {
    Config* config = configWith(L, 2);
    if (!config || !isString(L, 2)) return pushNil(L);
    const char* name = lua_tostring(L, 2);
    return ScriptScene::pushText(L, [&] { return (config->*Get)(name); });
}

int assetFile(lua_State* L) { return textOfName<&Config::assetFile>(L); }
int dataFile(lua_State* L) { return textOfName<&Config::dataFile>(L); }
int getAssetJsonForUIKey(lua_State* L) { return textOfName<&Config::getAssetJsonForUIKey>(L); }
int getExtraDataForUIKey(lua_State* L) { return textOfName<&Config::getExtraDataForUIKey>(L); }

int loadDataFile(lua_State* L) {
    Config* config = configWith(L, 2);
    if (!config || !isString(L, 2)) return pushNil(L);
    const char* name = lua_tostring(L, 2);
    return ScriptScene::pushText(L, [&] {
        // The caller owns the codec. Its content is copied out before the delete, and a null codec
        // gives an empty string, not nil.
        FileCodec* codec = config->loadDataFile(name);
        // The content up to its first zero byte.
        const std::string content = codec ? std::string(codec->mData.c_str()) : std::string();
        delete codec;
        return content;
    });
}

int templateType(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    lua_pushinteger(L, config->templateType());
    return 1;
}

int isValid(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    return ScriptValue::pushBoolean(L, config->mValid);
}

int backgroundColor(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    // The script gets its own copy, so changing that colour has no effect on the project until it
    // is passed to setBackgroundColor.
    return ColorScript::newColor(L, config->backgroundColor());
}

int mainCompWidth(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    lua_pushinteger(L, config->mainCompWidth());
    return 1;
}

int mainCompHeight(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    lua_pushinteger(L, config->mainCompHeight());
    return 1;
}

int frameRate(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    return ScriptValue::pushNumber(L, config->frameRate());
}

int duration(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    // The cast gives scripts a whole number.
    lua_pushinteger(L, lua_Integer(config->duration()));
    return 1;
}

int attrSettings(lua_State* L) {
    Config* config = configWith(L, 1);
    if (!config) return pushNil(L);
    lua_pushinteger(L, config->attrSetttings());
    return 1;
}

// A path the script may not read, or a file without audio that decodes,
// leaves the music as it was, with a warning.
int setMusicPath(lua_State* L) {
    Config* config = configWith(L, 2);
    if (!config || !isString(L, 2)) return 0;
    const char* path = lua_tostring(L, 2);
    // An empty path skips both this check and the audio check and goes straight to the Config.
    if (*path && !ScriptScene::acceptMediaPath(L, path)) return 0;
    // audioFileProblem returns null for a usable file and otherwise the reason, which goes into
    // the warning.
    if (const char* problem = *path ? MediaUtils::audioFileProblem(path) : nullptr) {
        VELogWarn("Script music '%s' not taken (%s)", path, problem);
        return 0;
    }
    try {
        config->setMusicPath(path);
    } catch (...) {
    }
    return 0;
}

int setBackgroundColor(lua_State* L) {
    Config* config = configWith(L, 2);
    if (!config) return 0;
    // A value that is not a colour is ignored without an error, and the background stays as it
    // was.
    const Color* color = ScriptScene::valueAt<Color>(L, 2, ColorScript::className);
    if (color) config->setBackgroundColor(*color);
    return 0;
}

// The elements 1..n of the table at index, Lua's string conversion.
bool readTexts(lua_State* L, int index, std::vector<std::string>& out) {
    try {
        const lua_Integer n = lua_Integer(lua_rawlen(L, index));
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, index, i);
            // The text is copied into the vector before the pop, because Lua may collect a string
            // once it is off the stack. When this function returns false, out can hold only part
            // of the list.
            out.emplace_back(ScriptScene::textAt(L, -1));
            lua_pop(L, 1);
        }
        return true;
    } catch (...) {
        return false;
    }
}

int setReplaceableFilePaths(lua_State* L) {
    const int count = lua_gettop(L);
    // Extra arguments are tolerated here, unlike in configWith, which wants an exact count.
    if (count < 2 || lua_type(L, 2) != LUA_TTABLE) return 0;
    auto* config = static_cast<Config*>(ScriptScene::objectAt(L, 1, ConfigScript::className));
    if (!config) return 0;
    // Only a real boolean true as the third of exactly three arguments turns this on; a 1 in its
    // place, or a fourth argument, leaves it false.
    const bool spread = count == 3 && lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);
    // The list lives in Lua-owned memory so that no C++ object is pending
    // if reading the table raises.
    auto* paths = static_cast<std::vector<std::string>*>(lua_newuserdata(L, sizeof(std::vector<std::string>)));
    new (paths) std::vector<std::string>();
    bool ok = readTexts(L, 2, *paths);
    // All or nothing: one refused path keeps the whole list from being set, and later paths are
    // then no longer checked. Empty entries pass and keep their slot, so {"a.mp4", "", "b.mp4"}
    // still arrives as three entries.
    for (const std::string& path : *paths)
        ok = ok && (path.empty() || ScriptScene::acceptMediaPath(L, path.c_str()));
    if (ok) {
        try {
            config->setReplaceableFilePaths(*paths, spread);
        } catch (...) {
        }
    }
    // The userdata has no metatable, so Lua would reclaim only the raw block. The vector has to be
    // destroyed by hand, after a refused list as well, to free its strings.
    paths->~vector();
    return 0;
}

int setFileForAsset(lua_State* L) {
    Config* config = configWith(L, 3);
    // Nil means a malformed call, while false means that the path was refused or the Config did
    // not take the file.
    if (!config || !isString(L, 2) || !isString(L, 3)) return pushNil(L);
    const char* key = lua_tostring(L, 2);
    const char* path = lua_tostring(L, 3);
    // Unlike in setMusicPath, an empty path is not exempt from the check.
    if (!ScriptScene::acceptMediaPath(L, path)) return ScriptValue::pushBoolean(L, false);
    bool set = false;
    try {
        set = config->setFileForAsset(key, path);
    } catch (...) {
    }
    return ScriptValue::pushBoolean(L, set);
}

}  // namespace

const char ConfigScript::className[] = "ConfigScript";

const luaL_Reg ConfigScript::staticMethods[] = {
    {"create", create},
    {"deleteConfig", deleteConfig},
    {nullptr, nullptr}};

const luaL_Reg ConfigScript::methods[] = {
    {"version", version},
    {"getUIVersion", getUIVersion},
    {"prefix", prefix},
    {"musicFile", musicFile},
    {"configContent", configContent},
    {"description", description},
    {"mainCompName", mainCompName},
    {"templateType", templateType},
    {"isValid", isValid},
    {"backgroundColor", backgroundColor},
    {"assetFolder", assetFolder},
    {"assetFile", assetFile},
    {"dataFile", dataFile},
    {"mainCompWidth", mainCompWidth},
    {"mainCompHeight", mainCompHeight},
    {"frameRate", frameRate},
    {"duration", duration},
    {"setMusicPath", setMusicPath},
    {"attrSettings", attrSettings},
    {"setBackgroundColor", setBackgroundColor},
    {"setReplaceableFilePaths", setReplaceableFilePaths},
    {"setFileForAsset", setFileForAsset},
    {"getAssetJsonForUIKey", getAssetJsonForUIKey},
    {"getExtraDataForUIKey", getExtraDataForUIKey},
    {"loadDataFile", loadDataFile},
    {nullptr, nullptr}};

int ConfigScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void ConfigScript::registerFunctions(lua_State* L) {
    // The count passed to setEnumGlobal below must match the number of entries here, so a new type
    // means changing both.
    static const ScriptScene::NamedValue kTypes[] = {{"kNormalTemplate", 1}, {"kDynamicTemplate", 2},
                                                     {"kFilterTemplate", 4}, {"kCustomTemplate", 8},
                                                     {"kImage", 16}};
    ScriptScene::setEnumGlobal(L, "TemplateType", kTypes, 5);
    ScriptManager::requireClass(L, "Config", luaopenClass);
}

// Takes no ownership of config: create hands its object to keepConfig first, and any other caller
// must keep the Config alive for as long as scripts can reach the box.
int ConfigScript::createNewConfig(lua_State* L, Config* config) {
    return ScriptManager::pushObject(L, className, config);
}

}  // namespace Core
}  // namespace Quorvane
