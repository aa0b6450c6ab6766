// What a script changes around the scene through the render context: the
// project's extra audio tracks (AudioManager), the configuration (Config,
// TemplateType) and the manager's frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ManagerFixture.h"
#include "MediaFixtures.h"
#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include "renderer/RenderCameraLayer.h"
#include "scripting/RenderAVLayerScript.h"
#include "scripting/RenderCameraLayerScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/RenderContextScript.h"
#include "scripting/RenderLayerScript.h"
#include "scripting/RenderManagerScript.h"
#include "scripting/RenderPassScript.h"

using qvtest::runLuaChecksInMain;

// The script adds one real track, changes it and removes it again, while the refused and failed
// adds in between must leave the count at one. A setter answers with the stored value, and an id
// that names no track raises no Lua error, whereas an id or value of the wrong Lua type does.
TEST(ScriptAudioManager, TracksOfTheProject) {
    qvtest::TempFolder dir;
    const std::string tone = dir.file("tone.m4a");
    // ASSERT stops the test here when ffmpeg fails, since the checks below need the file. The AAC
    // encoder works in blocks of 1024 samples, about 23 ms at 44100 Hz, so the length is compared
    // with a tolerance of 0.05 s and not exactly.
    ASSERT_TRUE(qvtest::runFfmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-c:a", "aac", tone}));
    qvtest::TemplateFolder files("lua_audio");
    ASSERT_TRUE(files.writeFile("silent.txt", "no audio here"));
    qvtest::TestManager manager;
    std::string log;
    // The paths are pasted into single-quoted Lua strings, so a quote or backslash in one would
    // break the script. TONE and SILENT are assigned as globals ahead of the checks that use them.
    const std::string code = "TONE, SILENT = '" + tone + "', '" + files.file("silent.txt") + "'\n" + R"lua(
check("empty list", function() return AudioManager.numTracks(ctx) end, 0.0)
local id = AudioManager.addTrack(ctx, TONE)
check("id", function() return type(id), #id > 0 end, "string", true)
check("one track", function() return AudioManager.numTracks(ctx) end, 1.0)
near("its length", AudioManager.duration(ctx, id), 1.0, 0.05)
check("defaults", function()
  return AudioManager.inPoint(ctx, id), AudioManager.startTime(ctx, id), AudioManager.endTime(ctx, id),
         AudioManager.volume(ctx, id), AudioManager.fadeInDuration(ctx, id), AudioManager.fadeOutDuration(ctx, id) end,
  0.0, 0.0, 0.0, 1.0, 0.0, 0.0)
check("setVolume returns the value", function() return AudioManager.setVolume(ctx, id, 0.5) end, 0.5)
check("volume", function() return AudioManager.volume(ctx, id) end, 0.5)
check("setter on a missing id", function() return AudioManager.setVolume(ctx, "none", 0.5) end)
check("getter on a missing id", function() return AudioManager.volume(ctx, "none") end)
check("file without audio", function() return AudioManager.addTrack(ctx, SILENT) end)
check("device", function() return AudioManager.addTrack(ctx, "/dev/zero") end)
check("URL", function() return AudioManager.addTrack(ctx, "http://127.0.0.1:9/x.mp4") end)
check("still one track", function() return AudioManager.numTracks(ctx) end, 1.0)
fails("not the context", function() return AudioManager.addTrack(Vec2.create(), "x") end,
  "bad argument #1 to 'addTrack' (param is invalid)")
fails("id of no string", function() return AudioManager.volume(ctx, {}) end, "bad argument #2 to 'volume'")
fails("value of no number", function() return AudioManager.setVolume(ctx, id, "x") end, "bad argument #3 to 'setVolume'")
AudioManager.removeTrack(ctx, id)
AudioManager.removeTrack(ctx, {})
check("removed", function() return AudioManager.numTracks(ctx) end, 0.0)
print("removed id " .. id)
)lua";
    // Both files lie in the two folders passed here. /dev/zero and the URL lie in neither, and the
    // log must name each of them as refused.
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log, {dir.path(), files.path()}), "") << log;
    const size_t at = log.find("removed id ");
    // Without a match, at would be npos, and at + 11 would wrap round to 10 and cut a meaningless
    // id out of the log.
    ASSERT_NE(at, std::string::npos) << log;
    // "removed id " is 11 characters long, so the id runs from at + 11 to the end of that line.
    // With at = 100 and the newline at 147, its length is 147 - 100 - 11 = 36.
    const std::string id = log.substr(at + 11, log.find('\n', at) - at - 11);
    // The space after the id makes the match cover the whole id and not just the beginning of a
    // longer one.
    EXPECT_NE(log.find("Delete track " + id + " "), std::string::npos) << log;
    EXPECT_NE(log.find("Script media path refused: /dev/zero"), std::string::npos) << log;
    EXPECT_NE(log.find("Script media path refused: http://127.0.0.1:9/x.mp4"), std::string::npos) << log;
    EXPECT_TRUE(manager.project().audioTracks()->empty());
}

