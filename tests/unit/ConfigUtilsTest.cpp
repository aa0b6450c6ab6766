/*
 * Checks ConfigUtils, which parses a config text and a list of user files, lays out the blocks of
 * a dynamic template on a frame timeline, and reports in seconds when an asset is shown. Most
 * tests build it straight from text, so keys carry no prefix; one goes through Config, where they
 * do. The layout tests compare placements() and duration() for different file counts, and the
 * range tests turn frames into seconds at 25 per second. Further tests cover odd values,
 * compositions that contain themselves and the merging of ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TemplateFixture.h"
#include "project/Config.h"
#include "project/ConfigUtils.h"

using namespace Quorvane::Core;
using qvtest::withJsonValue;
using qvtest::withoutJsonValue;

namespace {

const char kOrdinary[] = "templates/ordinary/config.json";
const char kDynamic[] = "templates/dynamic/config.json";

// Gives n entries with the paths /user/f0.png, /user/f1.png and so on; the count and the image
// extension are what the layout tests depend on.
std::vector<VeReplaceableAssetInfo> files(size_t n, const char* ext = "png") {
    std::vector<VeReplaceableAssetInfo> out(n);
    for (size_t i = 0; i < n; ++i) out[i].path = "/user/f" + std::to_string(i) + "." + ext;
    return out;
}

// Name and start frame of one block, so that expected layouts can be written as short lists.
struct Placed {
    std::string name;
    double start;
};

std::vector<Placed> placements(const ConfigUtils& u) {
    std::vector<Placed> out;
    for (const ConfigUtils::OrderedComp& p : u.placements()) out.push_back({p.comp->name, p.start});
    return out;
}

void expectPlacements(const ConfigUtils& u, const std::vector<Placed>& expected) {
    std::vector<Placed> got = placements(u);
    // Stops before the loop could index past the shorter list. A fatal assert leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_DOUBLE_EQ(got[i].start, expected[i].start);
    }
}

void expectRanges(const std::vector<TimeData>& got, const std::vector<TimeData>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Seconds come from dividing frames by the rate, so they are compared with a small
        // tolerance instead of exactly.
        EXPECT_NEAR(got[i].start, expected[i].start, 1e-6);
        EXPECT_NEAR(got[i].end, expected[i].end, 1e-6);
        EXPECT_NEAR(got[i].sourceStart, expected[i].sourceStart, 1e-6);
        EXPECT_NEAR(got[i].length, expected[i].length, 1e-6);
        // The loop value must be 0 in every result, even where an input range had another one.
        EXPECT_EQ(got[i].loop, 0);
    }
}

// A dynamic template whose segment i takes keys[i] files (one slot layer per
// file), all slots showing one source composition.
std::string dynamicConfig(const std::vector<int>& keys, const std::vector<int>& durations,
                          const std::vector<int>& offsets) {
    // The three lists run in parallel, one entry per segment. The asset list starts with an entry
    // that no layer uses, so each slot can simply be added with a leading comma. Keys {0, 1} make
    // G0 without layers and G1 with the one slot slot1_0.
    std::string segments, assets = "{\"key\": \"none\", \"type\": 1, \"name\": \"x.png\"}", offs;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string layers;
        for (int k = 0; k < keys[i]; ++k) {
            const std::string slot = "slot" + std::to_string(i) + "_" + std::to_string(k);
            layers += std::string(layers.empty() ? "" : ",") + "{\"type\": 1, \"source\": \"" + slot +
                      "\", \"enabled\": true, \"range\": [0, 0, 10]}";
            assets += ",{\"key\": \"" + slot + "\", \"type\": 3, \"name\": \"src\"}";
        }
        const std::string name = "G" + std::to_string(i);
        segments += std::string(segments.empty() ? "" : ",") + "{\"name\": \"" + name +
                    "\", \"duration\": " + std::to_string(durations[i]) + ", \"layers\": [" + layers + "]}";
        // Offsets are stored in one object under the segment name, not inside the segment.
        offs += std::string(offs.empty() ? "" : ",") + "\"" + name + "\": " + std::to_string(offsets[i]);
    }
    return "{\"type\": 2, \"fps\": 25, \"size\": [100, 100], \"offsets\": {" + offs +
           "}, \"sources\": [{\"name\": \"src\", \"duration\": 10, \"layers\": [{\"type\": 1, \"source\": \"u\"}]}],"
           " \"segments\": [" + segments + "], \"assets\": [" + assets + "]}";
}

// The entrance takes one file, S1 one and S2 two. With four files S1 and S2 use up the remaining
// three. With three files, S1 leaves one file, too few for S2, so S1 comes a second time. The
// entrance and the exit are placed even without files.
TEST(DynamicLayout, EntranceSegmentsAndExitForImageFiles) {
    const std::string text = qvtest::readFixture(kDynamic);
    struct Case {
        size_t files;
        std::vector<Placed> placed;
        uint64_t duration;
    } cases[] = {
        {4, {{"E", 0}, {"S1", 50}, {"S2", 140}, {"X", 220}}, 260},
        {3, {{"E", 0}, {"S1", 50}, {"S1", 150}, {"X", 250}}, 290},
        {2, {{"E", 0}, {"S1", 50}, {"X", 150}}, 190},
        {1, {{"E", 0}, {"X", 50}}, 90},
        {0, {{"E", 0}, {"X", 50}}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        ConfigUtils u(text, files(c.files), false);
        ASSERT_TRUE(u.isLoaded());
        expectPlacements(u, c.placed);
        EXPECT_EQ(u.duration(), c.duration);
        // Frames divided by the rate: 260 frames at 25 per second are 10.4 s.
        EXPECT_FLOAT_EQ(u.getDuration(), c.duration / 25.0f);
        for (const ConfigUtils::OrderedComp& p : u.placements()) {
            // For images no block is tied to a file index or to a video length.
            EXPECT_EQ(p.fileIndex, -1);
            EXPECT_EQ(p.videoLength, 0.0);
        }
    }

    ConfigUtils u(text, files(3), false);
    ASSERT_NE(u.entrance(), nullptr);
    ASSERT_NE(u.exit(), nullptr);
    EXPECT_EQ(u.entrance()->replaceableKeys, (std::vector<std::string>{"slotE"}));
    EXPECT_TRUE(u.exit()->replaceableKeys.empty());
    ASSERT_EQ(u.segments().size(), 2u);
    EXPECT_EQ(u.segments()[1]->replaceableKeys, (std::vector<std::string>{"slot2a", "slot2b"}));
    // This offset pulls S2 back from 150, where S1 ends, to 140, so the two overlap by ten frames.
    EXPECT_EQ(u.segments()[1]->timeOffset, -10);
    EXPECT_EQ(u.segments()[1]->style, 1);
    EXPECT_EQ(u.segments()[0]->style, 0);
    EXPECT_TRUE(u.segments()[0]->root);
    EXPECT_FALSE(u.sourceComps().at("src")->root);
    // Each composition name leads to the list of its start frames; S1 is placed twice, so it has
    // two.
    EXPECT_EQ(u.placementStarts().at("S1").second, (std::vector<int64_t>{50, 150}));

    // Laying out again starts afresh.
    u.setReplaceFile(files(1), false);
    // The only file goes to the entrance, and the exit follows directly.
    expectPlacements(u, {{"E", 0}, {"X", 50}});
    // The name must disappear altogether; starts left from the three-file layout would show up in
    // later range queries.
    EXPECT_EQ(u.placementStarts().count("S1"), 0u);
}

// Segments that take no file are not placed; the entrance and the exit are.
TEST(DynamicLayout, SegmentsWithoutKeysPlaceTheEntranceAndTheExit) {
    std::string text = qvtest::readFixture(kDynamic);
    // With type 4 the layer no longer counts as a slot, so neither segment can take a file.
    text = withJsonValue(text, "/segments/0/layers/0/type", "4");
    text = withJsonValue(text, "/segments/1/layers", "[]");
    // Three files remain after the entrance and nothing can use them, so the layout has to stop
    // instead of going round the segments forever.
    ConfigUtils u(text, files(4), false);
    expectPlacements(u, {{"E", 0}, {"X", 50}});
    EXPECT_EQ(u.duration(), 90u);
}

// In the exact remainder case G0 takes three of four files; G1 needs two, so G2 gets the last one
// and the end is 30 + 10 = 40. In the offsets case each block starts at the previous end plus its
// own offset: G0 at 0 - 4 = -4 ends at 6, G1 at 6 + 6 = 12 ends at 22, G0 at 22 - 4 = 18 ends at
// 28.
TEST(DynamicLayout, FillRules) {
    struct Case {
        const char* name;
        std::vector<int> keys, durations, offsets;
        size_t files;
        std::vector<Placed> placed;
        // The end of the last block in frames, which is less than the sum of the durations when
        // offsets pull blocks together.
        uint64_t duration;
    } cases[] = {
        // Too few files for G0: single-slot G1 takes them one by one.
        {"single slots fill", {3, 1}, {30, 10}, {0, 0}, 2, {{"G1", 0}, {"G1", 10}}, 20},
        // A segment with exactly the remaining count is preferred.
        {"exact remainder", {3, 2, 1}, {30, 20, 10}, {0, 0, 0}, 4, {{"G0", 0}, {"G2", 30}}, 40},
        // No fitting segment: the remaining files get none.
        {"files left over", {2}, {20}, {0}, 3, {{"G0", 0}}, 20},
        // Segments without keys are placed as they come.
        {"keyless segment", {0, 1}, {5, 10}, {0, 0}, 2, {{"G0", 0}, {"G1", 5}, {"G0", 15}, {"G1", 20}}, 30},
        // Offsets move the start; a start before 0 cuts the block's first frames.
        {"offsets", {1, 1}, {10, 10}, {-4, 6}, 3, {{"G0", -4}, {"G1", 12}, {"G0", 18}}, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigUtils u(dynamicConfig(c.keys, c.durations, c.offsets), files(c.files), false);
        ASSERT_TRUE(u.isLoaded());
        expectPlacements(u, c.placed);
        EXPECT_EQ(u.duration(), c.duration);
    }
}

TEST(ConfigUtilsLoad, CompositionAndLayerValues) {
    // The text mixes good and unusable values: fractions in ranges, a range that is too short, one
    // holding a string, a layer that is a number and a repeated composition name.
    const std::string text =
        "{\"type\": 1, \"main\": \"m\", \"fps\": 24, \"duration\": 7, \"version\": \"2.0\", \"uuid\": \"u1\","
        " \"mod_type\": 3, \"description\": \"d\","
        " \"comps\": [{\"name\": \"m\", \"fps\": 29.97, \"size\": [320, 240], \"duration\": 90, \"layers\": ["
        "   {\"range\": [0, 10, 20.4], \"enabled\": true},"
        "   {\"range\": [1.5, -2.5, 1], \"type\": 5, \"enabled\": 1},"
        "   {\"range\": [1, 2]},"
        "   {\"range\": [1, \"2\", 3]},"
        "   7]},"
        "  {\"name\": \"n\", \"layers\": []},"
        "  {\"name\": \"m\", \"fps\": 60}]}";
    ConfigUtils u(text, {}, false);
    ASSERT_TRUE(u.isLoaded());
    EXPECT_EQ(u.width(), 320);
    EXPECT_EQ(u.height(), 240);
    // The length is that of the main composition; the 7 at the root is not used.
    EXPECT_EQ(u.duration(), 90u);
    // The template keeps the root's rate, although the main composition has its own.
    EXPECT_FLOAT_EQ(u.fps(), 24.0f);
    EXPECT_EQ(u.version(), "2.0");
    EXPECT_EQ(u.uuid(), "u1");
    EXPECT_EQ(u.modType(), 3);
    EXPECT_EQ(u.description(), "d");
    const ConfigUtils::CompData* m = u.comps().at("m");
    // The composition's 29.97 is rounded to a whole rate.
    EXPECT_EQ(m->fps, 30.0);  // the first "m" is kept
    EXPECT_TRUE(m->root);
    EXPECT_EQ(u.comps().at("n")->fps, 24.0);  // template rate
    // Five entries are in the list, but the number 7 makes no layer.
    ASSERT_EQ(m->layers.size(), 4u);
    const ConfigUtils::LayerData* l = m->layers[0];
    // A range holds start, in point and length, and the out point is in point plus length: 10 and
    // 20.4 give 30, and below -2.5 and 1 give -2.
    EXPECT_EQ(l->start, 0);
    EXPECT_EQ(l->inPoint, 10);
    EXPECT_EQ(l->outPoint, 30);
    EXPECT_TRUE(l->enabled);
    // The value a layer gets when the text gives no type.
    EXPECT_EQ(l->type, 0x400);
    l = m->layers[1];
    EXPECT_EQ(l->start, 2);  // half away from zero
    EXPECT_EQ(l->inPoint, -3);
    EXPECT_EQ(l->outPoint, -2);
    // Only a JSON true enables a layer; the number 1 does not.
    EXPECT_FALSE(l->enabled);
    EXPECT_EQ(l->type, 5);
    // A range that is not three numbers is dropped as a whole, so its usable first number 1 does
    // not become the start either.
    for (int i : {2, 3}) {
        EXPECT_EQ(m->layers[i]->start, 0);
        EXPECT_EQ(m->layers[i]->inPoint, 0);
        EXPECT_EQ(m->layers[i]->outPoint, 0);
    }

    // An array, an unfinished object, an empty text and a trailing comma. After each of them the
    // object must still answer its queries with zero or empty results.
    for (const char* bad : {"[1]", "{", "", "{\"type\": 2,}"}) {
        ConfigUtils b(bad, files(2), false);
        EXPECT_FALSE(b.isLoaded());
        EXPECT_EQ(b.duration(), 0u);
        EXPECT_TRUE(b.getRepalceableFileTimeRange(true).empty());
        EXPECT_TRUE(b.getSourceDisplayRange("x", false).empty());
    }
}

TEST(ConfigUtilsLoad, DynamicRootMembersInDocumentOrder) {
    // "fps" after "segments": the segments without their own rate keep 0.
    std::string text = withoutJsonValue(qvtest::readFixture(kDynamic), "/fps");
    // Taking the member out and adding it again moves it to the end of the root object, behind the
    // segments.
    text = withJsonValue(text, "/fps", "25");
    text = withJsonValue(text, "/duration", "999");
    ConfigUtils u(text, files(4), false);
    ASSERT_TRUE(u.isLoaded());
    EXPECT_FLOAT_EQ(u.fps(), 25.0f);
    // The layout counts in frames, so the missing rate does not change the 260 frames checked
    // below.
    EXPECT_EQ(u.segments()[0]->fps, 0.0);
    EXPECT_EQ(u.entrance()->fps, 0.0);
    EXPECT_EQ(u.duration(), 260u);  // laid out, root "duration" not read
    EXPECT_EQ(u.width(), 1280);
}

TEST(ConfigUtilsLoad, SelfContainingCompositionsTerminate) {
    // "loop" shows itself through asset "self"; the main composition shows "loop".
    const std::string text =
        "{\"type\": 1, \"main\": \"m\", \"fps\": 25,"
        " \"comps\": [{\"name\": \"m\", \"size\": [10, 10], \"duration\": 250, \"layers\": ["
        "   {\"type\": 1, \"source\": \"self\", \"enabled\": true, \"range\": [0, 0, 250]}]},"
        "  {\"name\": \"loop\", \"layers\": ["
        "   {\"type\": 1, \"source\": \"self\", \"enabled\": true, \"range\": [0, 0, 250]},"
        "   {\"type\": 1, \"source\": \"img\", \"enabled\": true, \"range\": [0, 0, 100]}]}],"
        " \"assets\": [{\"key\": \"self\", \"type\": 3, \"name\": \"loop\"},"
        "  {\"key\": \"img\", \"type\": 1, \"name\": \"i.png\", \"ui\": {}}]}";
    // Without a guard against repeated compositions, following "self" into "loop" would never end.
    ConfigUtils u(text, {}, false);
    std::vector<std::vector<TimeData>> r = u.getRepalceableFileTimeRange(true);
    // Only "img" is reported as replaceable; "self" merely leads to it.
    ASSERT_EQ(r.size(), 1u);
    ASSERT_FALSE(r[0].empty());
    EXPECT_NEAR(r[0][0].start, 0.0, 1e-6);
    // The image is shown for frames 0 to 100, which is 4 s. Only the first range is checked, as
    // the number of further ones depends on how far the walk follows the loop.
    EXPECT_NEAR(r[0][0].end, 4.0, 1e-6);

    const std::string dyn =
        "{\"type\": 2, \"fps\": 25,"
        " \"others\": [{\"name\": \"o\", \"layers\": [{\"type\": 1, \"source\": \"oref\"},"
        "   {\"type\": 1, \"source\": \"slot\"}]}],"
        " \"sources\": [{\"name\": \"src\", \"layers\": []}],"
        " \"segments\": [{\"name\": \"g\", \"duration\": 10, \"layers\": [{\"type\": 1, \"source\": \"oref\"}]}],"
        " \"assets\": [{\"key\": \"oref\", \"type\": 3, \"name\": \"o\"}, {\"key\": \"slot\", \"type\": 3, \"name\": \"src\"}]}";
    ConfigUtils d(dyn, files(2), false);
    // The slot is found inside "o", one level below the segment, and is listed once although "o"
    // also contains itself.
    EXPECT_EQ(d.segments()[0]->replaceableKeys, (std::vector<std::string>{"slot"}));
    // There is no entrance or exit here, so two files give two placements of ten frames.
    EXPECT_EQ(d.duration(), 20u);
}

// A dynamic template whose segment shows composition c0; c(i) shows c(i+1)
// through two layers, `depth` levels down to a layer of the source slot.
std::string twoLayerNesting(int depth) {
    // With depth 2, c0 shows a1 twice and c1 shows the slot twice, which makes four ways to the
    // slot; each level doubles them. The depth must be at least 1, or the segment's source a0
    // would have no asset.
    std::string others, assets = "{\"key\": \"slot\", \"type\": 3, \"name\": \"src\"}";
    for (int i = 0; i < depth; ++i) {
        const std::string next = "a" + std::to_string(i + 1);
        const std::string layer = "{\"type\": 1, \"source\": \"" + (i + 1 == depth ? std::string("slot") : next) +
                                  "\", \"enabled\": true, \"range\": [0, 0, 10]}";
        others += std::string(i ? "," : "") + "{\"name\": \"c" + std::to_string(i) + "\", \"fps\": 25, \"layers\": [" +
                  layer + "," + layer + "]}";
        assets += ",{\"key\": \"a" + std::to_string(i) + "\", \"type\": 3, \"name\": \"c" + std::to_string(i) + "\"}";
    }
    return "{\"type\": 2, \"fps\": 25, \"size\": [100, 100], \"others\": [" + others +
           "], \"sources\": [{\"name\": \"src\", \"fps\": 25, \"duration\": 10, \"layers\": []}],"
           " \"segments\": [{\"name\": \"g\", \"fps\": 25, \"duration\": 10, \"layers\": [{\"type\": 1, \"source\": \"a0\","
           " \"enabled\": true, \"range\": [0, 0, 10]}]}], \"assets\": [" + assets + "]}";
}

// Each composition is walked once for its keys and the range walk is bounded,
// so deep two-way nesting ends (it took minutes at depth 30 when every path was walked).
TEST(ConfigUtilsLoad, DeepTwoWayNestingEndsAndWarnsOnce) {
    // Forty levels make 2^40 paths, about a million million, so walking each of them would not
    // finish.
    ConfigUtils u(twoLayerNesting(40), files(2), false);
    ASSERT_TRUE(u.isLoaded());
    // The key is listed once however many paths lead to it; otherwise the segment would ask for
    // that many files.
    EXPECT_EQ(u.segments()[0]->replaceableKeys, (std::vector<std::string>{"slot"}));
    EXPECT_EQ(u.duration(), 20u);

    // Output is captured from here on only, so nothing printed while loading is counted.
    testing::internal::CaptureStdout();
    const std::vector<TimeData> ranges = u.getSourceDisplayRange("slot", true);
    const std::string log = testing::internal::GetCapturedStdout();
    // Reaching the limit must still return the ranges found until then.
    EXPECT_FALSE(ranges.empty());
    size_t warnings = 0;
    // Moving on by one character counts each occurrence once. The single warning shows that the
    // message is not repeated for every path that is cut off.
    for (size_t at = log.find("WARN"); at != std::string::npos; at = log.find("WARN", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << log.substr(0, 2000);
}

TEST(ReplaceableRanges, OrdinaryTemplateThroughTheProject) {
    qvtest::TemplateFolder folder("ranges");
    ASSERT_TRUE(folder.writeConfigFromFixture(kOrdinary));
    Config config(folder.path());
    // One list per replaceable asset, in asset order.
    std::vector<std::vector<TimeData>> r = config.getRepalceableFileTimeRange();
    ASSERT_EQ(r.size(), 3u);  // photo1, photo2, title
    expectRanges(r[0], {{1.0, 4.0, 0.0, 3.0, 0}});
    // Nested: 0..2 s inside the nested composition, shown from 4 s (start 100)
    // between in 4.4 s and out 8 s.
    expectRanges(r[1], {{4.4, 6.0, 0.0, 1.6, 0}});
    expectRanges(r[2], {{0.0, 10.0, 0.0, 10.0, 0}});

    // Without the enabled filter the second nested layer (in 60, out 80) shows too.
    ConfigUtils* u = config.getConfigUtils();
    ASSERT_NE(u, nullptr);
    // Keys in the project's text carry the prefix, so the query has to add it. The second layer's
    // frames 60 to 80 are 2.4 s to 3.2 s inside the nested composition, and shown from 4 s they
    // become 6.4 s to 7.2 s.
    expectRanges(u->getSourceDisplayRange(config.prefix() + "photo2", false),
                 {{4.4, 6.0, 0.0, 1.6, 0}, {6.4, 7.2, 0.0, 0.8, 0}});
    EXPECT_TRUE(u->getSourceDisplayRange("nothing", false).empty());
}

// The main composition ends at frame 250, which is 10 s. A layer at 225 with length 75 would run
// to 12 s and is cut to 9 to 10. One starting at 275 has both ends moved to 10 and stays as a
// range of length 0, while a layer whose own length is 0 gives no range at all.
TEST(ReplaceableRanges, ClippingAndTinyWindows) {
    const std::string base = qvtest::readFixture(kOrdinary);
    struct Case {
        const char* name;
        std::string text;
        std::vector<TimeData> photo1;
    } cases[] = {
        {"past the end", withJsonValue(base, "/comps/0/layers/1/range", "[0, 225, 75]"), {{9.0, 10.0, 0.0, 1.0, 0}}},
        {"beyond the end", withJsonValue(base, "/comps/0/layers/1/range", "[0, 275, 25]"),
         {{10.0, 10.0, 0.0, 0.0, 0}}},
        {"empty window", withJsonValue(base, "/comps/0/layers/1/range", "[0, 25, 0]"), {}},
        {"not enabled", withoutJsonValue(base, "/comps/0/layers/1/enabled"), {}},
        {"enabled not true", withJsonValue(base, "/comps/0/layers/1/enabled", "1"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigUtils u(c.text, {}, false);
        std::vector<std::vector<TimeData>> r = u.getRepalceableFileTimeRange(true);
        // An asset without ranges keeps an empty list, so the index still tells which asset is
        // meant.
        ASSERT_EQ(r.size(), 3u);
        expectRanges(r[0], c.photo1);
    }
    // The nested window is dropped when clipping leaves 0.01 s or less.
    std::string tiny = withJsonValue(base, "/comps/0/layers/2/range", "[100, 149.9, 0.1]");
    ConfigUtils u(tiny, {}, false);
    // Index 1 is photo2, which is shown through the nested composition whose window was just
    // shrunk.
    EXPECT_TRUE(u.getRepalceableFileTimeRange(true)[1].empty());
}

TEST(ReplaceableRanges, DynamicTemplatePerFile) {
    ConfigUtils u(qvtest::readFixture(kDynamic), files(4), false);
    std::vector<std::vector<TimeData>> r = u.getRepalceableFileTimeRange(true);
    ASSERT_EQ(r.size(), 4u);
    expectRanges(r[0], {{0.0, 2.0, 0.0, 2.0, 0}});  // entrance at 0
    // Frame 50 is 2 s, and the 100 frames of S1 last 4 s.
    expectRanges(r[1], {{2.0, 6.0, 0.0, 4.0, 0}});  // S1 at frame 50
    // Starts before S1 ends at 6.0, since the offset of -10 frames is 0.4 s.
    expectRanges(r[2], {{5.6, 8.8, 0.0, 3.2, 0}});  // S2 at frame 140
    // The slot's in point 40 adds 1.6 s to the segment start at 5.6.
    expectRanges(r[3], {{7.2, 8.8, 0.0, 1.6, 0}});  // its second slot: in 40, out 80

    // Display ranges follow every placement of the showing composition.
    ConfigUtils three(qvtest::readFixture(kDynamic), files(3), false);
    // S1 is placed at frames 50 and 150, so its slot is shown from 2 s and again from 6 s.
    expectRanges(three.getSourceDisplayRange("slot1", true), {{2.0, 6.0, 0.0, 4.0, 0}, {6.0, 10.0, 0.0, 4.0, 0}});
    // This query gives the time inside the segment itself, without its placements, hence one range
    // from 0.
    expectRanges(three.dynamicTimeRangeWithoutConstruct(nullptr, "slot1", true), {{0.0, 4.0, 0.0, 4.0, 0}});

    // A composition asset naming a placed composition spans its placements.
    std::string text = withJsonValue(qvtest::readFixture(kDynamic), "/others",
                                     "[{\"name\": \"O\", \"layers\": [{\"type\": 1, \"source\": \"s1ref\"}]}]");
    text = withJsonValue(text, "/assets/5", "{\"key\": \"s1ref\", \"type\": 3, \"name\": \"S1\"}");
    ConfigUtils placed(text, files(3), false);
    // The two ranges are exactly those of S1; the composition "O" that refers to it is not placed
    // itself.
    expectRanges(placed.getSourceDisplayRange("s1ref", true), {{2.0, 6.0, 0.0, 4.0, 0}, {6.0, 10.0, 0.0, 4.0, 0}});
}

TEST(ReplaceableRanges, MergeJoinsOverlappingAndTouchingRanges) {
    // Merging works on the ranges passed in, so a template with nothing but a frame rate is
    // enough.
    ConfigUtils u("{\"type\": 1, \"fps\": 25}", {}, false);
    struct Case {
        const char* name;
        // The outer list has one entry per source of ranges, and joining works across these
        // entries as well as inside them.
        std::vector<std::vector<TimeData>> in;
        std::vector<TimeData> out;
    } cases[] = {
        {"overlap", {{{0, 1, 0, 1, 0}, {0.5, 2, 0, 1.5, 0}}, {{3, 4, 0, 1, 0}}}, {{0, 2, 0, 2, 0}, {3, 4, 0, 1, 0}}},
        {"touching", {{{1, 2, 0, 1, 0}}, {{2, 3, 0, 1, 0}}}, {{1, 3, 0, 2, 0}}},
        {"contained", {{{0, 5, 0, 5, 0}, {1, 2, 0, 1, 0}}}, {{0, 5, 0, 5, 0}}},
        {"same start keeps the longest", {{{1, 2, 0, 1, 0}, {1, 4, 0, 3, 0}, {1, 3, 0, 2, 0}}}, {{1, 4, 0, 3, 0}}},
        {"unordered", {{{6, 7, 2, 1, 1}, {0, 1, 0, 1, 0}}}, {{0, 1, 0, 1, 0}, {6, 7, 0, 1, 0}}},
        {"frames round", {{{0, 0.98, 0, 0.98, 0}, {1.01, 2, 0, 1, 0}}}, {{0, 2, 0, 2, 0}}},
        {"reversed left out", {{{3, 1, 0, -2, 0}, {5, 6, 0, 1, 0}}}, {{5, 6, 0, 1, 0}}},
        {"empty", {{}, {}}, {}},
    };
    // Ends are compared as whole frames: 0.98 s is 24.5 frames and 1.01 s is 25.25, both round to
    // 25, so the ranges touch. Results come out sorted by start, with the source start and loop
    // set to 0 and the length recomputed: {6, 7, 2, 1, 1} becomes {6, 7, 0, 1, 0}. A range ending
    // before it starts is left out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRanges(u.mergeTimeRanges(c.in), c.out);
    }
}

}  // namespace
