// Dynamic templates assembled from the user's files: which copies take which
// files, where they sit on the timeline, what each slot shows, and the video
// spread over single-slot segments.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "ScriptFixture.h"
#include "SceneFixture.h"
#include "RenderTaskSupport.h"
#include "TextFixtures.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderNullLayer.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// Builds template JSON from short block descriptions, loads it with a list of user files and
// checks the timeline that a Context assembles from it. Data runs from Block through
// dynamicTemplate and loadWithFiles into a Config, then into a Context whose durations, construct
// records, log lines and drawn pixels are compared with the expected ones. The file list is set on
// the Config before the Context is built, because the tests read the finished timeline straight
// after construction. Pixel checks first move the context to a frame and draw it, and the failed
// replacement counts are read after checkDynamicFiles has run. The fixture's mFolder holds the
// template and user images, so expected paths are asked from it.
constexpr int kW = 120;
constexpr int kH = 40;

// A block of the template: a segment, entrance or exit of `slots` source
// slots side by side, each slot a composition whose one "_dynamic_img_"
// layer shows the grey placeholder that every slot shares.
struct Block {
    // The defaults describe an absent block: zero slots makes dynamicTemplate leave an entrance or
    // exit out. A block given as a segment needs at least one slot, because blockComp divides the
    // width by the count. A shown block lasts 20 frames unless told otherwise.
    Block(std::string n = "", int s = 0, int f = 20, std::string of = "", std::string more = "")
        : name(std::move(n)), slots(s), frames(f), slotsOf(std::move(of)), layers(std::move(more)) {}
    std::string name;
    int slots;
    int frames;
    std::string slotsOf;  // the block whose slot compositions this one shows; "" its own
    std::string layers;   // more layers, over the slots
};

// The name belongs to the block that owns the slot, so blocks that share slots arrive at the same
// composition. Slot 0 of {"A", 2} is "s_A_0", and slot 0 of {"E", 1, 20, "S"} is "s_S_0". The
// asset key is this name with "a_" in front, and blockComp and slotComps must agree on it.
std::string slotName(const Block& b, int i) {
    return "s_" + (b.slotsOf.empty() ? b.name : b.slotsOf) + "_" + std::to_string(i);
}

// Writes the JSON of one segment, entrance or exit: a layer per slot that points at the slot's
// composition asset, then the block's extra layers. The extra layers come last in the list, which
// puts them over the slots.
std::string blockComp(const Block& b) {
    // The width divides without remainder for the slot counts used here: 120, 60 or 40 pixels for
    // 1, 2 or 3 slots. Three slots therefore start at x = 0, 40 and 80, and the tests can probe
    // the middle of a slot.
    const int sw = kW / b.slots;
    const std::string d = std::to_string(b.frames);
    std::string layers;
    for (int i = 0; i < b.slots; ++i) {
        if (i) layers += ",";
        layers += R"({"uuid": "l)" + std::to_string(i) + R"(", "type": 1, "enabled": true, "source": "a_)" +
                  slotName(b, i) + R"(", "range": [0, 0, )" + d + R"(], "transform": {"a": [0, 0], "p": [)" +
                  std::to_string(i * sw) + ", 0]}}";
    }
    if (!b.layers.empty()) layers += "," + b.layers;
    return R"({"name": ")" + b.name + R"(", "size": [)" + std::to_string(kW) + ", " + std::to_string(kH) +
           R"(], "duration": )" + d + R"(, "fps": 25, "layers": [)" + layers + "]}";
}

// Appends the slot compositions and the assets that name them. Both strings must already hold an
// element, since each piece added starts with a comma. A block that borrows its slots adds
// nothing, so the owner has to be part of the same template and have at least as many slots;
// otherwise blockComp would point at an asset that is not there.
void slotComps(const Block& b, std::string& sources, std::string& assets) {
    if (!b.slotsOf.empty()) return;
    const int sw = kW / b.slots;
    const std::string d = std::to_string(b.frames);
    for (int i = 0; i < b.slots; ++i) {
        sources += R"(,{"name": ")" + slotName(b, i) + R"(", "size": [)" + std::to_string(sw) + ", " +
                   std::to_string(kH) + R"(], "duration": )" + d + R"(, "fps": 25, "layers": [
            {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph",
             "range": [0, 0, )" + d + R"(], "transform": {"a": [0, 0], "p": [0, 0]}}]})";
        assets += R"(,{"key": "a_)" + slotName(b, i) + R"(", "type": 3, "name": ")" + slotName(b, i) + R"("})";
    }
}

// Joins the blocks into a whole template document. The offsets argument is a complete JSON object,
// while extra and moreAssets are pasted in behind existing members and so must be empty or begin
// with a comma.
std::string dynamicTemplate(const std::vector<Block>& segments, const Block& entrance, const Block& exit,
                            const std::string& offsets, const std::string& extra = "",
                            const std::string& moreAssets = "") {
    // The filler entry lets slotComps put a comma before each slot composition. It also fixes the
    // numbering: the first slot of the first segment is "/sources/1", a path that
    // HostileSpreadsEndWithWarnings edits.
    std::string sources = R"({"name": "unused", "size": [4, 4], "duration": 1, "fps": 25, "layers": []})";
    std::string assets = R"({"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]})" + moreAssets;
    std::string segs;
    for (const Block& b : segments) {
        slotComps(b, sources, assets);
        segs += (segs.empty() ? "" : ",") + blockComp(b);
    }
    std::string ends;
    // Entrance and exit go through the same steps, and comparing the address tells which JSON key
    // to write. They are top-level members of the template and not entries of the segment list.
    for (const Block* b : {&entrance, &exit}) {
        // Skipping here keeps the key out of the JSON and keeps a zero slot count away from the
        // division in slotComps and blockComp.
        if (b->slots == 0) continue;
        slotComps(*b, sources, assets);
        ends += R"(, ")" + std::string(b == &entrance ? "entrance" : "exit") + R"(": )" + blockComp(*b);
    }
    return R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [)" + std::to_string(kW) + ", " +
           std::to_string(kH) + R"(], "sources": [)" + sources + R"(], "segments": [)" + segs + "]" + ends +
           R"(, "offsets": )" + offsets + extra + R"(, "assets": [)" + assets + "]}";
}

// User image i gets colour i % 7, so a pixel tells which file a slot shows. This is unambiguous up
// to seven files, the largest number whose pictures are probed; an eighth would look like the
// first.
const Rgba kPalette[] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 255, 0, 255},
                         {255, 0, 255, 255}, {0, 255, 255, 255}, {255, 128, 0, 255}};

