// Templates written to hurt: nesting that would overflow the stack, endless
// durations, runaway walks and tables sized by the input. Each must end quickly
// with a logged reason.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "TemplateFixture.h"
#include "project/AssetConfig.h"
#include "project/Config.h"
#include "foundation/JsonReader.h"
#include "foundation/RenderLimits.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"
#include "JsonText.h"
#include "renderer/TransformManager.h"
#include "foundation/TimeRemapper.h"
#include "gl/GLTexture.h"

using namespace Quorvane::Core;
using qvtest::TemplateFolder;

namespace {

// Runs `body` on a thread with a small stack, as a Java thread has.
void onSmallStack(const std::function<void()>& body, size_t stackBytes = 256 * 1024) {
    // std::thread has no setting for the stack size, so the thread is made with pthreads. The
    // ASSERTs return from this helper alone; the calling test runs on.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so `body` has to travel through the void* argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // Passing the address of `body` is enough, because the join below keeps this call, and so the
    // reference, alive until the thread is done. The const_cast only gets the pointer through
    // void*; the lambda puts the const back.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // After the join, whatever `body` wrote through its reference captures can be read by the
    // caller without a lock.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// nested(3, true) gives "[[[]]]" and nested(3, false) gives "[[[".
std::string nested(int depth, bool closed) {
    std::string text(depth, '[');
    if (closed) text.append(depth, ']');
    return text;
}

// Returns what `body` printed to stdout, where the log lines go. Google Test allows one stdout
// capture at a time, so calls must not be nested.
std::string captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

// Checks the refusal on a small stack first, then the exact limit on the test's own stack.
TEST(HostileTemplate, DeepNestingIsRefusedWithoutOverflowingTheStack) {
    struct Case {
        const char* what;
        std::string text;
    };
    // A parser that recursed once per bracket could not get through these on 256 KB: 262144 bytes
    // over 200000 levels leave about 1.3 bytes a level, and over 30000 levels fewer than 9.
    const Case cases[] = {
        {"unclosed", nested(200000, false)},
        {"closed", nested(30000, true)},
        {"inside an object", "{\"type\": 0, \"x\": " + nested(30000, true) + "}"},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the wanted result, so the check below also fails if the parse
        // never ran.
        bool parsed = true;
        const std::string log = captured([&] {
            onSmallStack([&] {
                rapidjson::Document document;
                parsed = Json::parse(document, c.text, c.what);
            });
        });
        EXPECT_FALSE(parsed) << c.what;
    }
    // The limit is inclusive: kMaxJsonDepth levels parse and one more is refused. The message
    // spells out 512, so a changed constant needs this text changed too.
    const std::string deepButValid = nested(kMaxJsonDepth, true);
    rapidjson::Document document;
    EXPECT_TRUE(Json::parse(document, deepButValid, "deep"));
    const std::string tooDeep = nested(kMaxJsonDepth + 1, true);
    const std::string log = captured([&] {
        EXPECT_FALSE(Json::parse(document, tooDeep, "too deep"));
    });
    EXPECT_NE(log.find("nested deeper than 512 levels"), std::string::npos) << log;
}

// Goes through the real loaders, Config for config.json and TransformManager for a transform file,
// rather than calling Json::parse directly.
TEST(HostileTemplate, DeeplyNestedTemplateFilesFailToLoadOnASmallStack) {
    TemplateFolder folder;
    const std::string deep = "{\"type\": 0, \"main\": \"m\", \"x\": " + nested(30000, true) + "}";
    ASSERT_TRUE(folder.writeConfig(deep));
    ASSERT_TRUE(folder.writeFile("datas/t.json", nested(200000, false)));
    bool valid = true;
    // One row to begin with, so that the 0 expected below must come from the manager.
    size_t rows = 1;
    // The capture is the outer call and the thread the inner one, so a single log holds the
    // messages of both loads.
    const std::string log = captured([&] {
        onSmallStack([&] {
            Config config(folder.path());
            // Copied out because the Config ends with this lambda, before the expectations run.
            valid = config.mValid;
            TransformManager transforms;
            transforms.load(folder.file("datas/t.json"));
            rows = transforms.transforms().size();
        });
    });
    EXPECT_FALSE(valid);
    EXPECT_NE(log.find("Template config.json parse error"), std::string::npos) << log;
    EXPECT_EQ(rows, 0u);
}

TEST(HostileTemplate, AMainCompositionWithoutAPositiveDurationMakesTheTemplateInvalid) {
    // Each entry is raw JSON text: "\"x\"" is a JSON string, 1.5 is not a whole number, 1e300 fits
    // no integer and -2147483648 is the smallest 32-bit one.
    for (const char* duration : {"-1", "0", "-2147483648", "\"x\"", "1.5", "1e300"}) {
        SCOPED_TRACE(duration);
        TemplateFolder folder;
        ASSERT_TRUE(folder.writeConfig(
            qvtest::withJsonValue(qvtest::solidTemplate(16, 16, 10, {}), "/comps/0/duration", duration)));
        bool valid = true;
        const std::string log = captured([&] { valid = Config(folder.path()).mValid; });
        EXPECT_FALSE(valid);
        EXPECT_NE(log.find("\"duration\" is not a positive frame count"), std::string::npos) << log;
    }
    // The same template with its duration of 10 left alone is valid, so the refusals above are due
    // to the duration only.
    TemplateFolder fine;
    ASSERT_TRUE(fine.writeConfig(qvtest::solidTemplate(16, 16, 10, {})));
    EXPECT_TRUE(Config(fine.path()).mValid);
    // The longest render is the bound; one frame more is refused by name.
    TemplateFolder longest;
    ASSERT_TRUE(longest.writeConfig(qvtest::solidTemplate(16, 16, int(kMaxRenderFrames), {})));
    EXPECT_TRUE(Config(longest.path()).mValid);
    TemplateFolder tooLong;
    ASSERT_TRUE(tooLong.writeConfig(qvtest::solidTemplate(16, 16, int(kMaxRenderFrames) + 1, {})));
    bool valid = true;
    const std::string log = captured([&] { valid = Config(tooLong.path()).mValid; });
    EXPECT_FALSE(valid);
    EXPECT_NE(log.find("\"duration\" 432001 is longer than the longest render, 432000 frames"), std::string::npos)
        << log;
}

TEST(HostileTemplate, ACompositionKeepsItsDurationWhenTheTemplateGivesNoPositiveOne) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 50);
    for (const char* duration : {"-1", "0", "\"x\""}) {
        SCOPED_TRACE(duration);
        // Registered with the manager, which owns it.
        RenderComp& comp = *new RenderComp(&manager, std::string("pre ") + duration);
        // A known value set before the load: 40 afterwards shows that the refused duration did not
        // replace it. A main composition in the same state makes its whole template invalid
        // instead.
        comp.setCompDuration(40);
        const rapidjson::Document json = qvtest::parseJson(std::string("{\"duration\": ") + duration + "}");
        const std::string log = captured([&] { comp.loadFromJson(json, nullptr); });
        EXPECT_EQ(comp.duration(), 40u);
        EXPECT_NE(log.find("\"duration\" is not a positive frame count; ignored"), std::string::npos)
            << log;
    }
}

