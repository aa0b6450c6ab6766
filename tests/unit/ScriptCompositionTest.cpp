// Compositions' layer lists, sources and the manager's factories as a
// script sees them, and the lifetime and path rules that keep a script from
// harming the render.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "ManagerFixture.h"
#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"

using qvtest::runLuaChecksInMain;
using Quorvane::Core::RenderAVLayer;
using Quorvane::Core::RenderLayer;

namespace {

// UI keys of a composition's list, in order.
std::string idsOf(const std::vector<RenderLayer*>& layers) {
    std::string ids;
    // A space follows each key, the last one too, so the expected texts here end in a space. The
    // ids() function in the Lua script joins without one.
    for (RenderLayer* layer : layers) ids += layer->uiKey() + " ";
    return ids;
}

void addNamedLayer(qvtest::TestManager& manager, const std::string& id) {
    auto* layer = new RenderAVLayer(&manager);
    layer->setUIKey(id);
    // Passing false appends, so adding a, b and c in turn gives that order. Nothing here deletes
    // the layer after it is handed over.
    manager.addLayer(layer, false, Quorvane::Core::kLayerGroupContent);
}

}  // namespace

// Each list edit of one script, checked in the engine's list afterwards.
TEST(ScriptComposition, LayerListEdits) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    // These layers are made outside the script, so its edits also move layers it did not create.
    for (const char* id : {"a", "b", "c"}) addNamedLayer(manager, id);
    std::string log;
    // An empty result means that the checks passed; the log is shown only on failure. The edits
    // build on each other, so each check expects the list left by the lines before it, and moving
    // one line changes later expectations. Index 0 puts n first, while -1 and 2^70 put it last. A
    // layer is taken out of its old list before it is inserted, so b leaves "n a b c" as "n a c"
    // and joins pre in front of o.
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local function ids(comp)
  local out = {}
  for _, l in ipairs(comp:layers()) do out[#out + 1] = l:uiKey() end
  return table.concat(out, " ")
end
local function made(id)
  local l = RenderAVLayer.create(ctx)
  l:setUIKey(id)
  return l
end
local name = ctx:createPreComp(32, 24, 10, 25, "pre")
local pre = ctx:comp(name)
check("precomp", function() return name, pre:name(), pre:isMainComp(), ctx:isMainComp(), pre:duration() end,
  "pre", "pre", false, true, 10)
local n = made("n")
check("made layer is in no list", function() return ids(ctx), n:parentComp():layerID() == ctx:layerID() end, "a b c", true)
ctx:insertLayerAt(n, 0)
check("insert at 0", function() return ids(ctx) end, "n a b c")
ctx:insertLayerAt(ctx:getLayerByUIKey("n"), -1)
check("insert at -1 moves it to the end", function() return ids(ctx) end, "a b c n")
ctx:insertLayerAt(n, 2^70)
check("huge index", function() return ids(ctx) end, "a b c n")
ctx:addLayer(n, true)
check("addLayer true", function() return ids(ctx) end, "n a b c")
for _, third in ipairs({false, "x", 1}) do
  ctx:addLayer(n, true)
  ctx:addLayer(n, third)
  check("addLayer with " .. tostring(third), function() return ids(ctx) end, "a b c n")
end
ctx:insetLayerAbove(n, ctx:getLayerByUIKey("a"))
check("inset above", function() return ids(ctx) end, "a n b c")
ctx:insetLayerBelow(n, ctx:getLayerByUIKey("a"))
check("inset below", function() return ids(ctx) end, "n a b c")
ctx:insetLayerBelow(n, n)
ctx:insetLayerAbove(n)
local other = made("o")
pre:addLayer(other)
ctx:insetLayerAbove(n, other)
check("reference outside, itself or none: nothing", function() return ids(ctx), ids(pre) end, "n a b c", "o")
pre:insertLayerAt(ctx:getLayerByUIKey("b"), 0)
check("insertLayerAt takes the layer out first", function() return ids(ctx), ids(pre) end, "n a c", "b o")
pre:insetLayerAbove(ctx:getLayerByUIKey("a"), pre:getLayerByUIKey("o"))
check("inset takes the layer out first", function() return ids(ctx), ids(pre) end, "n c", "b o a")
check("removeLayer", function() return pre:removeLayer(other), pre:removeLayer(other), ids(pre) end, true, false, "b a")
ctx:addLayer(ctx)
pre:addLayer(pre)
ctx:addLayer(pre)
ctx:insertLayerAt(pre, 0)
ctx:insetLayerAbove(ctx, ctx:getLayerByUIKey("c"))
check("compositions never join a list", function() return ids(ctx), ids(pre) end, "n c", "b a")
check("create needs a composition", function() return RenderAVLayer.create(n), RenderAVLayer.create(Vec2.create()),
  RenderCameraLayer.create(n) end, nil, nil, nil)
local cam = RenderCameraLayer.create(pre)
check("new camera", function() return getmetatable(cam).__name, cam:getFilmWidth() end, "RenderCameraLayerScript", 32.0)
check("wrong arguments", function() return ctx:removeLayer(Vec3.create()), ctx:layer(1), ctx:getLayerByUIKey(""),
  ctx:layers(1) end, false, nil, nil, nil)
pre:setCompSize(Vec2.create(1920.7, 1080.2))
check("size from a Vec2", function() return pre:width(), pre:height() end, 1920, 1080)
pre:setCompDuration(TimeUnit.create(50, 25))
check("duration from a TimeUnit", function() return pre:duration() end, 50)
pre:setCompDuration("x")
check("duration of another type", function() return pre:duration() end, 50)
)lua",
                                 &manager, &log),
              "")
        << log;
    // Reads the engine's own lists, not the script's view of them. The script moved b and a to pre
    // and removed o, which leaves n and c here.
    EXPECT_EQ(idsOf(manager.layers()), "n c ");
    Quorvane::Core::RenderComp* pre = manager.comp("pre");
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(idsOf(pre->layers()), "b a ");
    // Both layers started in the main composition, so their parent must have changed together with
    // the list.
    for (RenderLayer* layer : pre->layers()) EXPECT_EQ(layer->parentComp(), pre);
}