class DynamicTemplateTest : public SceneTest {
protected:
    // A template folder with its placeholder and `count` user images of 16 x 16,
    // one palette colour each.
    std::unique_ptr<Config> loadWithFiles(const std::string& json, int count, bool adaptVideo = false) {
        // A second call replaces the folder, which happens in the tests that loop over cases.
        // Paths have to be asked from mFolder after the call, as those taken earlier belong to the
        // previous folder.
        mFolder.reset(new TemplateFolder("dyn"));
        mFolder->writeFile("assets/ph.png", solidPng(8, 8, {128, 128, 128, 255}));
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            const std::string name = "user/f" + std::to_string(i) + ".png";
            mFolder->writeFile(name, solidPng(16, 16, kPalette[i % 7]));
            files.push_back(mFolder->file(name));
        }
        std::unique_ptr<Config> config = load(*mFolder, json);
        // A failed load gives a null config, which is passed back for the caller to assert on. The
        // files keep their order from f0 upwards, and that order decides which slot gets which
        // file.
        if (config) config->setReplaceableFilePaths(files, adaptVideo);
        return config;
    }

    // Kept in the fixture and not in loadWithFiles, because contexts and render tasks use the
    // files after that function has returned.
    std::unique_ptr<TemplateFolder> mFolder;
};

// Collects the records by asking for index 0, 1, 2 and so on until the context answers null; the
// size of the list is the next index. The pointers come from the context, so they are used only
// while it is alive.
std::vector<const DynamicConstructResult*> constructRecords(RenderContext& context) {
    std::vector<const DynamicConstructResult*> out;
    while (const DynamicConstructResult* r = context.dynamicConstructResult(out.size())) out.push_back(r);
    return out;
}

// One block on the timeline: the frame to look at, its slot count and the
// user file of each slot.
struct PlacedBlock {
    // A frame of the whole timeline at which this block is on screen. For 20-frame blocks laid end
    // to end the middles are 10, 30, 50 and so on.
    long long probeFrame;
    int slots;
    // Indexes into the user's list, from the leftmost slot to the right. Index n stands for
    // "user/fn.png" and for kPalette[n].
    std::vector<int> files;
};

// One assembly and what must come of it. The blocks are listed in timeline order, which has to be
// the order of the construct records as well, because the test walks both with one running index.
struct AssemblyCase {
    const char* label;
    std::vector<Block> segments;
    Block entrance;
    Block exit;
    std::string offsets;
    int files;
    std::vector<PlacedBlock> blocks;
    unsigned long long duration;
    // Images that found a slot, one record apiece. In each row records and unplaced add up to
    // files: with 2 and 3 slots and 6 files it is 5 + 1.
    size_t records;
    int unplaced = 0;  // files that no slot takes, each named and counted
};

TEST_F(DynamicTemplateTest, AssemblyPlacesFilesRecordsAndSlotPictures) {
    const Block a{"A", 2}, b{"B", 3}, c{"C", 3}, s{"S", 1}, x{"X", 1}, e{"E", 2}, none{};
    // Thirty frames leave room for an overlap. With an offset of -10 the first copy runs from -10
    // to 20 and the second starts at 20 - 10 = 10 and ends at 40, so the total is 40 and not 60.
    const Block a30{"A", 2, 30};
    // Segments are taken in turn, and one that needs more files than are left is passed over.
    // Slots of 2 and 3 with 7 files give A 0-1, B 2-4 and A again 5-6, hence 3 x 20 = 60 frames.
    // Slots of 3 and 1 with 5 files give C 0-2, S 3, and then S again for file 4, as C cannot be
    // filled. An exit has its file set aside first: of 7 files the last goes to X and six are left
    // for the segments.
    const std::vector<AssemblyCase> cases = {
        {"2 and 3 slots, 7 files", {a, b}, none, none, "{}", 7,
         {{10, 2, {0, 1}}, {30, 3, {2, 3, 4}}, {50, 2, {5, 6}}}, 60, 7},
        {"2 and 3 slots, 6 files: the last file has no segment", {a, b}, none, none, "{}", 6,
         {{10, 2, {0, 1}}, {30, 3, {2, 3, 4}}}, 40, 5, 1},
        {"3 and 1 slots, 5 files", {c, s}, none, none, "{}", 5,
         {{10, 3, {0, 1, 2}}, {30, 1, {3}}, {50, 1, {4}}}, 60, 5},
        {"3 and 1 slots, 1-slot exit, 7 files", {c, s}, none, x, "{}", 7,
         {{10, 3, {0, 1, 2}}, {30, 1, {3}}, {50, 1, {4}}, {70, 1, {5}}, {90, 1, {6}}}, 100, 7},
        {"entrance 2, exit 1, 5 files; the entrance offset is not applied", {a}, e, x, R"({"E": 5})", 5,
         {{10, 2, {0, 1}}, {30, 2, {2, 3}}, {50, 1, {4}}}, 60, 5},
        {"offset -10: copies overlap, the first starts before frame 0", {a30}, none, none, R"({"A": -10})", 4,
         {{5, 2, {0, 1}}, {25, 2, {2, 3}}}, 40, 4},
        {"style 1: same timeline", {s}, none, none, R"({"S": {"time": 0, "style": 1}})", 2,
         {{10, 1, {0}}, {30, 1, {1}}}, 40, 2},
    };
    for (const AssemblyCase& tc : cases) {
        SCOPED_TRACE(tc.label);
        std::unique_ptr<Config> config =
            loadWithFiles(dynamicTemplate(tc.segments, tc.entrance, tc.exit, tc.offsets), tc.files);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        EXPECT_EQ(context.duration(), tc.duration);
        EXPECT_EQ(config->duration(), tc.duration) << "the project's layout agrees";

        const std::vector<const DynamicConstructResult*> recs = constructRecords(context);
        ASSERT_EQ(recs.size(), tc.records);

        // The project's time range of each placed file is where the timeline
        // shows it, also when a copy starts before frame 0 and is cut there.
        TimeData root;
        // The root range spans the whole timeline in seconds: 60 frames at 25 fps are 2.4 s.
        root.end = root.length = double(context.duration()) / 25.0;
        std::map<std::string, std::vector<TimeData>> shown;
        context.sourceTimeRange(shown, root);
        const std::vector<std::vector<TimeData>> project = config->getRepalceableFileTimeRange();
        // The project's ranges come in the order of the placed files, so entry k is compared with
        // record k. A file without a slot must not add an entry, which the size check covers.
        ASSERT_EQ(project.size(), recs.size());
        for (size_t k = 0; k < recs.size(); ++k) {
            SCOPED_TRACE(recs[k]->assetInfo.path);
            // Goes from the path to the slot, to its replaceable layer and to that layer's source
            // key, under which sourceTimeRange filed the range. The lookup is unambiguous because
            // the user files of a case have different paths.
            DynamicSourceComp* slot = context.sourceCompThatUsesFile(recs[k]->assetInfo.path);
            RenderAVLayer* layer = slot ? slot->getReplaceableLayer() : nullptr;
            ASSERT_TRUE(layer && layer->layerSource());
            // The square brackets insert an empty list for an unknown key, so a source that is
            // missing from the timeline fails at the size check below.
            const std::vector<TimeData>& timeline = shown[layer->layerSource()->key()];
            ASSERT_EQ(timeline.size(), 1u);
            ASSERT_EQ(project[k].size(), 1u);
            // The tolerance is in seconds and far below the 0.04 s of a frame, so a shift by a
            // single frame fails.
            EXPECT_NEAR(project[k][0].start, timeline[0].start, 1e-4);
            EXPECT_NEAR(project[k][0].end, timeline[0].end, 1e-4);
            EXPECT_NEAR(project[k][0].sourceStart, timeline[0].sourceStart, 1e-4);
        }

        // Runs on through all blocks of the case and is not reset for a new block. The records are
        // thereby checked for order across blocks as well as within one.
        size_t next = 0;
        for (const PlacedBlock& block : tc.blocks) {
            SCOPED_TRACE(block.probeFrame);
            ASSERT_TRUE(context.setCurrentCompTime(block.probeFrame));
            drawFrame(context);
            const int sw = kW / block.slots;
            for (size_t i = 0; i < block.files.size(); ++i) {
                const int file = block.files[i];
                // Probes the middle of the slot, away from the borders where neighbours meet.
                // Three slots of 40 pixels are read at x = 20, 60 and 100.
                EXPECT_TRUE(probe(context, static_cast<int>(i) * sw + sw / 2, kH / 2, kPalette[file], 3))
                    << "slot " << i << " shows file " << file;
                ASSERT_LT(next, recs.size());
                const DynamicConstructResult* r = recs[next++];
                EXPECT_EQ(r->assetInfo.path, mFolder->file("user/f" + std::to_string(file) + ".png"));
                // An image is shown by one segment copy through one layer. A video spread over
                // several segments has a single record with many of each, as
                // LongVideoSpreadOverSingleSlotSegments shows.
                ASSERT_EQ(r->segments.size(), 1u);
                ASSERT_EQ(r->layers.size(), 1u);
                EXPECT_NE(r->layers[0], nullptr);
                EXPECT_EQ(r->segments[0]->replaceableSourceCount(), static_cast<unsigned long>(block.slots));
                // The slot list of the segment copy follows the template's slot order, so position
                // i holds the file drawn at position i.
                EXPECT_EQ(r->segments[0]->getSources()[i]->sourceFile(), r->assetInfo.path);
            }
        }
        // The check reports files that were not used, both in the log and in the failure count, so
        // the count is read after it.
        const std::string log = captureLog([&] { context.checkDynamicFiles(); });
        EXPECT_EQ(context.failedReplacements(), tc.unplaced) << log;
        // The message counts files from 1 while the file names count from 0, so the sixth file is
        // f5.png.
        if (tc.unplaced > 0) {
            EXPECT_NE(log.find("User file 6 of the list is not placed, no slot takes it: " +
                               mFolder->file("user/f5.png")),
                      std::string::npos)
                << log;
        }
    }
}

