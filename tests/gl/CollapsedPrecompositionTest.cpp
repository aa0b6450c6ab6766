// A collapsed precomposition with a mask, a layer style, a corner pin or a
// collapsed precomposition of its own draws what the same precomposition
// not collapsed draws (its content lies inside its box, so clipping plays no
// part), and says once when it is drawn as not collapsed; with other effects
// it is drawn collapsed, and the same.
#include <algorithm>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "TextFixtures.h"

namespace qvtest {
namespace {

constexpr long kCollapse = 131072;

// Composition 160x90; the precomposition "card" (80x50, a 40x30 white solid
// at (20, 10)) shown by a layer at (40, 20) with `extra` members; with
// `nested`, "card" shows its solid through a collapsed precomposition "inner".
std::string collapsedTemplate(long outerType, const std::string& extra, bool nested) {
    const std::string cardLayer =
        nested ? R"({"uuid": "in", "type": )" + std::to_string(1 | kCollapse) +
                     R"(, "source": "innerComp", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [10, 5]}})"
               : R"({"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2],
                     "transform": {"a": [0, 0], "p": [20, 10]}})";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [160, 90], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "card", "type": )" +
           std::to_string(outerType) + R"(, "source": "cardComp", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [40, 20]})" +
           extra + R"(}]},
    {"name": "card", "size": [80, 50], "duration": 2, "fps": 25, "layers": [)" +
           cardLayer + R"(]},
    {"name": "inner", "size": [60, 40], "duration": 2, "fps": 25,
     "layers": [{"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2],
                 "transform": {"a": [0, 0], "p": [10, 5]}}]}],
  "assets": [
    {"key": "cardComp", "type": 3, "name": "card", "size": [80, 50]},
    {"key": "innerComp", "type": 3, "name": "inner", "size": [60, 40]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [40, 30]}]})";
}

struct Case {
    const char* name;
    std::string extra;
    bool nested;
    bool drawnCollapsed;  // else drawn as not collapsed, with one INFO line
};

class CollapsedPrecompositionTest : public SceneTest, public ::testing::WithParamInterface<Case> {
protected:
    std::vector<uint8_t> render(long type, std::string* log) {
        TemplateFolder folder("collapsed");
        std::unique_ptr<Config> project = load(folder, collapsedTemplate(type, GetParam().extra, GetParam().nested));
        EXPECT_TRUE(project && project->mValid);
        if (!project || !project->mValid) return {};
        std::vector<uint8_t> out;
        const std::string text = captureLog([&] {
            Context context(project.get(), nullptr, true, 0, -1);
            if (!context.isLoaded()) return;
            drawFrame(context);
            out = frame(context);
        });
        if (log) *log = text;
        return out;
    }
};

TEST_P(CollapsedPrecompositionTest, DrawsAsTheSamePrecompositionNotCollapsed) {
    std::string log;
    const std::vector<uint8_t> plain = render(1, nullptr);
    const std::vector<uint8_t> collapsed = render(1 | kCollapse, &log);
    ASSERT_EQ(plain.size(), 160u * 90 * 4);
    ASSERT_EQ(collapsed.size(), plain.size());
    EXPECT_GT(*std::max_element(plain.begin(), plain.end()), 200) << "the plain precomposition draws";
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        const int d = std::abs(int(plain[i]) - int(collapsed[i]));
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, 1) << "at pixel " << worstAt / 4 % 160 << "," << worstAt / 4 / 160;
    size_t lines = 0;
    for (size_t at = log.find("is drawn as not collapsed"); at != std::string::npos;
         at = log.find("is drawn as not collapsed", at + 1))
        ++lines;
    EXPECT_EQ(lines, GetParam().drawnCollapsed ? 0u : 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollapsedPrecompositionTest,
    ::testing::Values(
        Case{"Mask", R"(, "mask": [[{"lines": [[[10, 5], [70, 5]], [[70, 5], [70, 45]], [[70, 45], [10, 45]],
                                                 [[10, 45], [10, 5]]]}]])",
             false, false},
        Case{"Stroke", R"(, "layerStyles": [{"name": "frameFX/enabled", "data": [0, 1, 0, 0, 1, 4, 1]}])", false, false},
        Case{"CornerPin", R"(, "effects": [{"name": "ADBE Corner Pin", "data": [10, 5, 70, 5, 10, 45, 70, 45]}])",
             false, false},
        Case{"NestedCollapse", "", true, false},
        Case{"Blur", R"(, "effects": [{"name": "VE_Gaussian_Blur", "data": 3}])", false, true},
        Case{"Tint", R"(, "effects": [{"name": "ADBE Tint", "data": [0, 0, 1, 1, 1, 0, 0, 1, 1]}])", false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