TEST(ScriptComposition, SourcesAndFactories) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    qvtest::TemplateFolder files("lua_sources");
    // One byte of text is no picture, yet an image sequence naming this file twice is accepted
    // below: creating the source does not depend on the content.
    ASSERT_TRUE(files.writeFile("a.txt", "x"));
    std::string log;
    // The path is known only at run time, so it is put in front of the fixed script as a Lua
    // global. It stands in single quotes and must contain neither a quote nor a backslash. The
    // checks tell two kinds of failure apart: an argument of the wrong type or an unknown key for
    // source() or comp() gives nil, while a refused path or a failed duplicate gives an empty
    // string. So duplicateComp(1) gives nil but duplicateComp("none") an empty string. One bad
    // entry refuses a whole list, as with {FILE, "/dev/null"}.
    const std::string code = "FILE = '" + files.file("a.txt") + "'\n" + R"lua(
local key = ctx:createSolidSource(Color.create(0, 0, 1, 1), 100, 50)
local s = ctx:source(key)
check("solid", function() return s:sourceType(), AVSourceType.kSolidColor, s:width(), s:height(), s:key() == key,
  s:sourceColor():b(), s:pixelAspectRatio() end, 4, 4, 100, 50, true, 1.0, 1.0)
check("optional key", function() return ctx:createSolidSource(Color.create(), 1, 1, "mine"),
  #ctx:createSolidSource(Color.create(), 1, 1, 7) > 0, ctx:createSolidSource(Color.create(), 1, 1, "k", "l") ~= "k" end,
  "mine", true, true)