// Checks the lookups by file index and by path, then an exit that cannot be filled, then the
// stacking of copies under style 1. Each block scope builds a new config and context.
TEST_F(DynamicTemplateTest, SegmentOfFileIndexAndStyleOrder) {
    {
        std::unique_ptr<Config> config =
            loadWithFiles(dynamicTemplate({{"A", 1}}, {"E", 2}, {}, "{}"), 3);
        ASSERT_TRUE(config);
        Context context(config.get(), nullptr, true, 0, -1);
        const std::vector<const DynamicConstructResult*> recs = constructRecords(context);
        ASSERT_EQ(recs.size(), 3u);
        // The two entrance slots take files 0 and 1, so index 1 still belongs to the entrance and
        // index 2 is the first one in a copy of A. Indexes outside the list on either side give
        // null.
        EXPECT_EQ(context.segmentThatUsesFileAt(1), context.entranceComp());
        EXPECT_EQ(context.segmentThatUsesFileAt(2), recs[2]->segments[0]);
        EXPECT_NE(recs[2]->segments[0], context.entranceComp());
        EXPECT_EQ(context.segmentThatUsesFileAt(3), nullptr);
        EXPECT_EQ(context.segmentThatUsesFileAt(-1), nullptr);
        EXPECT_EQ(context.segmentThatUsesFile(recs[2]->assetInfo.path), recs[2]->segments[0]);
        EXPECT_EQ(context.sourceCompThatUsesFile(recs[0]->assetInfo.path),
                  context.entranceComp()->getSources()[0]);
        // A slot that shows no file has an empty source path, so an empty query has to count as no
        // match.
        EXPECT_EQ(context.segmentThatUsesFile(""), nullptr);
    }
    {
        // An exit with more slots than files left keeps its record, with a null layer.
        std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({{"A", 1}}, {}, {"X", 2}, "{}"), 1);
        ASSERT_TRUE(config);
        Context context(config.get(), nullptr, true, 0, -1);
        const std::vector<const DynamicConstructResult*> recs = constructRecords(context);
        ASSERT_EQ(recs.size(), 1u);
        // The one file is set aside for the exit, which has two slots and therefore assigns
        // nothing. The record still names the exit as its segment, with null in place of the
        // layer.
        EXPECT_EQ(recs[0]->segments, (std::vector<DynamicSegmentComp*>{context.exitComp()}));
        EXPECT_EQ(recs[0]->layers, (std::vector<RenderAVLayer*>{nullptr}));
        // Just the exit's 20 frames are left, because no file remains for a copy of A.
        EXPECT_EQ(context.duration(), 20u);
        EXPECT_EQ(config->duration(), 20u);
    }
    {
        // Style 1 puts each new copy under the earlier ones.
        std::unique_ptr<Config> config =
            loadWithFiles(dynamicTemplate({{"S", 1}}, {}, {}, R"({"S": {"style": 1}})"), 3);
        ASSERT_TRUE(config);
        Context context(config.get(), nullptr, true, 0, -1);
        std::vector<long long> starts;
        for (RenderLayer* layer : context.layers()) starts.push_back(layer->layerStartTime().frame(25));
        // The layer list runs from bottom to top. The copies start at 0, 20 and 40 in the order
        // they were made, and as each went under the earlier ones, the newest comes first in the
        // list.
        EXPECT_EQ(starts, (std::vector<long long>{40, 20, 0}));
    }
}