TEST(ScriptConfig, ProjectConfiguration) {
    // A fractional rate shows the two views apart: the context answers the whole number 29, while
    // the config keeps the fraction, which the script rounds to 2997 hundredths.
    qvtest::TestManager manager(100, 64, 48, 29.97f, 10);
    qvtest::TemplateFolder folder("lua_config");
    // This one file serves two checks: datas exists but holds no template, so a config made from
    // it is not valid, and loadDataFile("rows.json") finds the file when given the parent folder.
    ASSERT_TRUE(folder.writeFile("datas/rows.json", "[1, 2]"));
    std::string log;
    // The order matters at the end: the deletes come last because the earlier checks still read
    // config and missing. A folder outside the readable ones gives exactly one nil, which
    // select('#') tells from no value at all, while a readable folder without a template gives a
    // box whose isValid is false.
    const std::string code = "FOLDER = '" + folder.path() + "'\n" + R"lua(
local config = ctx:config()
check("render's config", function() return config:isValid(), config:mainCompWidth(), config:mainCompHeight(), config:mainCompName() end,
  true, 64, 48, "test-main")
check("frame rate of the manager", function() return ctx:frameRate() end, 29)
check("frame rate of the config", function() return math.floor(config:frameRate() * 100 + 0.5) end, 2997)
check("template type", function() return config:templateType(), TemplateType.kNormalTemplate, TemplateType.kFilterTemplate, TemplateType.kImage end, 1, 1, 4, 16)
check("extra argument gives nil", function() return config:isValid(1), ctx:frameRate(1), config:version(2) end, nil, nil, nil)
check("another class gives nil", function() return config.isValid(Vec2.create()) end, nil)
check("folder outside the readable ones", function() return select('#', Config.create("/nonexistent")), Config.create("/nonexistent") end, 1, nil)
local missing = Config.create(FOLDER .. "/datas")
check("folder without a template", function() return missing:isValid() end, false)
check("create with a number", function() return Config.create(1), Config.create("a", 2), Config.create() end, nil, nil, nil)
local loaded = Config.create('{"version": "2.0.0"}', FOLDER)
check("data file", function() return loaded:loadDataFile("rows.json"), loaded:loadDataFile("missing.json") end, "[1, 2]", "")
check("background colour copy", function()
  config:setBackgroundColor(Color.create(1, 0, 0, 1))
  return config:backgroundColor():r(), config:backgroundColor():g() end, 1.0, 0.0)
Config.deleteConfig(config)
check("refused delete leaves the render's config", function() return config:isValid() end, true)
Config.deleteConfig(missing)
check("deleted config box stays harmless", function() return missing:isValid() end, false)
)lua";
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log, {folder.path()}), "") << log;
    EXPECT_NE(log.find("Config.deleteConfig refused"), std::string::npos) << log;
    // The script deletes two configs, the render's own and the one it created. A count of 1 shows
    // that the second delete was not refused.
    EXPECT_EQ(qvtest::countOf(log, "Config.deleteConfig refused"), 1) << log;
}