check("factory failures", function() return ctx:createSolidSource(Vec2.create(), 1, 1), ctx:createSolidSource(Color.create(), -1, 1),
  ctx:createCompSource(Vec2.create()), ctx:source("none"), ctx:comp("none") end, nil, nil, nil, nil, nil)
local l = RenderAVLayer.create(ctx)
l:setAVSource(s)
check("layer source", function() return l:layerSource():key() == key, l:sourceID() == key end, true, true)
local pre = ctx:comp(ctx:createPreComp(16, 16, 5, 25))
local compKey = ctx:createCompSource(pre, "shows-pre")
check("composition source", function() return compKey, ctx:source(compKey):sourceType(), ctx:source(compKey):sourceComp():name() == pre:name() end,
  "shows-pre", 3, true)
check("duplicates", function() return #ctx:duplicateSource(key) > 0, ctx:duplicateSource("none"), #ctx:duplicateComp(pre) > 0,
  ctx:duplicateComp("none"), ctx:duplicateComp(1), ctx:duplicateComp(ctx) end, true, "", true, "", nil, "")
check("file source refused paths", function() return ctx:createAVFileSource("/dev/zero"), ctx:createAVFileSource("concat:" .. FILE),
  ctx:createImageSequenceSource({FILE, "/dev/null"}), ctx:addWatermark("http://127.0.0.1:9/w.png") end, "", "", "", "")
s:setMainMediaFile("/dev/zero")
s:setImageSequenceFiles({"/dev/zero"})
check("source paths refused", function() return s:sourceFile(), #s:sourceImageSequenceFile() end, "", 0)
local seq = ctx:createImageSequenceSource({FILE, FILE}, "seq")
check("image sequence", function() return seq, #ctx:source(seq):sourceImageSequenceFile() end, "seq", 2)
check("frame rate", function() return ctx:frameRate() end, 25)
)lua";
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log, {files.path()}), "") << log;
    // The script sees only an empty string, so the log is where the refused path itself can be
    // checked.
    for (const char* refused : {"/dev/zero", "/dev/null", "http://127.0.0.1:9/w.png"})
        EXPECT_NE(log.find(std::string("Script media path refused: ") + refused), std::string::npos) << refused;
}

// A refused path gives the call's own failure value with one warning each: an
// empty key from the factories, false from setFileForAsset, nothing from the
// calls without a result; the script runs on.
TEST(ScriptComposition, RefusedPathsGiveTheFailureValueOfTheCall) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    qvtest::TemplateFolder files("lua_refused");
    ASSERT_TRUE(files.writeFile("a.png", "x"));
    std::string log;
    // A row's third entry is the number of results and the fourth their value.
    // table.unpack({row[4]}, 1, row[3]) turns them into the expected values: a count of 0 passes
    // none, and a count of 1 with nil, as for Config.create, passes one nil. The last lines join
    // the result of a refused call to other text, which in Lua raises an error for nil but works
    // with an empty string.
    const std::string code = "FILE = '" + files.file("a.png") + "'\n" + R"lua(