// Both slot layers name the same placeholder asset, so giving a file to one slot must not change
// the other. The halves are 60 pixels wide, with their middles at x = 30 and 90.
TEST_F(DynamicTemplateTest, SlotsOnOnePlaceholderShowTheirOwnFiles) {
    std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({{"A", 2}}, {}, {}, "{}"), 2);
    ASSERT_TRUE(config);
    Context context(config.get(), nullptr, true, 0, -1);
    drawFrame(context);
    EXPECT_TRUE(probe(context, 30, 20, kPalette[0], 3));
    EXPECT_TRUE(probe(context, 90, 20, kPalette[1], 3));
    // The template's own slots keep the placeholder.
    auto* templateSlot =
        static_cast<DynamicSourceComp*>(context.dynamicSourceComp(config->prefix() + "s_A_0"));
    // The template's slot is found under the config's prefix plus its JSON name. The timeline
    // shows copies of it, so it must have no file of its own, and its layer must still read the
    // placeholder; otherwise a later copy would start from some user's picture.
    ASSERT_NE(templateSlot, nullptr);
    EXPECT_TRUE(templateSlot->sourceFile().empty());
    EXPECT_EQ(templateSlot->getReplaceableLayer()->layerSource()->mainFile(), mFolder->file("assets/ph.png"));
}

// The background lasts 8 frames and the timeline 20, so three copies are needed: two would end at
// 16. The third runs to 24 and must not lengthen the result. A foreground of 0 frames cannot be
// repeated until the end is reached, so it is placed once and a warning is logged.
TEST_F(DynamicTemplateTest, BackgroundAndForegroundTileTheTimeline) {
    const std::string extra = R"(, "background": {"name": "bg", "size": [120, 40], "duration": 8, "fps": 25,
        "layers": []}, "foreground": {"name": "fg", "size": [120, 40], "duration": 0, "fps": 25, "layers": []})";
    std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({{"S", 1}}, {}, {}, "{}", extra), 1);
    ASSERT_TRUE(config);
    std::string log;
    std::unique_ptr<Context> context;
    // The warning comes while the constructor lays out the timeline, so the construction itself
    // has to run inside captureLog.
    log = captureLog([&] { context.reset(new Context(config.get(), nullptr, true, 0, -1)); });
    EXPECT_EQ(context->duration(), 20u);
    // Three background copies at 0, 8 and 16 under the segment, one foreground
    // copy over it although it adds no time.
    std::vector<std::string> shown;
    std::vector<long long> starts;
    for (RenderLayer* layer : context->layers()) {
        // A layer may show no composition at all, or one that is not dynamic. Such a layer is
        // listed as "?", which makes the comparison fail with a readable list.
        RenderComp* comp = RenderComp::shownComp(layer);
        shown.push_back(comp && comp->isDynamic()
                            ? std::to_string(static_cast<DynamicComp*>(comp)->dynamicElement())
                            : "?");
        starts.push_back(layer->layerStartTime().frame(25));
    }
    // Read from bottom to top: three background copies, the segment, the foreground. The later
    // background copies lie lower, hence the starts 16, 8, 0.
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "1", "1", "5", "2"}));
    EXPECT_EQ(starts, (std::vector<long long>{16, 8, 0, 0, 0}));
    EXPECT_NE(log.find("fg adds no time"), std::string::npos) << log;
}