// Sizes beyond the GL limit or the picture budget are refused at load, named
// in an ERROR, before anything of that size is allocated.
TEST(HostileTemplate, SizesBeyondTheLimitsAreRefusedAtLoad) {
    // The middle two break the side limit of 16384 although they need only 800000 bytes. The
    // others keep to it but break the budget: 8193 x 8192 x 4 is 268468224 bytes, just above the
    // 268435456 of 8192 x 8192, which is accepted at the end.
    const char* sizes[] = {"[16384, 16384]", "[100000, 2]", "[2, 100000]", "[8193, 8192]"};
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        std::string text = size;
        // Turns the JSON into the wording of the log. In "[100000, 2]" the comma is at 7 and the
        // length is 11, so the parts are substr(1, 6) and substr(9, 1), giving "100000 x 2
        // refused".
        const std::string named = text.substr(1, text.find(',') - 1) + " x " +
                                  text.substr(text.find(',') + 2, text.size() - text.find(',') - 3) + " refused";
        TemplateFolder folder;
        ASSERT_TRUE(folder.writeConfig(
            qvtest::withJsonValue(qvtest::solidTemplate(16, 16, 10, {}), "/comps/0/size", size)));
        bool valid = true;
        std::string log = captured([&] { valid = Config(folder.path()).mValid; });
        EXPECT_FALSE(valid);
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find("main composition \"size\" of " + named), std::string::npos) << log;

        qvtest::TestManager manager(100, 64, 48, 25.0f, 50);
        RenderComp& comp = *new RenderComp(&manager, std::string("pre"));
        // An accepted size for the refused load to leave in place.
        comp.setCompSize(32, 24);
        log = captured([&] { comp.loadFromJson(qvtest::parseJson(std::string("{\"size\": ") + size + "}"), nullptr); });
        EXPECT_EQ(comp.width(true), 32);
        EXPECT_EQ(comp.height(true), 24);
        EXPECT_NE(log.find("Comp pre \"size\" of " + named), std::string::npos) << log;

        // An asset has no earlier size to keep, so a refused one leaves it at 0 x 0.
        log = captured([&] {
            const AssetConfig asset(qvtest::parseJson(std::string("{\"key\": \"s\", \"size\": ") + size + "}"));
            EXPECT_EQ(asset.width, 0);
            EXPECT_EQ(asset.height, 0);
        });
        EXPECT_NE(log.find("Asset s \"size\" of " + named), std::string::npos) << log;
    }
    TemplateFolder largest;
    ASSERT_TRUE(largest.writeConfig(
        qvtest::withJsonValue(qvtest::solidTemplate(16, 16, 10, {}), "/comps/0/size", "[8192, 8192]")));
    EXPECT_TRUE(Config(largest.path()).mValid);
}

