// Misuse of bound functions named in the log, and frame arguments that are
// not integers, as a script sees them.
#include <gtest/gtest.h>

#include <string>

#include "ManagerFixture.h"
#include "ScriptFixture.h"
#include "renderer/RenderAVLayer.h"

using qvtest::countOf;
using qvtest::runLuaChecksInMain;

namespace {

// A manager of 25 frames with one AV layer "box".
struct BoxScene {
    qvtest::TestManager manager{100, 64, 48, 25.0f, 25};
    BoxScene() {
        auto* layer = new Quorvane::Core::RenderAVLayer(&manager);
        layer->setUIKey("box");
        manager.addLayer(layer, false, Quorvane::Core::kLayerGroupContent);
    }
};

// The log lines holding text.
std::string linesWith(const std::string& log, const std::string& text) {
    std::string lines;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t begin = log.rfind('\n', at) + 1;
        lines += log.substr(begin, log.find('\n', at) - begin) + "\n";
    }
    return lines;
}

}  // namespace

// Each misuse gives one WARNING naming the function and the argument; the
// call answers as it always did.
TEST(ScriptMisuse, WrongArgumentsAndKeysAreNamed) {
    const struct {
        const char* call;
        const char* warning;  // after "<function>: "
    } cases[] = {
        {"ctx:setBackgroundColor('#00FF00')", "setBackgroundColor: argument #1 is a string, a Color is needed"},
        {"ctx:getLayerByUIKey(42)", "getLayerByUIKey: argument #1 is an integer, a string is needed"},
        {"ctx:getLayerByUIKey('boks')", "getLayerByUIKey: argument #1 'boks' names no layer of this composition"},
        {"ctx:source('red')", "source: argument #1 'red' names no source"},
        {"ctx:getLayerByUIKey('box'):setSourceID('gren')", "setSourceID: argument #1 'gren' names no source"},
        {"ctx:getLayerByUIKey('box'):setPositionAtTime('abc', {})",
         "setPositionAtTime: argument #2 is a table, a frame number is needed"},
        {"ctx:getLayerByUIKey('box'):setPositionAtTime('abc', 3)",
         "setPositionAtTime: argument #1 is a string, a Vec3 is needed"},
        {"ctx:getLayerByUIKey('box'):getPosition(0/0)", "getPosition: argument #1 is NaN, a finite frame number is needed"},
        {"ctx:getLayerByUIKey('box'):getPosition(math.huge)",
         "getPosition: argument #1 is an infinity, a finite frame number is needed"},
        {"ctx:getLayerByUIKey('box'):setEnabled(nil)", "setEnabled: argument #1 is nil, a boolean is needed"},
        {"ctx:getLayerByUIKey('box'):uiKey(1)", "uiKey: takes 0 argument(s), got 1"},
        {"Color.create('red')", "create: argument #1 'red' is no colour text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        BoxScene scene;
        std::string log;
        // Three calls from one line, one from another: two warnings.
        const std::string code = std::string("for i = 1, 3 do local _ = ") + c.call + " end\nlocal _ = " + c.call;
        EXPECT_EQ(runLuaChecksInMain(code, &scene.manager, &log), "") << log;
        const std::string lines = linesWith(log, c.warning);
        EXPECT_EQ(countOf(lines, "\n"), 2) << log;
        EXPECT_EQ(countOf(lines, "[WARNING]"), 2) << lines;
        EXPECT_EQ(countOf(log, "Script misuse at"), 2) << log;
        EXPECT_EQ(log.find("VEScriptError"), std::string::npos) << log;
    }
}

// Right calls stay silent, and keep answering as before.
TEST(ScriptMisuse, RightCallsAreSilent) {
    BoxScene scene;
    std::string log;
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local box = ctx:getLayerByUIKey('box')
check("found", function() return box:uiKey() end, "box")
box:setEnabled(false)
check("enabled", function() return box:enabled() end, false)
ctx:setBackgroundColor(Color.create('#00FF00'))
check("colour", function() local c = Color.create('#0f0') return c:r(), c:g() end, 0.0, 1.0)
)lua", &scene.manager, &log),
              "")
        << log;
    EXPECT_EQ(log.find("Script misuse"), std::string::npos) << log;
}

// A float frame is the frame it lies in; the box keeps its place before it.
TEST(ScriptMisuse, FloatFramesAreTheFrameTheyLieIn) {
    BoxScene scene;
    std::string log;
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local box = ctx:getLayerByUIKey('box')
local function x(frame) return box:getPosition(frame):getX() end
local before = x(0)
box:setPositionAtTime(Vec3.create(before + 10, 0, 0), 0)
box:setPositionAtTime(Vec3.create(before + 30, 0, 0), ctx:duration() / 2)
check("frame 0 keeps its place", function() return x(0) end, before + 10)
check("12.5 is frame 12", function() return x(12), x(12.5), x(12.99) end, before + 30, before + 30, before + 30)
check("moved by frame 20", function() return x(20) end, before + 30)
check("negative float", function() return x(-0.5) == x(-1) end, true)
check("no frame answers nil", function() return box:getPosition(0/0), box:getPosition(-math.huge) end, nil, nil)
)lua", &scene.manager, &log),
              "")
        << log;
}

// Other keys at one call site are the same misuse: one line, not one per key.
TEST(ScriptMisuse, OneLinePerCallSiteWhateverTheKey) {
    BoxScene scene;
    std::string log;
    EXPECT_EQ(runLuaChecksInMain("for i = 1, 50 do local _ = ctx:source('key' .. i) end", &scene.manager, &log), "")
        << log;
    EXPECT_EQ(countOf(log, "Script misuse at"), 1) << log;
    EXPECT_NE(log.find("source: argument #1 'key1' names no source"), std::string::npos) << log;
}