// A slot whose "_source_img_" layer shows a solid cannot show the caller's
// file: the slot keeps its solid and the file is a failed replacement naming
// the slot.
TEST_F(DynamicTemplateTest, SourceLayerShowingASolidCountsTheCallersFile) {
    // Written out by hand because slotComps gives its layers the "_dynamic_img_" key and the
    // placeholder image, while this case needs "_source_img_" on a solid.
    const std::string json = R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [120, 40],
      "sources": [{"name": "s_A_0", "size": [120, 40], "duration": 20, "fps": 25, "layers": [
          {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_source_img_", "source": "sol",
           "range": [0, 0, 20], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "segments": [{"name": "A", "size": [120, 40], "duration": 20, "fps": 25, "layers": [
          {"uuid": "l0", "type": 1, "enabled": true, "source": "a_s_A_0", "range": [0, 0, 20],
           "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "offsets": {},
      "assets": [{"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]},
                 {"key": "sol", "type": 4, "name": "#FF00FF00", "size": [120, 40]},
                 {"key": "a_s_A_0", "type": 3, "name": "s_A_0"}]})";
    std::unique_ptr<Config> config = loadWithFiles(json, 1);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    ASSERT_TRUE(context.setCurrentCompTime(10));
    drawFrame(context);
    // The colour name has its alpha first, so "#FF00FF00" is opaque green. The user's file f0 is
    // red, so the probe tells the solid from the file.
    EXPECT_TRUE(probe(context, kW / 2, kH / 2, {0, 255, 0, 255}, 1));
    const std::string log = captureLog([&] { context.checkDynamicFiles(); });
    EXPECT_EQ(context.failedReplacements(), 1) << log;
    const std::string line =
        lineWith(log, "Replacement file of slot 's_A_0' cannot be used (no layer of the slot shows a file): " +
                          mFolder->file("user/f0.png"));
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
    // Besides the count there is a list of the failures, in which the slot name precedes the path.
    // The slot appears under its template name, without the config's prefix.
    ASSERT_EQ(context.failedReplacementFiles().size(), 1u);
    EXPECT_EQ(context.failedReplacementFiles()[0], "slot 's_A_0': " + mFolder->file("user/f0.png"));
}

TEST_F(DynamicTemplateTest, BlocksSharingASlotCompositionShowTheirOwnFiles) {
    // Entrance, segment and exit all show the segment's slot composition.
    const Block segment{"S", 1}, entrance{"E", 1, 20, "S"}, exit{"X", 1, 20, "S"};
    // The slot composition "s_S_0" is written once, by the segment, and layers of all three blocks
    // point at it. Each block still has to work on its own copy, or the file assigned last would
    // appear everywhere.
    std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({segment}, entrance, exit, "{}"), 3);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    EXPECT_EQ(context.duration(), 60u);
    for (int file = 0; file < 3; ++file) {
        SCOPED_TRACE(file);
        // The entrance takes file 0, the segment file 1 and the exit file 2, at 20 frames apiece,
        // so the middles are frames 10, 30 and 50.
        ASSERT_TRUE(context.setCurrentCompTime(file * 20 + 10));
        drawFrame(context);
        EXPECT_TRUE(probe(context, kW / 2, kH / 2, kPalette[file], 3));
    }
    const std::string log = captureLog([&] { context.checkDynamicFiles(); });
    EXPECT_EQ(context.failedReplacements(), 0) << log;
    EXPECT_EQ(log.find("not placed"), std::string::npos) << log;
    // The template's own slot keeps its placeholder.
    auto* templateSlot = static_cast<DynamicSourceComp*>(context.dynamicSourceComp(config->prefix() + "s_S_0"));
    ASSERT_NE(templateSlot, nullptr);
    EXPECT_TRUE(templateSlot->sourceFile().empty());
}

TEST_F(DynamicTemplateTest, EntranceAndExitWithoutSegmentsAreDrawn) {
    const Rgba cyan{0, 255, 255, 255};
    // A solid strip of 10 x 40 at the left edge, over the slot.
    const std::string solid = R"({"uuid": "sol", "type": 1, "enabled": true, "source": "sol",
        "range": [0, 0, 40], "transform": {"a": [0, 0], "p": [0, 0]}})";
    // Passed as moreAssets, which follows the placeholder asset in the list, hence the leading
    // comma.
    const std::string solidAsset = R"(,{"key": "sol", "type": 4, "name": "#00FFFF", "size": [10, 40]})";
    // The strip's range of 40 frames is longer than the blocks of 10, so it covers them
    // completely, and the end of the block is what cuts it off.
    const Block entrance{"E", 1, 10, "", solid}, exit{"X", 1, 10, "", solid}, none{};
    struct Case {
        const char* label;
        Block entrance, exit;
        int files;
        unsigned long long duration;
        std::vector<Rgba> shown;  // what the slot shows in each block, in order; {}: not looked at
    } cases[] = {
        {"an entrance alone, one photo", entrance, none, 1, 10, {kPalette[0]}},
        {"an entrance alone, no photo: its own layers", entrance, none, 0, 10, {}},
        {"an entrance and an exit", entrance, exit, 2, 20, {kPalette[0], kPalette[1]}},
        {"an exit alone", none, exit, 1, 10, {kPalette[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Config> config =
            loadWithFiles(dynamicTemplate({}, c.entrance, c.exit, "{}", "", solidAsset), c.files);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        EXPECT_EQ(context.duration(), c.duration);
        EXPECT_EQ(config->duration(), c.duration) << "the project's layout agrees";
        // Looks at all frames and not just the middles, so that a gap at the start, at the end or
        // at the joint between entrance and exit is found.
        for (long long frame = 0; frame < static_cast<long long>(c.duration); ++frame) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(context.setCurrentCompTime(frame));
            drawFrame(context);
            // Without a photo the slot's content is left open, but the block must still be placed
            // and its strip drawn.
            if (!c.shown.empty()) {
                // Blocks last 10 frames, so the division picks the block: frame 9 gives 0 and
                // frame 10 gives 1. The probe at x = 60 lies outside the strip, which ends at x =
                // 10.
                EXPECT_TRUE(probe(context, kW / 2, kH / 2, c.shown[static_cast<size_t>(frame / 10)], 3));
            }
            EXPECT_TRUE(probe(context, 5, kH / 2, cyan, 3));
        }
        const std::string log = captureLog([&] { context.checkDynamicFiles(); });
        EXPECT_EQ(context.failedReplacements(), 0) << log;
    }
}

// Adds a layer that shows the source registered under the key and returns it for comparison. The
// layer is handed to the composition through addLayer and is not deleted here. The tests register
// a key with createCompSource before they use it.
RenderAVLayer* showLayer(RenderComp* in, const std::string& key) {
    auto* layer = new RenderAVLayer(in);
    layer->setSourceID(key, true);
    in->addLayer(layer, false, kLayerGroupContent);
    return layer;
}

// Puts a segment together by hand, without the template assembly, to check how slots are
// collected, how files are bound to them and what the lookups return for shared slots and repeated
// files.
TEST_F(DynamicTemplateTest, SegmentSlotListsAndLookups) {
    std::unique_ptr<Config> config = loadWithFiles(solidTemplate(64, 64, 25, {}), 2);
    ASSERT_TRUE(config);
    // The images stay on disk but the list is emptied, so the context assembles nothing from them
    // and the test can bind them itself.
    config->setReplaceableFilePaths({}, false);
    Context context(config.get(), nullptr, true, 0, -1);
    const std::string f0 = mFolder->file("user/f0.png");
    const std::string f1 = mFolder->file("user/f1.png");
    // Makes an empty slot and fetches it again by name. The tile fill is set so that the copy made
    // further down can prove it was carried over.
    auto slot = [&context](const std::string& name) {
        context.createDynamicSourceComp(32, 32, 25UL, kTile, name);
        return static_cast<DynamicSourceComp*>(context.comp(name));
    };
    DynamicSourceComp* a = slot("slotA");
    DynamicSourceComp* b = slot("slotB");
    context.createCompSource(a, "kA", "");
    context.createCompSource(b, "kB", "");
    context.createCompSource(context.comp(context.createPreComp(64, 64, 25, 25.0f, "plain")), "kP", "");
    // Puts slot B one level deeper, inside "plain", so that collecting the slots has to go through
    // an ordinary composition.
    RenderAVLayer* inner = showLayer(context.comp("plain"), "kB");
    auto* segment = new DynamicSegmentComp(&context, "segment");
    // Two layers show slot A; slot B sits in a plain composition.
    RenderAVLayer* first = showLayer(segment, "kA");
    RenderAVLayer* second = showLayer(segment, "kA");
    showLayer(segment, "kP");
    // Called after the layers are in place, because it collects the slots from what the layers
    // show. Slot A is shown twice but listed once, and B is found inside the plain composition.
    segment->loadSourceComps();
    ASSERT_EQ(segment->getSources(), (std::vector<DynamicSourceComp*>{a, b}));

    // Starts with a stale entry, so that the next call has to clear the list and not merely append
    // to it.
    std::vector<RenderAVLayer*> out{first};
    // The result has one entry per file given, not per slot. One file for two slots binds nothing
    // and gives a single null; three files for two slots bind the first two and give null for the
    // third.
    segment->setReplaceableFiles(std::vector<std::string>{f1}, &out);
    EXPECT_EQ(out, (std::vector<RenderAVLayer*>{nullptr})) << "too few files: reset, nothing assigned";
    EXPECT_TRUE(a->sourceFile().empty());
    segment->setReplaceableFiles(std::vector<std::string>{f0, f1, f1}, &out);
    EXPECT_EQ(out, (std::vector<RenderAVLayer*>{first, inner, nullptr}));
    EXPECT_EQ(a->sourceFile(), f0);
    EXPECT_EQ(b->sourceFile(), f1);

    // Puts the same file into both slots, which replaces f0 and f1. The layer list is optional and
    // may be null.
    segment->setReplaceableFiles(std::vector<std::string>{f1, f1}, nullptr);
    // The single-result lookups return the first match, while the versions with an output list
    // return all of them, including both layers that show slot A.
    EXPECT_EQ(segment->getSourceForFile(f1), a);
    std::vector<DynamicSourceComp*> slots;
    segment->getSourcesForFile(f1, slots);
    EXPECT_EQ(slots, (std::vector<DynamicSourceComp*>{a, b}));
    EXPECT_EQ(segment->getLayerForFile(f1), first);
    std::vector<RenderAVLayer*> users;
    segment->getLayerForFile(f1, users);
    EXPECT_EQ(users, (std::vector<RenderAVLayer*>{first, second, inner})) << "binding order";
    EXPECT_EQ(segment->getSourceForFile(""), nullptr);
    // Slot A showed f0 before the rebinding; the lookup must follow the current files and not
    // remember former ones.
    EXPECT_EQ(segment->getSourceForFile(f0), nullptr);

    // A copy keeps the fill type but shows no file yet.
    auto* copy = static_cast<DynamicSourceComp*>(context.comp(context.duplicateComp("slotA")));
    EXPECT_EQ(copy->fillType(), kTile);
    EXPECT_TRUE(copy->sourceFile().empty());

    // No replaceable layer: no layers, a first layer that is not an AV layer,
    // or a "_dynamic_img_" layer that is not one.
    DynamicSourceComp* empty = slot("empty");
    EXPECT_EQ(empty->getReplaceableLayer(), nullptr);
    DynamicSourceComp* nulls = slot("nulls");
    auto* marker = new RenderNullLayer(nulls);
    nulls->addLayer(marker, false, kLayerGroupContent);
    // A usable AV layer follows the marker, yet the slot still has no replaceable layer: without a
    // UI key just the first layer counts, and with the key on the marker the search does not fall
    // back to another layer.
    showLayer(nulls, "kA");
    EXPECT_EQ(nulls->getReplaceableLayer(), nullptr);
    marker->setUIKey("_dynamic_img_");
    EXPECT_EQ(nulls->getReplaceableLayer(), nullptr);
}

// A video of 16 x 16 at 25 fps whose grey level tells the second: 8 per second.
std::string codedVideo(TempFolder& folder, const std::string& name, int seconds, const char* format) {
    const std::string path = folder.file(name);
    // The chroma planes are set to 128, which is neutral, so the picture is pure grey. Luma steps
    // by 8 every 25 frames: frame 62 lies in second 2 and has 8 x 2 = 16. The 30 seconds used here
    // reach 8 x 29 = 232, which fits into 8 bits. The container format is given outright and does
    // not depend on the file's extension.
    const bool made = runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:r=25:d=" + std::to_string(seconds),
                                 "-vf", "geq=lum='8*floor(N/25)':cb=128:cr=128", "-c:v", "mpeg4", "-q:v", "2",
                                 "-pix_fmt", "yuv420p", "-f", format, path});
    // An EXPECT and not an ASSERT, because the fatal form cannot be used in a function that
    // returns a value. The path is returned even if the program failed.
    EXPECT_TRUE(made) << lastProgramErrors();
    return path;
}

// Gives the media source behind the first slot, which is enough for segments with a single slot.
// It returns null when the copy has no slot or the slot has no replaceable layer.
AVSource* shownMedia(DynamicSegmentComp* copy) {
    std::vector<DynamicSourceComp*> slots = copy->getSources();
    RenderAVLayer* layer = slots.empty() ? nullptr : slots[0]->getReplaceableLayer();
    return layer ? layer->layerSource() : nullptr;
}

// The video lasts 30 s, or 750 frames, and the slot layer 125 frames, so it takes 750 / 125 = 6
// copies of the segment. Each copy must begin where the previous one stopped.
TEST_F(DynamicTemplateTest, LongVideoSpreadOverSingleSlotSegments) {
    TempFolder media("spread");
    const std::string video = codedVideo(media, "coded.mp4", 30, "mp4");
    // One single-slot segment whose slot layer lasts 5 s.
    std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({{"S", 1, 125}}, {}, {}, "{}"), 0);
    ASSERT_TRUE(config);
    // Replaces the empty list left by loadWithFiles and turns on the video adaptation, which does
    // the spreading.
    config->setReplaceableFilePaths({video}, true);
    Context context(config.get(), nullptr, true, 0, -1);
    EXPECT_EQ(context.duration(), 750u);
    EXPECT_EQ(config->duration(), 750u);

    const std::vector<const DynamicConstructResult*> recs = constructRecords(context);
    // One file gives one record, however many segments its pieces fill. The six segments and
    // layers hang on that record in playing order.
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0]->segments.size(), 6u);
    ASSERT_EQ(recs[0]->layers.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        AVSource* source = shownMedia(recs[0]->segments[i]);
        ASSERT_NE(source, nullptr);
        EXPECT_DOUBLE_EQ(source->getSourceStartTime(), 5.0 * i);
        EXPECT_EQ(source->loop(), i < 5) << "only the last piece stops looping";
        // 2.48 s into the piece: second 5 i + 2 of the video.
        ASSERT_TRUE(context.setCurrentCompTime(i * 125 + 62));
        drawFrame(context);
        // Video luma is limited range: RGB = (Y - 16) * 255 / 219.
        const int luma = 8 * (5 * i + 2);
        // Piece 0 has luma 16 and gives black, piece 1 has 56 and gives 46, piece 5 has 216 and
        // gives 232. The max keeps a luma below 16 from going negative before the cast.
        // Neighbouring seconds lie about 9 levels apart, so a tolerance of 6 absorbs coding loss
        // and still catches a piece that is one second off.
        const uint8_t grey = static_cast<uint8_t>(std::max(0, (luma - 16) * 255 / 219));
        EXPECT_TRUE(probe(context, 60, 20, {grey, grey, grey, 255}, 6));
    }
}

TEST_F(DynamicTemplateTest, ConsecutiveVideosAreEachSpread) {
    TempFolder media("spread2");
    // The second file has its extension in capitals and another container, and it must be
    // recognised as a video all the same.
    const std::vector<std::string> files = {codedVideo(media, "one.mp4", 2, "mp4"),
                                            codedVideo(media, "two.MKV", 2, "matroska")};
    // The first turn's segment takes two slots: both videos still go to the
    // one-second single-slot segment, two pieces each.
    std::unique_ptr<Config> config =
        loadWithFiles(dynamicTemplate({{"A", 2}, {"S", 1, 25}}, {}, {}, "{}"), 0);
    ASSERT_TRUE(config);
    config->setReplaceableFilePaths(files, true);
    Context context(config.get(), nullptr, true, 0, -1);
    // Each video lasts 2 s and the single-slot segment 25 frames, so a video fills two pieces, or
    // 50 frames, and both together make 100. Had the two-slot segment A taken the pair, there
    // would be 20 frames.
    EXPECT_EQ(context.duration(), 100u);
    EXPECT_EQ(config->duration(), 100u);
    const std::vector<const DynamicConstructResult*> recs = constructRecords(context);
    ASSERT_EQ(recs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recs[i]->assetInfo.path, files[i]);
        ASSERT_EQ(recs[i]->segments.size(), 2u);
        // The second piece starts one second into its own video, which shows that the count begins
        // anew for the second file.
        EXPECT_DOUBLE_EQ(shownMedia(recs[i]->segments[1])->getSourceStartTime(), 1.0);
    }
}