local URL = "http://127.0.0.1:1/x.mp4"
local s = ctx:source(ctx:createSolidSource(Color.create(1, 0, 0, 1), 8, 8, "red"))
local config = ctx:config()
-- Each row: the call, how many values it gives and the value.
local rows = {
  {"createAVFileSource", function() return ctx:createAVFileSource(URL) end, 1, ""},
  {"createAVFileSource with a key", function() return ctx:createAVFileSource("/dev/zero", "k") end, 1, ""},
  {"createImageSequenceSource", function() return ctx:createImageSequenceSource({FILE, "/dev/null"}, "q") end, 1, ""},
  {"addWatermark", function() return ctx:addWatermark(URL) end, 1, ""},
  {"addWatermark of a list", function() return ctx:addWatermark({FILE, "/dev/zero"}, 1, 2) end, 1, ""},
  {"setFileForAsset", function() return config:setFileForAsset("any", "/dev/zero") end, 1, false},
  {"setMusicPath", function() return config:setMusicPath(URL) end, 0},
  {"setReplaceableFilePaths", function() return config:setReplaceableFilePaths({"/dev/zero"}) end, 0},
  {"setMainMediaFile", function() return s:setMainMediaFile(URL) end, 0},
  {"setImageSequenceFiles", function() return s:setImageSequenceFiles({FILE, "/dev/zero"}) end, 0},
  {"AudioManager.addTrack", function() return AudioManager.addTrack(ctx, URL) end, 0},
  {"Config.create", function() return Config.create("/nonexistent-folder") end, 1, nil},
}
for _, row in ipairs(rows) do check(row[1], row[2], table.unpack({row[4]}, 1, row[3])) end
print("[" .. ctx:createAVFileSource(URL) .. "]")
print("after the concatenation")
)lua";
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log, {files.path()}), "") << log;
    // The brackets are empty only if the call gave an empty string; nil would have stopped the
    // script before its last line.
    EXPECT_NE(log.find("[]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("after the concatenation"), std::string::npos) << log;
    // Eleven rows of the table have a refused media path and the call inside print adds the
    // twelfth. Config.create logs its own folder warning, which makes 12 + 1 = 13 in all. A list
    // with one bad entry counts once.
    EXPECT_EQ(qvtest::countOf(log, "Script media path refused: "), 12) << log;
    EXPECT_EQ(qvtest::countOf(log, "Script template folder refused"), 1) << log;
    EXPECT_EQ(qvtest::countOf(log, "WARN"), 13) << log;
    // The keys k and q were passed along with refused paths, so no source may be registered under
    // them.
    EXPECT_EQ(manager.source("k"), nullptr);
    EXPECT_EQ(manager.source("q"), nullptr);
    // AudioManager.addTrack gives the script no result, so the project's track list shows that
    // nothing was added.
    EXPECT_TRUE(manager.project().audioTracks()->empty());
}

// Layers a script makes belong to the list that takes them; those in no list
// when the state closes are freed (and leave the source they were bound to).
TEST(ScriptComposition, MadeLayersInNoListAreFreedWithTheState) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    std::string log;
    // Seven layers are bound to the source red. Kept and back end in the main list and moved in
    // pre; never-added, never-added-to-pre, dropped and refused end in no list. The last one stays
    // out because its reference layer, dropped, has already been removed from pre. The first
    // camera is never added either. The check at the end shows that dropped keeps its source for
    // as long as the state is open.
    EXPECT_EQ(runLuaChecksInMain(R"lua(
local s = ctx:source(ctx:createSolidSource(Color.create(1, 0, 0, 1), 8, 8, "red"))
local pre = ctx:comp(ctx:createPreComp(16, 16, 5, 25, "pre"))
local function made(comp, id)
  local l = RenderAVLayer.create(comp)
  l:setUIKey(id)
  l:setAVSource(s)
  return l
end
made(ctx, "never-added")
made(pre, "never-added-to-pre")
local kept = made(ctx, "kept")
ctx:addLayer(kept)
local moved = made(ctx, "moved")
ctx:addLayer(moved)
pre:insertLayerAt(moved, 0)
local back = made(ctx, "back")
ctx:addLayer(back)
ctx:removeLayer(back)
ctx:insetLayerAbove(back, kept)
local dropped = made(pre, "dropped")
pre:addLayer(dropped)
pre:removeLayer(dropped)
local refused = made(ctx, "refused")
ctx:insetLayerAbove(refused, dropped)
RenderCameraLayer.create(pre)
local camera = RenderCameraLayer.create(ctx)
camera:setUIKey("camera")
ctx:addLayer(camera)
check("bound while the script runs", function() return kept:sourceID(), dropped:sourceID() end, "red", "red")
)lua",
                                 &manager, &log),
              "")
        << log;
    // The script removed back and then placed it above kept, so it follows kept; the camera was
    // added last.
    EXPECT_EQ(idsOf(manager.layers()), "kept back camera ");
    Quorvane::Core::RenderComp* pre = manager.comp("pre");
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(idsOf(pre->layers()), "moved ");
    Quorvane::Core::AVSource* red = manager.source("red");
    ASSERT_NE(red, nullptr);
    std::vector<RenderLayer*> users;
    // The layers are collected through base pointers so that idsOf() can list them. A freed layer
    // still registered with the source would be a dangling pointer here, so leaving the source has
    // to come before the layer is freed.
    for (RenderAVLayer* layer : red->passesUseThisSource()) users.push_back(layer);
    // Sorting by key makes the result independent of the order in which the source keeps its
    // layers.
    std::sort(users.begin(), users.end(),
              [](RenderLayer* a, RenderLayer* b) { return a->uiKey() < b->uiKey(); });
    // Of the seven bound layers four were freed with the state, which leaves these three.
    EXPECT_EQ(idsOf(users), "back kept moved ");
}

