// Scenes whose compositions are shown through two layers at every level, 30
// levels deep: every walk through the nesting (marking content dirty while the
// scene loads, finding a segment's source slots, listing layers by key,
// collecting the time ranges of the sources) ends instead of doubling at each
// level. The templates are stored inputs of the scene fuzz target.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TemplateFixture.h"
#include "project/Config.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/RenderLayer.h"
#include "replace/RenderContext.h"

using namespace Quorvane::Core;
using qvtest::TemplateFolder;

namespace {

std::string storedScene(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/fuzz/corpus/scene/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NestedSceneWalk, NormalTemplateLoadsAndItsWalksStayBounded) {
    TemplateFolder folder;
    ASSERT_TRUE(folder.writeConfig(storedScene("two-layer-nesting-normal-30.json")));
    Config config(folder.path());
    ASSERT_TRUE(config.mValid);
    RenderContext context(&config, nullptr, false, 0, -1);

    // The two keyed layers of the innermost composition, each listed once.
    std::vector<RenderLayer*> keyed;
    context.digLayersByUIKey("bottom", keyed);
    EXPECT_EQ(keyed.size(), 2u);

    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData whole;
    whole.end = whole.length = 0.4;
    ::testing::internal::CaptureStdout();
    context.sourceTimeRange(ranges, whole);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::vector<TimeData>& solid = ranges[config.prefix() + "solid"];
    EXPECT_FALSE(solid.empty());
    EXPECT_LE(solid.size(), 100000u);
    size_t warnings = 0;
    for (size_t at = log.find("source ranges stop at"); at != std::string::npos;
         at = log.find("source ranges stop at", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log.substr(0, 2000);
}

TEST(NestedSceneWalk, DynamicSegmentFindsItsSlotOnce) {
    TemplateFolder folder;
    ASSERT_TRUE(folder.writeConfig(storedScene("two-layer-nesting-30.json")));
    Config config(folder.path());
    ASSERT_TRUE(config.mValid);
    config.setReplaceableFilePaths({"a.png", "b.png"}, false);
    RenderContext context(&config, nullptr, false, 0, -1);
    DynamicSegmentComp* segment = context.segmentThatUsesFileAt(0);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->replaceableSourceCount(), 1u);
}

}  // namespace