// Two templates in which spreading a video cannot work. The assembly has to come to an end, log a
// line that names the video and place the file in one ordinary segment.
TEST_F(DynamicTemplateTest, HostileSpreadsEndWithWarnings) {
    TempFolder media("hostile");
    const std::string video = codedVideo(media, "clip.mp4", 2, "mp4");
    // The segment lasts 20 frames and has an offset of -5, so a single copy ends at frame 15. This
    // is the duration both cases expect. The edits below change the replaceable layer in the slot
    // composition, which is source 1 after the filler entry.
    const std::string base = dynamicTemplate({{"S", 1}}, {}, {}, R"({"S": -5})");
    struct Case {
        const char* label;
        std::string json;
        unsigned long long duration;
        size_t pieces;
    };
    // In the second case a piece adds 5 - 5 = 0 frames to the timeline, so laying down further
    // pieces would never get to the end of the video.
    const Case cases[] = {
        // The slot shows the file through a null layer: nothing to spread over,
        // the segment then takes the file as usual.
        {"no replaceable layer", withJsonValue(base, "/sources/1/layers/0/type", "1024"), 15, 1},
        // Pieces of 5 frames after an offset of -5 add no time.
        {"no time added", withJsonValue(base, "/sources/1/layers/0/range", "[0, 0, 5]"), 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Config> config = loadWithFiles(c.json, 0);
        ASSERT_TRUE(config);
        config->setReplaceableFilePaths({video}, true);
        std::unique_ptr<Context> context;
        const std::string log =
            captureLog([&] { context.reset(new Context(config.get(), nullptr, true, 0, -1)); });
        EXPECT_NE(log.find("Video " + video), std::string::npos) << log;
        EXPECT_EQ(context->duration(), c.duration);
        EXPECT_EQ(config->duration(), c.duration);
        const std::vector<const DynamicConstructResult*> recs = constructRecords(*context);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]->segments.size(), c.pieces);
    }
}

