// The script host: what it logs for failing main scripts, the module
// searcher (plain, packed, byte-order mark, precompiled), the libraries a
// script gets, and the time and heap bounds of a run.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/Mat4.h"
#include "scripting/ScriptContext.h"
#include "scripting/ScriptManager.h"

using namespace Quorvane::Core;
using qvtest::ConfigForm;
using qvtest::TemplateFolder;
using qvtest::countOf;
using qvtest::runLuaChecks;
using qvtest::runMainScript;

namespace {

// Runs main.lua with the folder as script folder.
std::string runMain(const std::string& text, ConfigForm form = ConfigForm::kPlain,
                    const std::string& data = "") {
    TemplateFolder folder("lua_main");
    // The helper returns a string, and gtest's ASSERT macros can only return from a void function,
    // so a failed write is reported here and the run goes on.
    EXPECT_TRUE(folder.writeFile("main.lua", text, form));
    return runMainScript(folder.file("main.lua"), folder.path(), data);
}

// The text of the first log line holding "VEScriptError: ", from there to
// the end of its line (the logger's closing space left out).
std::string firstScriptError(const std::string& log) {
    const size_t at = log.find("VEScriptError: ");
    if (at == std::string::npos) return "";
    // When the log ends without a newline, find gives npos and the huge count makes substr stop at
    // the end of the log, so a last line that was cut short is still returned.
    std::string line = log.substr(at, log.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

// Each script runs through runMain in a folder of its own, and its log must hold exactly the
// listed error lines, in that order and with nothing after the text.
TEST(ScriptHostLog, FailingMainScripts) {
    struct Case {
        const char* label;
        const char* script;
        // The number of entries is checked as well as their text, so a case also fails when a
        // script logs an additional error.
        std::vector<std::string> lines;  // exact lines, in order
    };
    // An error raised in a global function that main calls ends in that function's name, as in
    // "boom (global f)", while one in main's own body has no such ending. In the last case main is
    // already defined when the top level raises, so the single line is the raised error and no
    // complaint about a missing main may follow it.
    const Case cases[] = {
        {"no main", "x = 1", {"VEScriptError: main.lua: defines no function main(context, data)"}},
        {"error in a global called by main",
         "function f() error('boom') end function main() f() end",
         {"VEScriptError: [string \"main.lua\"]:1: boom (global f)"}},
        {"error in main's own body", "function main() return 1 + nil end",
         {"VEScriptError: [string \"main.lua\"]:1: attempt to perform arithmetic on a nil value"}},
        {"main does not compile", "function main(",
         {"VEScriptError: [string \"main.lua\"]:1: <name> or '...' expected near <eof>"}},
        {"top level raises, main still runs", "function main() end error('top')",
         {"VEScriptError: [string \"main.lua\"]:1: top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = runMain(c.script);
        EXPECT_EQ(countOf(log, "VEScriptError: "), int(c.lines.size())) << log;
        size_t from = 0;
        for (const std::string& line : c.lines) {
            // The logger puts a space before the newline, so searching for the line plus " \n"
            // pins its end: "1: top" would not match a log line reading "1: top level". Starting
            // at from keeps the order.
            const size_t at = log.find(line + " \n", from);
            ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << log;
            // This moves to the closing space of the line just found, so two equal entries would
            // need two log lines.
            from = at + line.size();
        }
    }
}

// error() takes any Lua value, so a script can raise a table, nil, a boolean or a Vec2 instead of
// a message. Each must still give one error line with some text in it.
TEST(ScriptHostLog, ErrorValuesWithoutTextAreLogged) {
    for (const char* value : {"{}", "nil", "true", "Vec2.create()"}) {
        SCOPED_TRACE(value);
        const std::string log = runMain(std::string("function main() error(") + value + ") end");
        EXPECT_EQ(countOf(log, "VEScriptError: "), 1) << log;
        // firstScriptError strips closing spaces, so an error without text would come back as the
        // 14 characters "VEScriptError:", which is shorter than the 15 of the prefix and fails. A
        // missing line gives size 0 and fails too.
        EXPECT_GT(firstScriptError(log).size(), std::string("VEScriptError: ").size()) << log;
    }
}

TEST(ScriptHostLog, MainGetsTheContextAndTheData) {
    const std::string log = runMain(
        "function main(context, data) print('args', select('#', context, data), type(context), data) end",
        ConfigForm::kPlain, "the <data>");
    // print puts tabs between its values. select counts the nil context too, hence 2, then comes
    // the type "nil" for the context, which this run does not supply, and the data string
    // unchanged.
    EXPECT_NE(log.find("args\t2\tnil\tthe <data>"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "VEScriptError"), 0) << log;
}

TEST(ScriptHostLog, PackedAndBomMainFilesRun) {
    // main.lua itself is stored packed in one round and with a byte-order mark in the other, and
    // both must run as the plain text would.
    for (ConfigForm form : {ConfigForm::kPackV1, ConfigForm::kBom}) {
        const std::string log = runMain("function main() print('ran main') end", form);
        EXPECT_NE(log.find("ran main"), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "VEScriptError"), 0) << log;
    }
}

TEST(ScriptHostLog, MissingOrNonFileMainRunsNothing) {
    TemplateFolder folder("lua_missing");
    EXPECT_EQ(runMainScript(folder.file("none.lua"), folder.path()), "");
    // Here the folder itself is given as the main file. An empty result means that neither an
    // error line nor script output was logged, just as for the missing file above.
    EXPECT_EQ(runMainScript(folder.path(), folder.path()), "");
}

// Every module is required from one main.lua that prints a line per result, so the log shows which
// file each name led to and what loading it returned.
TEST(ScriptHostModules, SearcherFindsTemplateFiles) {
    TemplateFolder folder("lua_modules");
    // The dot in require('a.b') stands for a folder level, so this file must be found as a/b.lua.
    ASSERT_TRUE(folder.writeFile("a/b.lua", "return 'a.b plain'"));
    ASSERT_TRUE(folder.writeFile("packed.lua", "return 'packed'", ConfigForm::kPackV1));
    ASSERT_TRUE(folder.writeFile("bom.lua", "return 'bom'", ConfigForm::kBom));
    // Two bytes make a very short file, which still has to load. It holds an empty comment and
    // returns nothing, and require then gives true, hence "tiny=true".
    ASSERT_TRUE(folder.writeFile("tiny.lua", "--"));
    ASSERT_TRUE(folder.writeFile("m.lua", "return 'text'"));
    // With m.lua and m.luac side by side the precompiled file wins: 'm', 'm.lua' and 'm.luac' must
    // all give 'compiled'. An ending written in the module name therefore does not choose the
    // file.
    ASSERT_TRUE(folder.writeFile("m.luac", qvtest::compileLua("return 'compiled'", "m")));
    // Only the template searcher looks for ".luac" files.
    ASSERT_TRUE(folder.writeFile("bad.luac", "return +"));
    // The failing require goes through pcall so that main reaches its end. Uncaught, it would be
    // logged as a script error and break the count of zero at the end of the test.
    ASSERT_TRUE(folder.writeFile("main.lua", R"(
function main()
  print('a.b=' .. require('a.b'))
  print('packed=' .. require('packed'))
  print('bom=' .. require('bom'))
  print('tiny=' .. tostring(require('tiny')))
  print('m=' .. require('m'))
  print('m.lua=' .. require('m.lua') .. ' m.luac=' .. require('m.luac'))
  print('Vec2 module=' .. tostring(require('Vec2') == Vec2))
  print('searchers=' .. #package.searchers)
  local ok, err = pcall(require, 'bad')
  print('bad=' .. tostring(ok) .. ' ' .. err)
end)"));
    const std::string log = runMainScript(folder.file("main.lua"), folder.path());
    for (const char* line : {"a.b=a.b plain\n", "packed=packed\n", "bom=bom\n", "tiny=true\n",
                             "m=compiled\n", "m.lua=compiled m.luac=compiled\n",
                             "Vec2 module=true\n", "searchers=2\n", "bad=false "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A module that does not compile says so, naming the file and the line.
    EXPECT_NE(log.find("module 'bad' does not compile (" + folder.file("bad.luac") +
                       "): [string \"bad\"]:1: unexpected symbol near '+'"),
              std::string::npos)
        << log;
    // The searcher has to raise the compile error itself. If it just reported no match, require
    // would try the remaining searchers and end with "not found", hiding the real cause.
    EXPECT_EQ(log.find("module 'bad' not found"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "VEScriptError"), 0) << log;
}

TEST(ScriptHostModules, SearchPathEntries) {
    TemplateFolder folder("lua_path");
    ASSERT_TRUE(folder.writeFile("main.lua", "function main() print('path=' .. package.path) end"));
    const std::string withFolder = runMainScript(folder.file("main.lua"), folder.path());
    // The script folder is the last entry of package.path; the newline in the searched text comes
    // from print and proves that nothing follows it.
    EXPECT_NE(withFolder.find(";" + folder.path() + "/?.lua\n"), std::string::npos) << withFolder;
    const std::string empty = runMainScript(folder.file("main.lua"), "");
    // With an empty folder name the added entry shrinks to "/?.lua", directly behind the ".lua"
    // that ends the entry before it.
    EXPECT_NE(empty.find(".lua;/?.lua\n"), std::string::npos) << empty;
}

// The script lists the keys of _G and of the library tables and compares them with fixed strings,
// so adding or removing a global or library function means changing this test too.
TEST(ScriptHostSandbox, LibrariesHoldOnlyWhatIsAllowed) {
    TemplateFolder folder("lua_sandbox");
    ASSERT_TRUE(folder.writeFile("data.txt", "line one\nline two\n"));
    // The test does not create this file; it exists afterwards only if one of the script's
    // attempts to open it for writing got through.
    const std::string written = folder.file("written.txt");
    // keys() sorts by byte value, so capitals come first, then the names with an underscore, then
    // lower case, and a new name has to be put in at that place. checkNames leaves out the globals
    // that belong to the checks, and does so for _G alone. The io table offers no default input or
    // output, which is why lines, close, dofile and loadfile without an argument must raise an
    // error.
    const std::string code = R"(
local checkNames = {DATA = 1, WRITTEN = 1, abuse = 1, check = 1, fails = 1, near = 1, noCrash = 1, checkFailures = 1}
local function keys(t)
  local list = {}
  for k in pairs(t) do
    if t ~= _G or not checkNames[k] then list[#list + 1] = tostring(k) end
  end
  table.sort(list)
  return table.concat(list, " ")
end
check("_G", function() return keys(_G) end,
  "AVFileType AVSourceScript AVSourceType Affine AudioManager BlendMode Box3 Color Config " ..
  "CoordinateSystemMode DynamicSourceComp DynamicSourceFillType Euler FilterManager Float " ..
  "LayerResampleMode LayerTypes Mat4 Quaternion Range RenderAVLayer RenderCameraLayer RenderComp " ..
  "RenderContext RenderLayer RenderManager RenderPass RotationOrder TemplateType TimeRange " ..
  "TimeUnit TrackMatteType Vec2 Vec3 Vec4 _G _VERSION " ..
  "assert collectgarbage coroutine dofile error " ..
  "getmetatable io ipairs load loadfile math next os package pairs pcall print rawequal rawget " ..
  "rawlen rawset require select setmetatable string table tonumber tostring type utf8 xpcall")
check("io", function() return keys(io) end, "close lines open type")
check("os", function() return keys(os) end, "clock date difftime time")
check("package", function() return keys(package) end,
  "config cpath loaded path preload searchers")
check("searchers", function() return #package.searchers end, 2)
check("no debug module", function() return package.loaded.debug end, nil)
check("open for writing", function()
  local f, message = io.open(WRITTEN, "w")
  return f, type(message)
end, nil, "string")
check("open for appending", function() return (io.open(WRITTEN, "a+")) end, nil)
check("read a file", function()
  local f = io.open(DATA, "rb")
  local text = f:read("a")
  f:close()
  return text
end, "line one\nline two\n")
check("lines of a named file", function()
  local n = 0
  for line in io.lines(DATA) do n = n + 1 end
  return n
end, 2)
check("handle writes fail", function()
  local f = io.open(DATA)
  local ok = f:write("x")
  io.close(f)
  return ok, io.type(f)
end, nil, "closed file")
fails("dofile without a name", function() dofile() end, "bad argument #1 to 'dofile'")
fails("loadfile without a name", function() loadfile() end, "bad argument #1 to 'loadfile'")
fails("lines without a name", function() io.lines() end, "bad argument #1 to 'lines'")
fails("close without a handle", function() io.close() end, "bad argument #1 to 'close'")
check("os.time", function() return math.type(os.time()) end, "integer")
)";
    // Both names are set as globals ahead of the checks, which is why checkNames has to list them.
    const std::string code2 = "WRITTEN = '" + written + "'\nDATA = '" + folder.file("data.txt") + "'\n" + code;
    // runLuaChecks returns the text of the failed checks, so an empty string means that all of
    // them passed.
    EXPECT_EQ(runLuaChecks(code2, folder.path()), "");
    EXPECT_FALSE(FileManager::exist(written));
}

// Reads go only to the allowed folders and named files, as text for code:
// every refusal is one nil and a warning naming the path.
TEST(ScriptHostSandbox, ReadsStayInsideTheAllowedFoldersAndCodeIsText) {
    TemplateFolder folder("lua_reads");
    // Just the first folder is handed to runLuaChecks, so this one stays outside what the script
    // may read.
    TemplateFolder outside("lua_outside");
    ASSERT_TRUE(folder.writeFile("inside.txt", "inside"));
    ASSERT_TRUE(folder.writeFile("code.lua", "return 'text chunk'"));
    ASSERT_TRUE(folder.writeFile("code.luac", qvtest::compileLua("return 'binary chunk'", "code")));
    // The content is valid Lua, so loadfile and dofile could not fail on its syntax. A nil from
    // them must come from the path being refused.
    ASSERT_TRUE(outside.writeFile("secret.txt", "return 'outside-marker'"));
    ASSERT_TRUE(outside.writeFile("mod.lua", "return 'outside module'"));
    // The link's own path lies inside the allowed folder and its target outside, so comparing the
    // path text alone would let it through.
    ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), folder.file("link.txt").c_str()), 0);
    // Opening a fifo for reading normally blocks until a writer appears, so the host must refuse
    // it before opening, or the test would hang instead of failing.
    ASSERT_EQ(mkfifo(folder.file("pipe.txt").c_str(), 0600), 0);
    // count() returns the number of results and the first one, so "1, nil" demands exactly one nil
    // with no message behind it. The climbing case takes the last part of OUT and goes up one
    // level from IN, which leads to the file only while both test folders share a parent. The last
    // check edits package.path and package.cpath and expects require to miss the outside module
    // all the same.
    const std::string code = "IN, OUT = '" + folder.path() + "', '" + outside.path() + "'\n" + R"(
local function count(...) return select('#', ...), (...) end
check("inside", function() local f = io.open(IN .. '/inside.txt') local t = f:read('a') f:close() return t end, "inside")
check("outside file", function() return count(io.open(OUT .. '/secret.txt')) end, 1, nil)
check("climbing out", function() return count(io.open(IN .. '/../' .. OUT:match('[^/]+$') .. '/secret.txt')) end, 1, nil)
check("symbolic link out", function() return count(io.open(IN .. '/link.txt')) end, 1, nil)
check("fifo", function() return count(io.open(IN .. '/pipe.txt')) end, 1, nil)
check("device", function() return count(io.open('/dev/zero')) end, 1, nil)
check("lines outside", function() return count(io.lines(OUT .. '/secret.txt')) end, 1, nil)
check("loadfile outside", function() return count(loadfile(OUT .. '/secret.txt')) end, 1, nil)
check("dofile outside", function() return count(dofile(OUT .. '/secret.txt')) end, 1, nil)
check("dofile text", function() return dofile(IN .. '/code.lua') end, "text chunk")
check("loadfile with env", function() return loadfile(IN .. '/code.lua', 't', {})() end, "text chunk")
check("loadfile binary", function() local f, m = loadfile(IN .. '/code.luac') return f, m:find('binary chunk') ~= nil end, nil, true)
check("load binary", function() return (load(string.dump(function() return 1 end), 'x', 'b')) end, nil)
check("load binary, no mode", function() return (load(string.dump(function() return 1 end))) end, nil)
check("load text", function() return load('return 7')() end, 7)
check("no searchpath", function() return package.searchpath end, nil)
check("path edits do not move require", function()
  package.path = OUT .. '/?.lua'
  package.cpath = OUT .. '/?.so'
  return (pcall(require, 'mod'))
end, false)
)";
    // The warnings go to standard output while runLuaChecks returns only failed checks, so the
    // output is captured around the call to look at both.
    testing::internal::CaptureStdout();
    const std::string failures = runLuaChecks(code, folder.path());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, "");
    // The fifo lies in an allowed folder and is refused for its file type, so its warning has a
    // different wording. The last three entries stop before the path.
    const std::vector<std::string> lines = {
        "Script io.open path refused: " + outside.path() + "/secret.txt",
        "Script io.open path refused: " + folder.path() + "/link.txt",
        "Script io.open path refused (no regular file): " + folder.path() + "/pipe.txt",
        "Script loadfile path refused: ", "Script dofile path refused: ", "Script io.lines path refused: "};
    for (const std::string& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A refusal may name the path but must not carry anything from the file's content into the
    // log.
    EXPECT_EQ(log.find("outside-marker"), std::string::npos) << log;
}

// A script can reach the metatable of a box and rewrite its super list and __name. The Vec3 here
// claims to be a Vec2 in both fields, and Vec2 methods must still reject it, as an argument and as
// the receiver.
TEST(ScriptHostSandbox, SuperEditsChangeNoClassTest) {
    EXPECT_EQ(runLuaChecks(R"(
local v2, v3 = Vec2.create(1, 2), Vec3.create(1, 2, 3)
getmetatable(v3).super = {"Vec2Script"}
getmetatable(v3).__name = "Vec2Script"
fails("Vec2 method given a Vec3", function() return v2:dot(v3) end, "param is invalid")
fails("Vec2 receiver swapped", function() return getmetatable(v2).getX(v3) end, "param is invalid")
check("box key that is no string", function() return v2[true], v2[{}] end, nil, nil)
)"),
              "");
}

TEST(ScriptHostSandbox, MethodLookupOfAClassWithASuperClass) {
    ScriptManager manager;
    lua_State* L = manager.getLuaState();
    ASSERT_NE(L, nullptr);
    // The class metatable is taken from the Lua registry and published as the global MT, so the
    // chunk below can index it directly without creating a RenderContext.
    luaL_getmetatable(L, "RenderContextScript");
    lua_setglobal(L, "MT");
    // r[1] reads the real superclass name. r[2] joins four lookups that find nothing, by a
    // boolean, a table, an unknown name and a number, into "nilnilnilnil". r[3] is read after the
    // super entry was changed to Vec2Script and must still be nil, so getX is not picked up
    // through the edited list.
    const char* code = R"(
local r = {}
r[1] = MT.super[1]
r[2] = tostring(MT[true]) .. tostring(MT[{}]) .. tostring(MT.noSuchMethod) .. tostring(MT[7])
MT.super[1] = "Vec2Script"
r[3] = tostring(MT.getX)
return table.concat(r, " ")
)";
    ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "RenderManagerScript nilnilnilnil nil");
}

// The limit has to end a run even when the script catches errors, so two of the cases wrap the
// endless loop in pcall.
TEST(ScriptHostBounds, EndlessLoopsStopAtTheTimeLimit) {
    ScriptManager::setTimeLimit(1.0);
    // In the pcall case the outer loop starts the inner one again after each caught error, so
    // raising once is not enough. In the coroutine case the first error kills the coroutine and
    // later calls fail at once, which leaves the loop in main itself to be stopped.
    const struct {
        const char* label;
        const char* script;
    } cases[] = {
        {"loop in main", "function main() while true do end end"},
        {"loop at top level", "while true do end function main() end"},
        {"loop behind pcall", "function main() while true do pcall(function() while true do end end) end end"},
        {"loop in a coroutine", "function main() local c = coroutine.wrap(function() while true do end end) "
                                "while true do pcall(c) end end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = runMain(c.script);
        EXPECT_NE(firstScriptError(log).find("script time limit exceeded"), std::string::npos) << log;
    }
    // The limit is a static setting shared by later tests in the process, so it is put back. The
    // loop above uses EXPECT, so a failed case does not skip this line.
    ScriptManager::setTimeLimit(ScriptManager::kDefaultTimeLimitSeconds);
}

// Boxed copies live outside the Lua heap but count against its cap, and
// give their bytes back when collected.
TEST(ScriptHostBounds, BoxedCopiesCountAgainstTheHeapCap) {
    // This is 4194304 bytes, small enough for the fill loop to reach the cap quickly.
    const size_t limit = size_t(4) << 20;
    ScriptManager::setHeapLimit(limit);
    ScriptManager manager;
    lua_State* L = manager.getLuaState();
    ASSERT_NE(L, nullptr);
    // The loop keeps every box reachable until an allocation fails and pcall catches the error. n
    // is raised before each create, so it includes the failed attempt. Collecting twice matters
    // because Lua runs an object's finaliser in one cycle and frees its memory in a later one.
    const char* fill = R"(
local kept, n = {}, 0
local ok = pcall(function() while true do n = n + 1 kept[n] = Mat4.create() end end)
kept = nil
collectgarbage()
collectgarbage()
return n
)";
    ASSERT_EQ(luaL_dostring(L, fill), LUA_OK) << lua_tostring(L, -1);
    const lua_Integer boxes = lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Each box costs its userdata, its table slot and its copy: far fewer fit.
    EXPECT_GT(boxes, 1000);
    // The 40 bytes stand for the userdata and table slot of each box. If sizeof(Mat4) were 64, a
    // box would count for at least 104 bytes and no more than 40329 could fit. Copies left out of
    // the count would let the number go past such a bound.
    EXPECT_LE(size_t(boxes) * (sizeof(Mat4) + 40), limit) << boxes;
    // Collected boxes give their bytes back: the same number fits again.
    ASSERT_EQ(luaL_dostring(L, fill), LUA_OK) << lua_tostring(L, -1);
    // Bytes that were not given back would leave less room for the second run. After 20000 boxes
    // in the first, the second must reach between 19000 and 21000.
    EXPECT_NEAR(double(lua_tointeger(L, -1)), double(boxes), double(boxes) * 0.05);
    ScriptManager::setHeapLimit(ScriptManager::kDefaultHeapLimitBytes);
}

TEST(ScriptHostBounds, HeapCapRefusesToGrow) {
    ScriptManager::setHeapLimit(size_t(64) << 20);
    // 1 << 28 asks for a string of 256 MiB, four times the cap, so one large request has to be
    // refused.
    const std::string log = runMain("function main() local s = string.rep('x', 1 << 28) end");
    EXPECT_NE(firstScriptError(log).find("not enough memory"), std::string::npos) << log;
    // Here the heap fills up with many small tables instead. The error comes at top level before
    // the definition of main is reached, so main cannot run.
    const std::string top = runMain("local t = {} for i = 1, 1 << 30 do t[i] = {} end function main() print('main ran') end");
    // The whole line is compared: an out-of-memory error at top level carries no line number, so
    // the file name stands in front, and the limit is given in MiB.
    EXPECT_EQ(firstScriptError(top), "VEScriptError: main.lua: not enough memory (the script heap limit of 64 MiB)")
        << top;
    EXPECT_EQ(top.find("main ran"), std::string::npos) << top;
    ScriptManager::setHeapLimit(ScriptManager::kDefaultHeapLimitBytes);
}

// Each failure is an ERROR line naming main.lua and, where there is one,
// the line, and is handed to the caller once.
TEST(ScriptHostLog, FailuresAreKeptForTheCaller) {
    // The object stored in the global kept lives until the Lua state closes, so its error comes
    // after main has returned. The unreferenced one is finalised by collectgarbage, and main must
    // go on after it. Level 0 makes error() add no position, so the host puts "main.lua: " in
    // front, even where the text begins with "12:30:45", which resembles a file and line.
    const struct {
        const char* label;
        const char* script;
        std::vector<std::string> errors;  // each kept text begins so
    } cases[] = {
        {"syntax error", "function main(context)\n  local x = = 1\nend", {"[string \"main.lua\"]:2: unexpected symbol"}},
        {"runtime error", "function main(context)\n  local box\n  box.x = 1\nend",
         {"[string \"main.lua\"]:3: attempt to index a nil value (local 'box')"}},
        {"time limit", "function main()\n  while true do end\nend", {"[string \"main.lua\"]:2: script time limit exceeded"}},
        {"finaliser at close", "function main()\n  kept = setmetatable({}, {__gc = function() error('in gc') end})\nend",
         {"error in a __gc finaliser: [string \"main.lua\"]:2: in gc"}},
        {"finaliser while running", "function main()\n  setmetatable({}, {__gc = function() error('early') end})\n"
                                    "  collectgarbage()\n  print('main went on')\nend",
         {"error in a __gc finaliser: [string \"main.lua\"]:2: early"}},
        {"no main", "x = 1", {"main.lua: defines no function main"}},
        // A position is only "<file>:<line>:" at the start of the text.
        {"time inside a text without position", "function main()\n  error('stopped at 12:30:45 today', 0)\nend",
         {"main.lua: stopped at 12:30:45 today"}},
        {"text beginning with a time", "function main()\n  error('12:30:45 stopped', 0)\nend",
         {"main.lua: 12:30:45 stopped"}},
        {"clean", "function main() end", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the endless loop waits for the short limit; the others get
        // room for a busy machine.
        ScriptManager::setTimeLimit(std::string(c.label) == "time limit" ? 1.0
                                                                         : ScriptManager::kDefaultTimeLimitSeconds);
        TemplateFolder folder("lua_errors");
        ASSERT_TRUE(folder.writeFile("main.lua", c.script));
        std::vector<std::string> errors;
        testing::internal::CaptureStdout();
        {
            // The inner block destroys the script before anything is checked, because errors from
            // finalisers at close arise only then. The errors vector is declared outside so that
            // it outlives the script that writes to it.
            ScriptContext script(nullptr, &errors);
            script.runFile(folder.file("main.lua"), folder.path(), "");
        }
        // The capture works below the stream, so text still in the cout buffer would be missing
        // from the log without this flush.
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        // A difference in size has to end the test here, since the loop uses one index for both
        // lists.
        ASSERT_EQ(errors.size(), c.errors.size()) << log;
        for (size_t i = 0; i < errors.size(); ++i) {
            // rfind with position 0 can match at the start alone, so this is a test for a prefix.
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
            // The text handed to the caller must also appear in the log word for word, behind the
            // error prefix.
            EXPECT_NE(log.find("VEScriptError: " + errors[i]), std::string::npos) << log;
        }
        EXPECT_EQ(countOf(log, "VEScriptError: "), int(c.errors.size())) << log;
        if (std::string(c.label) == "finaliser while running") {
            EXPECT_NE(log.find("main went on"), std::string::npos) << log;
        }
    }
    ScriptManager::setTimeLimit(ScriptManager::kDefaultTimeLimitSeconds);
}

// A script whose failures never stop (here a failing finaliser per object)
// keeps and logs the first ones, then one line for the rest; the count has
// them all.
TEST(ScriptHostLog, FailuresPastTheCapAreOnlyCounted) {
    const size_t cap = ScriptManager::kMaxScriptErrors;
    // The first round makes exactly as many errors as are kept, which must not yet produce the
    // closing line. The second goes 250 past that.
    for (const size_t made : {cap, cap + 250}) {
        SCOPED_TRACE(made);
        TemplateFolder folder("lua_error_flood");
        // The global table keeps every object alive while main runs, so all the finalisers fail
        // when the state closes, one error for each object.
        ASSERT_TRUE(folder.writeFile("main.lua", "function main()\n  kept = {}\n  for i = 1, " +
                                                         std::to_string(made) +
                                                         " do\n    kept[i] = setmetatable({}, {__gc = "
                                                         "function() error('gc ' .. i) end})\n  end\nend"));
        std::vector<std::string> errors;
        size_t count = 0;
        testing::internal::CaptureStdout();
        {
            // The third argument receives the full number of errors, including those that are
            // neither kept nor logged. It is read after the block, once closing the script has
            // added its share.
            ScriptContext script(nullptr, &errors, &count);
            script.runFile(folder.file("main.lua"), folder.path(), "");
        }
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, made);
        ASSERT_EQ(errors.size(), cap);
        for (const std::string& error : errors)
            EXPECT_EQ(error.rfind("error in a __gc finaliser: ", 0), 0u) << error;
        // With 250 errors past the cap this reads "250 more script errors were not logged". At
        // exactly the cap it would say 0, and that line must be absent.
        const std::string more = "VEScriptError: " + std::to_string(made - cap) + " more script errors were not logged";
        // The closing line has the same prefix as the others, so it adds one to the count when the
        // cap was passed.
        EXPECT_EQ(countOf(log, "VEScriptError: "), int(cap + (made > cap ? 1 : 0))) << log;
        EXPECT_EQ(log.find(more) != std::string::npos, made > cap) << log;
    }
}
