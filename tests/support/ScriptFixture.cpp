/*
 * Runs Lua code for tests and hands back what happened as plain strings. Checks are written
 * against a Lua prelude that gathers failed expectations in one list instead of stopping at the
 * first. That list comes back in two ways: as the return value of a chunk run directly in a
 * manager's state, or printed between markers by a main script and cut out of the captured log.
 * Separate helpers compile Lua text to bytes and count substrings.
 */
#include "ScriptFixture.h"

#include <gtest/gtest.h>

#include <iostream>

#include "TemplateFixture.h"
#include "scripting/ScriptContext.h"
#include "scripting/ScriptManager.h"

namespace qvtest {

using Quorvane::Core::ScriptContext;
using Quorvane::Core::ScriptManager;

namespace {

// Expectations append to the local failures table, which checkFailures() joins with newlines, so
// an empty string means that all held. Numbers must match in subtype too: 1 and 1.0 differ, while
// two NaNs count as equal. check compares the number of results as well, through the n of
// table.pack, so a function returning nothing does not match a wanted nil. fails searches for its
// text literally, without Lua patterns.
const char kPrelude[] = R"lua(
local failures = {}
local function show(v)
  if math.type(v) == "float" then return string.format("%.17g (float)", v) end
  if math.type(v) == "integer" then return tostring(v) .. " (integer)" end
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
local function same(a, b)
  if math.type(a) and math.type(b) then
    if a ~= a and b ~= b then return math.type(a) == math.type(b) end
    return math.type(a) == math.type(b) and a == b
  end
  return a == b
end
function check(label, fn, ...)
  local want = table.pack(...)
  local got = table.pack(pcall(fn))
  if not got[1] then
    failures[#failures + 1] = label .. ": raised " .. tostring(got[2])
    return
  end
  local ok = got.n - 1 == want.n
  for i = 1, want.n do ok = ok and same(got[i + 1], want[i]) end
  if not ok then
    local g, w = {}, {}
    for i = 2, got.n do g[#g + 1] = show(got[i]) end
    for i = 1, want.n do w[#w + 1] = show(want[i]) end
    failures[#failures + 1] = label .. ": got {" .. table.concat(g, ", ") .. "} want {" ..
      table.concat(w, ", ") .. "}"
  end
end
function near(label, got, want, tol)
  if type(got) ~= "number" or math.abs(got - want) > (tol or 1e-5) then
    failures[#failures + 1] = label .. ": got " .. show(got) .. " want about " .. show(want)
  end
end
function fails(label, fn, text)
  local ok, err = pcall(fn)
  if ok then
    failures[#failures + 1] = label .. ": did not raise"
  elseif not string.find(tostring(err), text, 1, true) then
    failures[#failures + 1] = label .. ": raised " .. tostring(err) .. ", want " .. text
  end
end
function noCrash(label, fn)
  pcall(fn)
end
-- Calls fn with unsuitable arguments (none, nil, numbers, strings, tables,
-- booleans and boxes of other classes, one, two and six at a time).
function abuse(name, fn, boxes)
  local samples = {nil, 1, -1, 1e300, 0/0, "s", "#", {}, {1, 2, 3}, true}
  for _, b in ipairs(boxes or {}) do samples[#samples + 1] = b end
  noCrash(name, fn)
  for i = 1, #samples + 1 do
    local a = samples[i]
    noCrash(name, function() return fn(a) end)
    noCrash(name, function() return fn(a, a) end)
    noCrash(name, function() return fn(a, 1, a) end)
    noCrash(name, function() return fn(a, a, a, a, a, a) end)
  end
end
function checkFailures() return table.concat(failures, "\n") end
)lua";

// lua_dump may deliver the chunk in several pieces, so each is appended; returning 0 tells it to
// go on.
int writeChunk(lua_State*, const void* p, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
    return 0;
}

}  // namespace

std::string runMainScript(const std::string& mainFile, const std::string& scriptFolder,
                          const std::string& data, Quorvane::Core::RenderManager* context,
                          const std::vector<std::string>& readable) {
    testing::internal::CaptureStdout();
    {
        // The context is destroyed before the capture ends, so output printed during its
        // destruction belongs to the log too.
        ScriptContext script(context);
        for (const std::string& folder : readable) script.allowFolder(folder);
        script.runFile(mainFile, scriptFolder, data);
    }
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

std::string runLuaChecks(const std::string& code, const std::string& readableFolder) {
    ScriptManager manager;
    manager.allowFolder(readableFolder);
    lua_State* L = manager.getLuaState();
    if (!L) return "no Lua state";
    // Prelude and code form one chunk, so the code also sees the prelude's locals. The newline
    // before the return keeps a comment on the last line of the code from swallowing it.
    const std::string chunk = std::string(kPrelude) + "\n" + code + "\nreturn checkFailures()";
    // A load failure skips the call; either failure leaves its error value on top of the stack,
    // where the next lines read it.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "checks") != LUA_OK ||
        lua_pcall(L, 0, 1, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        return std::string("check chunk error: ") + (message ? message : "(no text)");
    }
    const char* failures = lua_tostring(L, -1);
    // Copied before the stack is cleared, since Lua may free the string once nothing refers to it.
    std::string result = failures ? failures : "";
    lua_settop(L, 0);
    // With the stack empty, a full collection runs the finalizers of values the checks dropped
    // while the manager still exists.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return result;
}

std::string runLuaChecksInMain(const std::string& code, Quorvane::Core::RenderManager* context,
                             std::string* log, const std::vector<std::string>& readable) {
    TemplateFolder folder("lua_checks");
    const std::string main = std::string(kPrelude) + "\nfunction main(ctx, data)\n" + code +
                             "\nprint('check result[' .. checkFailures() .. ']')\nend\n";
    if (!folder.writeFile("main.lua", main)) return "cannot write main.lua";
    const std::string captured = runMainScript(folder.file("main.lua"), folder.path(), "", context, readable);
    if (log) *log = captured;
    const std::string marker = "check result[";
    const size_t begin = captured.find(marker);
    // The last bracket is taken because failure texts can contain "]" themselves: "check
    // result[t[1]: did not raise]" yields "t[1]: did not raise". Nothing logged afterwards may
    // contain one, and the code must not print the marker itself.
    const size_t end = captured.rfind(']');
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "main did not finish:\n" + captured;
    return captured.substr(begin + marker.size(), end - begin - marker.size());
}

std::string compileLua(const std::string& text, const std::string& chunkName) {
    lua_State* L = luaL_newstate();
    std::string bytes;
    // The text is only compiled, not run, so the state needs no libraries. A syntax error leaves
    // the result empty; the final 0 keeps debug information in the dump.
    if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) == LUA_OK)
        lua_dump(L, writeChunk, &bytes, 0);
    lua_close(L);
    return bytes;
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // The search resumes behind each match, so "aa" counts once in "aaa". The needle must not be
    // empty, or the position would not advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace qvtest