// A length beyond the longest render, from one endless segment or from many
// files, fails the render before its first frame with the value named.
TEST_F(DynamicTemplateTest, LengthsBeyondTheLongestRenderFailTheRender) {
    struct Case {
        const char* label;
        Block segment;
        int files;
        std::vector<std::string> named;
    };
    // The first length is the largest signed 32-bit value, so adding to it in 32 bits would
    // overflow. In the second the single segment is acceptable, but 5 copies of 100000 frames make
    // 500000, more than the limit of 432000.
    const Case cases[] = {
        {"endless segment", {"S", 1, 2147483647}, 1, {"\"duration\" 2147483647", "2147483647 frames"}},
        {"many files", {"S", 1, 100000}, 5,
         {"of 5 files lasts 500000 frames", "500000 frames", "(longest composition S, \"duration\" 100000)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Loading fills the folder and shows that the template itself is accepted. The task works
        // from the folder's path and not from this config, so it is given the file list again.
        std::unique_ptr<Config> loaded = loadWithFiles(dynamicTemplate({c.segment}, {}, {}, "{}"), c.files);
        ASSERT_TRUE(loaded);
        std::vector<std::string> files;
        for (int i = 0; i < c.files; ++i) files.push_back(mFolder->file("user/f" + std::to_string(i) + ".png"));
        TempFolder out("too_long");
        RecordingDelegate delegate;
        RenderTask task(mFolder->path().c_str(), out.file("x.mp4").c_str(), &delegate);
        task.setReplaceablePaths(files, false);
        // Starts out as true so that the check below can pass only if start() really returned
        // false.
        bool started = true;
        const std::string log = captureLog([&] { started = task.start(); });
        EXPECT_FALSE(started);
        EXPECT_EQ(task.error(), 20001);
        EXPECT_FALSE(task.isRendering());
        for (const std::string& text : c.named) EXPECT_NE(log.find(text), std::string::npos) << log;
        EXPECT_NE(log.find("longer than the longest render, 432000 frames"), std::string::npos) << log;
        // A refused render must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(fileExists(out.file("x.mp4")));
    }
}

// A plain dynamic render, without sub-texts or sub-images, says nothing amiss.
TEST_F(DynamicTemplateTest, APlainRenderLogsNoWarning) {
    // The config is dropped at once; what counts is the folder it leaves for the render. Two files
    // in segments of 5 frames make a render of just 10 frames.
    ASSERT_TRUE(loadWithFiles(dynamicTemplate({{"S", 1, 5}}, {}, {}, "{}"), 2));
    std::vector<std::string> files = {mFolder->file("user/f0.png"), mFolder->file("user/f1.png")};
    TempFolder out("plain_dynamic");
    // The task is created inside the callback because its delegate is supplied by renderLogged. It
    // is allocated with new and returned to renderLogged, so it is not deleted here.
    const RenderOutcome outcome = renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(mFolder->path().c_str(), out.file("x.mp4").c_str(), delegate);
        task->setReplaceablePaths(files, false);
        return task;
    });
    EXPECT_TRUE(outcome.ok) << outcome.log;
    EXPECT_EQ(outcome.log.find("[WARNING]"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.log.find("[ERROR]"), std::string::npos) << outcome.log;
}

// Scripts find the slots and segments that show the user's files and put
// new files into slots; a refused path or a start of another class changes
// nothing.
TEST_F(DynamicTemplateTest, ScriptsFindSlotsAndReplaceTheirFiles) {
    std::unique_ptr<Config> config = loadWithFiles(dynamicTemplate({{"A", 2}}, {}, {}, "{}"), 2);
    ASSERT_TRUE(config);
    Context context(config.get(), nullptr, true, 0, -1);
    // Written after loading and not part of the user's list, so no slot shows it until the script
    // asks for it.
    mFolder->writeFile("user/new.png", solidPng(16, 16, kPalette[2]));
    const std::string f0 = mFolder->file("user/f0.png");
    const std::string f1 = mFolder->file("user/f1.png");
    DynamicSegmentComp* segment = context.segmentThatUsesFileAt(0);
    DynamicSourceComp* slot0 = context.sourceCompThatUsesFile(f0);
    DynamicSourceComp* slot1 = context.sourceCompThatUsesFile(f1);
    ASSERT_TRUE(segment && slot0 && slot1);
    const std::string templateSlot = config->prefix() + "s_A_0";
    ASSERT_NE(context.dynamicSourceComp(templateSlot), nullptr);

    // Lua's long brackets take the text literally, so backslashes or quotes in a path need no
    // escaping.
    auto quoted = [](const std::string& text) { return "[[" + text + "]]"; };
    // The index checks include values that a careless conversion would turn into a valid index: 1
    // << 40 cut to 32 bits is 0, and 0.5 truncated is 0, so both would find the first file. Slot 0
    // then gets the new file, while slot 1 is offered a wrong start type, a missing path, a name
    // that is no file, and a number, and has to keep f1 through all of them.
    const std::string code = "local f0, f1, nf = " + quoted(f0) + ", " + quoted(f1) + ", " +
                             quoted(mFolder->file("user/new.png")) + "\nlocal seg, s0, s1, ts = " +
                             quoted(segment->name()) + ", " + quoted(slot0->name()) + ", " +
                             quoted(slot1->name()) + ", " + quoted(templateSlot) + R"(
local function name(box) return box and box:name() end
local function fill(box) return box and box:fillType() end
check("file index 0", function() return name(ctx:segmentThatUsesFileAt(0)) end, seg)
check("file index 1", function() return name(ctx:segmentThatUsesFileAt(1)) end, seg)
check("file index past the files", function() return ctx:segmentThatUsesFileAt(2) end, nil)
check("negative file index", function() return ctx:segmentThatUsesFileAt(-1) end, nil)
check("huge file index", function() return ctx:segmentThatUsesFileAt(1 << 40) end, nil)
check("fractional file index", function() return ctx:segmentThatUsesFileAt(0.5) end, nil)
check("segment of a file", function() return name(ctx:segmentThatUsesFile(f1)) end, seg)
check("segment of no file", function() return ctx:segmentThatUsesFile("") end, nil)
check("segment of an unused file", function() return ctx:segmentThatUsesFile(nf) end, nil)
check("segment of a number", function() return ctx:segmentThatUsesFile(7) end, nil)
check("slot of a file", function() return name(ctx:sourceCompThatUsesFile(f1)) end, s1)
check("slot box is a slot", function() return fill(ctx:sourceCompThatUsesFile(f0)) ~= nil end, true)
check("template slot by name", function() return fill(ctx:dynamicSourceComp(ts)) ~= nil end, true)
check("unknown slot name", function() return ctx:dynamicSourceComp("nope") end, nil)
check("slot name with extra argument", function() return ctx:dynamicSourceComp(ts, 1) end, nil)
check("a segment box is no slot", function() return ctx:segmentThatUsesFile(f0).setNewSourceFile end, nil)
local slot0, slot1 = ctx:sourceCompThatUsesFile(f0), ctx:sourceCompThatUsesFile(f1)
slot0:setNewSourceFile(nf)
slot1:setNewSourceFile(nf, Vec2.create(1, 2))
check("a refused file gives nothing", function() return slot1:setNewSourceFile("/no/such/file.png") end)
slot1:setNewSourceFile(ts)
slot1:setNewSourceFile(42)
check("slot of the new file", function() return name(ctx:sourceCompThatUsesFile(nf)) end, s0)
)";
    std::string log;
    EXPECT_EQ(runLuaChecksInMain(code, &context, &log, {mFolder->path()}), "") << log;
    // Two of the four refused calls are logged as refused paths. The call with a vector as its
    // start and the one with a number fail on their argument types and do not add to this count.
    EXPECT_EQ(countOf(log, "Script media path refused"), 2) << "a missing file and a name that is no file";

    // Checked on the C++ objects as well, since the script's own lookups could agree with each
    // other and still be wrong. The drawn frame then confirms that the new file reaches the
    // picture.
    EXPECT_EQ(slot0->sourceFile(), mFolder->file("user/new.png"));
    EXPECT_EQ(slot1->sourceFile(), f1);
    ASSERT_TRUE(context.setCurrentCompTime(10));
    drawFrame(context);
    EXPECT_TRUE(probe(context, 30, 20, kPalette[2], 3)) << "slot 0 shows the new file";
    EXPECT_TRUE(probe(context, 90, 20, kPalette[1], 3)) << "slot 1 keeps its file";

    // A TimeUnit start moves the file's layer; the zero unit means frame 0.
    struct StartCase {
        std::string start;
        long long frame;
    };
    // The order matters: after the first start has moved the layer to frame 5, the zero unit has
    // to bring it back to 0. On a layer that had never moved, the second case would prove nothing.
    for (const StartCase& tc : std::vector<StartCase>{{"TimeUnit.create(5, 25)", 5}, {"TimeUnit.create()", 0}}) {
        SCOPED_TRACE(tc.start);
        // Gives slot 1 the file it already shows, so the path still finds the slot on the second
        // turn and just the start time changes.
        const std::string set = "ctx:sourceCompThatUsesFile(" + quoted(f1) + "):setNewSourceFile(" + quoted(f1) +
                                ", " + tc.start + ")\n";
        EXPECT_EQ(runLuaChecksInMain(set, &context, &log, {mFolder->path()}), "") << log;
        ASSERT_NE(slot1->getReplaceableLayer(), nullptr);
        EXPECT_EQ(slot1->getReplaceableLayer()->layerStartTime().frame(25), tc.frame);
    }
}

}  // namespace
}  // namespace qvtest