// What a script has removed stays alive, unusable, until the state closes;
// refused deletes leave the render's own objects alone.
TEST(ScriptComposition, RemovedObjectsOutliveTheirBoxes) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    qvtest::TemplateFolder files("lua_watermark");
    ASSERT_TRUE(files.writeFile("w.png", "not decoded here"));
    std::string log;
    // The script fetches layer and source before it removes the watermark, so its boxes outlive
    // the scene's use of both. Their methods then give nil. Adding the removed layer again does
    // nothing, and binding the removed source leaves the new layer with an empty source ID. That
    // new layer is the only one in the list at the end.
    const std::string code = "MARK = '" + files.file("w.png") + "'\n" + R"lua(
local key = ctx:addWatermark(MARK, 10, 20)
check("watermark", function() return #key > 0, ctx:source(key) ~= nil end, true, true)
local layer
for _, l in ipairs(ctx:layers()) do if l:sourceID() == key then layer = l end end
local source = ctx:source(key)
ctx:removeWatermark(key)
check("gone from the scene", function() return ctx:source(key), #ctx:layers() end, nil, 0)
check("boxes fail their tests", function() return layer:layerID(), layer:sourceID(), source:key(), source:width() end, nil, nil, nil, nil)
ctx:addLayer(layer)
local other = RenderAVLayer.create(ctx)
other:setAVSource(source)
ctx:addLayer(other)
check("not adopted again", function() return #ctx:layers(), other:sourceID() end, 1, "")
Config.deleteConfig(ctx:config())
check("render's config kept", function() return ctx:config():isValid() end, true)
)lua";
    EXPECT_EQ(runLuaChecksInMain(code, &manager, &log, {files.path()}), "") << log;
    // The one layer left is the one made after the removal; the watermark's layer was not taken
    // back.
    EXPECT_EQ(manager.layers().size(), 1u);
    // The delete call gives the script no error, so the refusal shows in the log and in the config
    // staying valid.
    EXPECT_NE(log.find("Config.deleteConfig refused"), std::string::npos) << log;
}

// A URL from a script never makes the server connect anywhere.
TEST(ScriptComposition, UrlSourceOpensNoConnection) {
    const qvtest::LoopbackListener listener;
    // Without a working listener no connection could be seen and the last check would pass for the
    // wrong reason, so the test stops here.
    ASSERT_TRUE(listener.ok());
    // A real listener waits behind this URL, so an attempt to connect would succeed and be
    // noticed.
    const std::string url = listener.url("/x.mp4");
    qvtest::TestManager manager(100, 64, 48, 25.0f, 10);
    std::string log;
    // Three calls but only two expected values: addTrack comes last and gives no result, so the
    // list ends after the two empty strings.
    EXPECT_EQ(runLuaChecksInMain("URL = '" + url + "'\n" + R"lua(
check("refused", function() return ctx:createAVFileSource(URL), ctx:addWatermark({URL}), AudioManager.addTrack(ctx, URL) end, "", "")
)lua",
                                 &manager, &log),
              "")
        << log;
    EXPECT_FALSE(listener.connected());
}
