// docs/lua.md against the live bindings: every function a script can call on
// a bound class is listed under that class with its arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/ScriptManager.h"

using Quorvane::Core::ScriptManager;

namespace {

std::string readDoc() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/docs/lua.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text under "### <name>" up to the next heading.
std::string section(const std::string& doc, const std::string& name) {
    const std::string heading = "\n### " + name + "\n";
    const size_t begin = doc.find(heading);
    if (begin == std::string::npos) return "";
    const size_t end = doc.find("\n#", begin + heading.size());
    return doc.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Every bound class of a fresh state: global name -> its functions, methods
// as ":name(", class functions as "Global.name(". The class tables are the
// globals whose binding metatable ("<Global>Script") is registered.
std::vector<std::pair<std::string, std::vector<std::string>>> liveBindings() {
    ScriptManager manager;
    lua_State* L = manager.getLuaState();
    const char* code = R"lua(
local out = {}
for name, value in pairs(_G) do
  local meta = type(value) == "table" and debug_registry(name)
  if meta then
    local fns = {}
    for key, fn in pairs(value) do
      if type(fn) == "function" and key:sub(1, 2) ~= "__" then fns[#fns + 1] = name .. "." .. key .. "(" end
    end
    for key, fn in pairs(meta) do
      if type(fn) == "function" and type(key) == "string" and key:sub(1, 2) ~= "__" then fns[#fns + 1] = ":" .. key .. "(" end
    end
    table.sort(fns)
    out[#out + 1] = name .. " " .. table.concat(fns, " ")
  end
end
table.sort(out)
return table.concat(out, "\n")
)lua";
    // The registry lookup the sandbox does not offer scripts.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        const std::string name = luaL_checkstring(S, 1);
        luaL_getmetatable(S, name == "AVSourceScript" ? name.c_str() : (name + "Script").c_str());
        if (!lua_istable(S, -1)) lua_pushboolean(S, 0);
        return 1;
    });
    lua_setglobal(L, "debug_registry");
    std::vector<std::pair<std::string, std::vector<std::string>>> classes;
    if (luaL_dostring(L, code) != LUA_OK) {
        ADD_FAILURE() << lua_tostring(L, -1);
        return classes;
    }
    std::istringstream lines(lua_tostring(L, -1));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, fn;
        words >> name;
        std::vector<std::string> fns;
        while (words >> fn) fns.push_back(fn);
        classes.emplace_back(name, fns);
    }
    return classes;
}

}  // namespace

TEST(LuaReference, EveryBoundFunctionIsDocumented) {
    const std::string doc = readDoc();
    ASSERT_FALSE(doc.empty());
    const auto classes = liveBindings();
    // Scene, project, audio and value classes.
    EXPECT_GE(classes.size(), 24u);
    std::string missing;
    for (const auto& c : classes) {
        const std::string text = section(doc, c.first);
        if (text.empty()) {
            missing += "class " + c.first + "\n";
            continue;
        }
        for (const std::string& fn : c.second)
            if (text.find("`" + fn) == std::string::npos && text.find(", `" + fn) == std::string::npos)
                missing += c.first + ": " + fn + "\n";
    }
    EXPECT_EQ(missing, "") << "not in docs/lua.md (run scripts/lua-reference.py):\n" << missing;
}

// The reverse: nothing listed that scripts cannot call.
TEST(LuaReference, DocumentedFunctionsExist) {
    const std::string doc = readDoc();
    std::set<std::string> live;
    for (const auto& c : liveBindings())
        for (const std::string& fn : c.second) live.insert(c.first + " " + fn);
    std::string stale;
    std::string current;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("### ", 0) == 0) current = line.substr(4);
        if (line.rfind("- `", 0) != 0 || current.empty()) continue;
        const std::string fn = line.substr(3, line.find('(') - 3 + 1);
        if (!live.count(current + " " + fn)) stale += current + ": " + fn + "\n";
    }
    EXPECT_EQ(stale, "") << stale;
}