// Every scene and project method reached from the context, with unsuitable
// arguments: nil, nothing or a Lua error, never a crash (also run under the
// sanitizers).
TEST(ScriptSceneAbuse, EveryMethodOfTheContextChain) {
    // Collects the names as quoted items for a Lua table constructor, which accepts the comma left
    // after the last one. Reading the registration tables brings a newly registered method into
    // the test without an edit here.
    std::string names;
    // The inner loop stops at the entry whose name is null, so each table must end with one.
    for (const luaL_Reg* table :
         {Quorvane::Core::RenderPassScript::methods, Quorvane::Core::RenderLayerScript::methods,
          Quorvane::Core::RenderAVLayerScript::methods, Quorvane::Core::RenderCompScript::methods,
          Quorvane::Core::RenderCameraLayerScript::methods,
          Quorvane::Core::RenderManagerScript::methods, Quorvane::Core::RenderContextScript::methods})
        for (const luaL_Reg* r = table; r->name; ++r) names += std::string("'") + r->name + "', ";
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    std::string log;
    // Each function is called in two forms: with a proper object put first, so that the later
    // arguments are the bad ones, and bare, so that the object itself is unsuitable too. The last
    // check shows that the context and its config survived the calls.
    const std::string code = "local names = {" + names + "}\n" + R"lua(
local config = ctx:config()
local boxes = {Vec2.create(), ctx, config, Color.create(), TimeUnit.create(), Mat4.create(), Vec3.create()}
for _, name in ipairs(names) do
  abuse(name, function(...) return ctx[name](ctx, ...) end, boxes)
  abuse(name, function(...) return ctx[name](...) end, boxes)
end
for fname, fn in pairs(getmetatable(config)) do
  if type(fn) == "function" then
    abuse("Config:" .. fname, function(...) return fn(config, ...) end, boxes)
    abuse("Config:" .. fname, fn, boxes)
  end
end
local source = ctx:source(ctx:createSolidSource(Color.create(), 4, 4))
for fname, fn in pairs(getmetatable(source)) do
  if type(fn) == "function" then
    abuse("AVSourceScript:" .. fname, function(...) return fn(source, ...) end, boxes)
    abuse("AVSourceScript:" .. fname, fn, boxes)
  end
end
for _, class in ipairs({Config, AudioManager, RenderAVLayer, RenderCameraLayer, RenderComp}) do
  for fname, fn in pairs(class) do abuse(fname, fn, boxes) end
end
check("context still answers", function() return ctx:frameRate(), config:isValid() end, 25, true)
)lua";
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log), "") << log;
}

// A camera of the composition, reached through the context's layer list.
TEST(ScriptCamera, CameraMethods) {
    qvtest::TestManager manager(100, 1280, 720, 25.0f, 10);
    auto* camera = new Quorvane::Core::RenderCameraLayer(&manager);
    camera->setLayerID("cam");
    manager.addLayer(camera, false, Quorvane::Core::kLayerGroupContent);
    std::string log;
    // Copies the number, not the matrix pointer, so that it still holds the value from before the
    // scripts.
    const float projection5 = camera->getProjectionMatrix()->m[5];
    // 1280 / 720 is 1.7777, which the script floors to 1777 thousandths. The aspect is read before
    // setFilmWidth(100) changes the width.
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local cam = ctx:layer("cam")
check("boxed as a camera", function() return getmetatable(cam).__name, cam:layerID() end, "RenderCameraLayerScript", "cam")
check("film", function() return cam:getFilmWidth(), cam:getFilmHeight(), math.floor(cam:getAspect() * 1000) end, 1280.0, 720.0, 1777)
cam:setFov(30, false)
cam:setFilmWidth(100)
check("film width stored", function() return cam:getFilmWidth() end, 100.0)
check("getter with an extra argument", function() return cam:getFilmHeight(1) end, nil)
check("a layer method", function() return cam:layerType() & LayerTypes.kCameraLayer end, 4)
)lua",
                               &manager, &log),
              "")
        << log;
    EXPECT_FLOAT_EQ(camera->getFov(), 30.0f);
    // setFov(30, false) stores the angle without updating the projection.
    EXPECT_FLOAT_EQ(camera->getProjectionMatrix()->m[5], projection5);
    // A new script has to look the camera up again, because the first one's local ended with it.
    // Here setFov gets no second argument, and the projection is expected to follow.
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local cam = ctx:layer("cam")
cam:setAspect("x")
check("aspect of no number is 0", function() return cam:getAspect() end, 0.0)
cam:setFov(40)
)lua",
                               &manager, &log),
              "")
        << log;
    // m[5] is the vertical scale, 1 / tan(half the angle): 40 degrees give 1 / tan(20°), about
    // 2.747. The aspect of 0 set just before has no part in it.
    EXPECT_NEAR(camera->getProjectionMatrix()->m[5], 1.0f / std::tan(20.0f * 3.14159265f / 180.0f), 1e-3);
}