// The picture memory budget is a setting: lowered, it refuses at load a size
// the default takes, and the ERROR names the size and the budget.
TEST(HostileTemplate, ALoweredPictureBudgetRefusesSizesTheDefaultTakes) {
    // One folder is loaded three times, with the default, the lowered and the restored budget, so
    // only the budget can change the outcome.
    TemplateFolder folder;
    ASSERT_TRUE(folder.writeConfig(
        qvtest::withJsonValue(qvtest::solidTemplate(16, 16, 10, {}), "/comps/0/size", "[1024, 512]")));
    EXPECT_TRUE(Config(folder.path()).mValid);

    // 1024 x 512 pixels of 4 bytes need 2097152 bytes; this budget of 2093056 is one row short.
    setPictureMemoryBudget(1024 * 511 * 4);
    bool valid = true;
    const std::string log = captured([&] { valid = Config(folder.path()).mValid; });
    std::string asset;
    {
        const std::string assetLog = captured([&] {
            const AssetConfig a(qvtest::parseJson(R"({"key": "s", "size": [1024, 512]})"));
            asset = std::to_string(a.width) + " x " + std::to_string(a.height);
        });
        EXPECT_NE(assetLog.find("Asset s \"size\" of 1024 x 512 refused"), std::string::npos) << assetLog;
    }
    // Zero brings the default back. The budget is shared by the whole process, so nothing between
    // lowering and restoring it may leave the test early, as a failed ASSERT would.
    setPictureMemoryBudget(0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(asset, "0 x 0");
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("main composition \"size\" of 1024 x 512 refused: not positive, or larger than 16384 x "
                       "16384 or the picture memory budget of 2093056 bytes"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Config(folder.path()).mValid);
}

// Parent links that form a cycle are cut once when the composition is loaded,
// with one warning each, instead of a warning at every evaluation.
TEST(HostileTemplate, ParentCyclesAreCutOnceAtLoad) {
    qvtest::TestManager manager(100, 64, 48, 25.0f, 50);
    RenderComp& comp = *new RenderComp(&manager, "cycles");
    // A, B and C form one ring and S is its own parent. D hangs on the ring without being part of
    // it.
    const rapidjson::Document json = qvtest::parseJson(R"({"layers": [
        {"type": 1024, "uuid": "A", "parent": "B"}, {"type": 1024, "uuid": "B", "parent": "C"},
        {"type": 1024, "uuid": "C", "parent": "A"}, {"type": 1024, "uuid": "S", "parent": "S"},
        {"type": 1024, "uuid": "D", "parent": "A"}]})");
    const std::string log = captured([&] { comp.loadFromJson(json, nullptr); });
    size_t cuts = 0;
    // Moving on by one from each hit counts every occurrence. Two are wanted, one per cycle and
    // not one per layer.
    for (size_t at = log.find("closes a cycle"); at != std::string::npos; at = log.find("closes a cycle", at + 1))
        ++cuts;
    EXPECT_EQ(cuts, 2u) << log;
    EXPECT_NE(log.find("Comp cycles: layer C links to parent A"), std::string::npos) << log;
    ASSERT_NE(comp.layer("C"), nullptr);
    // A cut link reads as an empty parent id. D keeps its parent, since after the cut its chain D,
    // A, B, C comes to an end.
    EXPECT_EQ(comp.layer("C")->linkedLayerID(), "");
    EXPECT_EQ(comp.layer("S")->linkedLayerID(), "");
    EXPECT_EQ(comp.layer("D")->linkedLayerID(), "A");
    const std::string later = captured([&] {
        // Fifteen evaluations, five layers at three times, none of which may mention a cycle
        // again.
        for (long long t = 0; t < 3; ++t)
            for (const char* id : {"A", "B", "C", "D", "S"}) comp.layer(id)->getWorldAETransform(t, true, true);
    });
    EXPECT_EQ(later.find("cycle"), std::string::npos) << later;
}

// Tables sized by a frame or duration from outside stop at a named limit
// instead of allocating until the process dies.
TEST(HostileTemplate, TablesSizedByInputAreBounded) {
    // At 25 frames a second, 1e9 seconds make 25000000000 frames, more than 32 bits hold. The same
    // remapper then accepts 10 seconds, so a refusal leaves it usable.
    TimeRemapper remapper(25.0f);
    std::string log = captured([&] { EXPECT_FALSE(remapper.freezeFrame(1.0, 1e9)); });
    EXPECT_NE(log.find("Time remap of 25000000000 frames refused"), std::string::npos) << log;
    EXPECT_TRUE(remapper.freezeFrame(1.0, 10.0));

    TransformManager transforms;
    log = captured([&] {
        // Creating a row and loading one both take a frame number and both have to respect the
        // limit; the table must still be empty after the two calls.
        EXPECT_EQ(transforms.createDataAtTime(1000000000000LL), nullptr);
        const rapidjson::Document row = qvtest::parseJson(R"({"p": [1, 2]})");
        transforms.loadNewData(row, 1000000000000LL);
    });
    EXPECT_TRUE(transforms.transforms().empty());
    EXPECT_NE(log.find("Transform rows up to frame 1000000000000 refused"), std::string::npos) << log;
    // The table is filled from frame 0, so asking for frame 99 makes 100 rows.
    ASSERT_NE(transforms.createDataAtTime(99), nullptr);
    EXPECT_EQ(transforms.transforms().size(), 100u);
}

}  // namespace
