// A collapsed precomposition with a mask, a layer style, a corner pin or a
// collapsed precomposition of its own draws what the same precomposition
// not collapsed draws (the mask cuts its content, nested content reaches past
// its box), and says once when it is drawn as not collapsed; with other
// effects it is drawn collapsed, and the same. Which road a nested one takes
// does not depend on the compositions' names.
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
// `nested`, "card" shows its solid through a collapsed precomposition "inner"
// placed so that the solid reaches past "card"'s box, to (100, 60).
std::string collapsedTemplate(long outerType, const std::string& extra, bool nested) {
    const std::string cardLayer =
        nested ? R"({"uuid": "in", "type": )" + std::to_string(1 | kCollapse) +
                     R"(, "source": "innerComp", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [50, 25]}})"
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

// gtest prints a case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The first frame of the template (160x90) and its log.
class CollapsedRender : public SceneTest {
protected:
    std::vector<uint8_t> render(const std::string& json, std::string* log) {
        TemplateFolder folder("collapsed");
        std::unique_ptr<Config> project = load(folder, json);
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

// The largest difference of two frames of one size, and where it is.
std::string worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int* worst) {
    *worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d > *worst) *worst = d, worstAt = i;
    }
    return "at pixel " + std::to_string(worstAt / 4 % 160) + "," + std::to_string(worstAt / 4 / 160);
}

// The largest difference of two 160x90 frames at pixels whose 3x3
// neighbourhood in `a` is even (within 2 per channel): away from its edges.
int worstAwayFromEdges(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    auto at = [](int x, int y, int c) { return (static_cast<size_t>(y) * 160 + x) * 4 + c; };
    for (int y = 1; y < 89; ++y)
        for (int x = 1; x < 159; ++x) {
            bool even = true;
            for (int n = 0; n < 9 && even; ++n)
                for (int c = 0; c < 4; ++c)
                    even = even && std::abs(int(a[at(x - 1 + n % 3, y - 1 + n / 3, c)]) - int(a[at(x, y, c)])) <= 2;
            if (!even) continue;
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[at(x, y, c)]) - int(b[at(x, y, c)])));
        }
    return worst;
}

std::vector<std::string> notCollapsedLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = log.find("is drawn as not collapsed"); at != std::string::npos;
         at = log.find("is drawn as not collapsed", at + 1)) {
        const size_t start = log.rfind('\n', at);
        lines.push_back(log.substr(start == std::string::npos ? 0 : start + 1, log.find('\n', at) - start - 1));
    }
    return lines;
}

class CollapsedPrecompositionTest : public CollapsedRender, public ::testing::WithParamInterface<Case> {
protected:
    std::vector<uint8_t> render(long type, std::string* log) {
        return CollapsedRender::render(collapsedTemplate(type, GetParam().extra, GetParam().nested), log);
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
    const std::string where = worstDifference(plain, collapsed, &worst);
    EXPECT_LE(worst, 1) << where;
    EXPECT_EQ(notCollapsedLines(log).size(), GetParam().drawnCollapsed ? 0u : 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollapsedPrecompositionTest,
    ::testing::Values(
        Case{"Mask", R"(, "mask": [[{"lines": [[[10, 5], [40, 5]], [[40, 5], [40, 45]], [[40, 45], [10, 45]],
                                                 [[10, 45], [10, 5]]]}]])",
             false, false},
        Case{"Stroke", R"(, "layerStyles": [{"name": "frameFX/enabled", "data": [0, 1, 0, 0, 1, 4, 1]}])", false, false},
        Case{"CornerPin", R"(, "effects": [{"name": "ADBE Corner Pin", "data": [10, 5, 70, 5, 10, 45, 70, 45]}])",
             false, false},
        Case{"NestedCollapse", "", true, false},
        Case{"Blur", R"(, "effects": [{"name": "VE_Gaussian_Blur", "data": 3}])", false, true},
        Case{"Tint", R"(, "effects": [{"name": "ADBE Tint", "data": [0, 0, 1, 1, 1, 0, 0, 1, 1]}])", false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A 3-D precomposition layer of `type` turned about y and set back, seen
// through a camera off the composition's centre; both moved by `move`.
// "card" holds two 2-D solids.
std::string turnedCard(long type, const std::string& extra, const int move[3] = nullptr) {
    const int d[3] = {move ? move[0] : 0, move ? move[1] : 0, move ? move[2] : 0};
    auto at = [&](int x, int y, int z) {
        return "[" + std::to_string(x + d[0]) + ", " + std::to_string(y + d[1]) + ", " + std::to_string(z + d[2]) + "]";
    };
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [160, 90], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "camera", "type": 4, "focal": 222, "range": [0, 0, 2],
                 "transform": {"a": [0, 0, 0], "p": )" + at(86, 42, -222) + R"(}},
                {"uuid": "card", "type": )" + std::to_string(type) + R"(, "source": "cardComp", "range": [0, 0, 2],
                 "transform": {"a": [40, 25, 0], "p": )" + at(80, 45, 30) + R"(, "r": [0, 25, 0]})" + extra + R"(}]},
    {"name": "card", "size": [80, 50], "duration": 2, "fps": 25, "layers": [
       {"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [20, 10]}},
       {"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [4, 30]}}]}],
  "assets": [
    {"key": "cardComp", "type": 3, "name": "card", "size": [80, 50]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [40, 30]},
    {"key": "red", "type": 4, "name": "#FF0000", "size": [30, 16]}]})";
}

// The 2-D layers of a collapsed 3-D precomposition lie in its plane and are
// seen through the camera: as the precomposition drawn as one picture (not
// collapsed, or collapsed with a clear drop shadow, which draws it so), and
// unmoved when the camera and the layer move together.
TEST_F(CollapsedRender, TwoDLayersOfA3DCollapsedPrecompositionAreSeenThroughTheCamera) {
    const long threeD = 65536 | 1;
    const std::vector<uint8_t> plain = render(turnedCard(threeD, ""), nullptr);
    ASSERT_EQ(plain.size(), 160u * 90 * 4);
    const int move[3] = {7, -4, 12};
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"collapsed", turnedCard(threeD | kCollapse, "")},
        {"collapsed, with a clear drop shadow",
         turnedCard(threeD | kCollapse, R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0, 0, 0, 0, 90, 4, 2]}])")},
        {"collapsed, camera and layer moved", turnedCard(threeD | kCollapse, "", move)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> shown = render(c.json, nullptr);
        ASSERT_EQ(shown.size(), plain.size());
        // Edges differ: drawn straight they are smoothed by the composite
        // pass, drawn as one picture they are that picture's texels sampled.
        EXPECT_LE(worstAwayFromEdges(plain, shown), 2);
    }
}

// Three levels: "top" shows `outer`, whose collapsed layer "o" shows `middle`,
// whose collapsed layer "l" with a mask shows "c" (a white solid) reaching
// past `middle`'s box. "l" is drawn as not collapsed; "o" stays collapsed,
// whichever of the two compositions comes first by name.
std::string threeLevels(const std::string& outer, const std::string& middle) {
    const std::string collapsed = std::to_string(1 | kCollapse);
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [160, 90], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "top", "type": 1, "source": "outerComp", "range": [0, 0, 2],
                 "transform": {"a": [0, 0], "p": [0, 0]}}]},
    {"name": ")" + outer + R"(", "size": [160, 90], "duration": 2, "fps": 25,
     "layers": [{"uuid": "o", "type": )" + collapsed + R"(, "source": "middleComp", "range": [0, 0, 2],
                 "transform": {"a": [0, 0], "p": [20, 10]}}]},
    {"name": ")" + middle + R"(", "size": [80, 50], "duration": 2, "fps": 25,
     "layers": [{"uuid": "l", "type": )" + collapsed + R"(, "source": "innerComp", "range": [0, 0, 2],
                 "transform": {"a": [0, 0], "p": [40, 20]},
                 "mask": [[{"lines": [[[0, 0], [45, 0]], [[45, 0], [45, 40]], [[45, 40], [0, 40]],
                                      [[0, 40], [0, 0]]]}]]}]},
    {"name": "c", "size": [60, 40], "duration": 2, "fps": 25,
     "layers": [{"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2],
                 "transform": {"a": [0, 0], "p": [10, 5]}}]}],
  "assets": [
    {"key": "outerComp", "type": 3, "name": ")" + outer + R"(", "size": [160, 90]},
    {"key": "middleComp", "type": 3, "name": ")" + middle + R"(", "size": [80, 50]},
    {"key": "innerComp", "type": 3, "name": "c", "size": [60, 40]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [40, 30]}]})";
}

TEST_F(CollapsedRender, NestedCollapseDoesNotDependOnNames) {
    std::string firstLog, secondLog;
    // The outer composition before the middle one by name, then after it.
    const std::vector<uint8_t> first = render(threeLevels("a", "b"), &firstLog);
    const std::vector<uint8_t> second = render(threeLevels("z", "b"), &secondLog);
    ASSERT_EQ(first.size(), 160u * 90 * 4);
    ASSERT_EQ(second.size(), first.size());
    // The masked solid is drawn, past the middle composition's box
    // (x 70..105, y 35..65 of the frame).
    const size_t past = (size_t(62) * 160 + 102) * 4;
    EXPECT_GT(first[past], 200) << "the solid reaches past the middle box";
    int worst = 0;
    const std::string where = worstDifference(first, second, &worst);
    EXPECT_LE(worst, 1) << where;
    const std::vector<std::string> lines = notCollapsedLines(firstLog);
    ASSERT_EQ(lines.size(), 1u) << firstLog;
    EXPECT_NE(lines[0].find("layer l"), std::string::npos) << lines[0];
    const std::vector<std::string> others = notCollapsedLines(secondLog);
    ASSERT_EQ(others.size(), 1u) << secondLog;
    EXPECT_EQ(others[0].substr(others[0].find("Comp ")), lines[0].substr(lines[0].find("Comp ")));
}


// Over an orange background, with a window (disabled, 60x30 at (50, 35))
// above it: a violet 40x30 solid at (60, 30) with `members` ("blend",
// "matte"), placed directly, or at (20, 10) of an 80x50 precomposition shown
// at (40, 20) with those members, collapsed or not.
std::string ownBlendAndMatte(const std::string& members, int form) {
    const std::string solid = R"({"uuid": "violet", "type": 1, "source": "violet", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [)" + std::string(form == 0 ? "60, 30" : "20, 10") + "]}" +
                              (form == 0 ? members : "") + "}";
    const std::string shown = form == 0 ? solid
                                        : R"({"uuid": "card", "type": )" + std::to_string(form == 2 ? 1 | kCollapse : 1) +
                                              R"(, "source": "cardComp", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [40, 20]})" + members + "}";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [160, 90], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "ground", "type": 1, "source": "orange", "range": [0, 0, 2]}, )" +
           shown + R"(,
       {"uuid": "window", "type": 1, "source": "window", "enabled": false, "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [50, 35]}}]},
    {"name": "card", "size": [80, 50], "duration": 2, "fps": 25, "layers": [)" +
           solid + R"(]}],
  "assets": [
    {"key": "cardComp", "type": 3, "name": "card", "size": [80, 50]},
    {"key": "orange", "type": 4, "name": "#C08040", "size": [160, 90]},
    {"key": "window", "type": 4, "name": "#FFFFFF", "size": [60, 30]},
    {"key": "violet", "type": 4, "name": "#8040C0", "size": [40, 30]}]})";
}

// A collapsed precomposition keeps its own blend mode and track matte: it
// draws as the layer placed directly and as the precomposition not collapsed.
TEST_F(CollapsedRender, KeepsItsOwnBlendModeAndMatte) {
    for (const char* members : {R"(, "blend": 3)", R"(, "matte": 1)", R"(, "matte": 2)", R"(, "matte": 3)",
                                R"(, "blend": 10, "matte": 1)"}) {
        SCOPED_TRACE(members);
        const std::vector<uint8_t> plain = render(ownBlendAndMatte("", 0), nullptr);
        const std::vector<uint8_t> direct = render(ownBlendAndMatte(members, 0), nullptr);
        ASSERT_EQ(direct.size(), 160u * 90 * 4);
        int changed = 0;
        worstDifference(direct, plain, &changed);
        EXPECT_GT(changed, 40) << "the blend mode or matte changes the picture";
        for (int form : {1, 2}) {
            const std::vector<uint8_t> shown = render(ownBlendAndMatte(members, form), nullptr);
            ASSERT_EQ(shown.size(), direct.size());
            int worst = 0;
            const std::string where = worstDifference(direct, shown, &worst);
            EXPECT_LE(worst, 2) << (form == 2 ? "collapsed " : "not collapsed ") << where;
        }
    }
}


// The composition "card" (80x50: red for frame 0, then green, each a 40x30
// solid at (20, 10)) shown by a collapsed layer at (0, 0) from frame 0 and by
// a layer of `secondType` at (90, 60) from frame 1; with `copies` the second
// shows a composition of its own with the same content.
std::string sharedCard(long secondType, bool copies) {
    const std::string card = R"(, "size": [80, 50], "duration": 4, "fps": 25, "layers": [
       {"uuid": "r", "type": 1, "source": "red", "range": [0, 0, 1], "transform": {"a": [0, 0], "p": [20, 10]}},
       {"uuid": "g", "type": 1, "source": "green", "range": [1, 1, 3], "transform": {"a": [0, 0], "p": [20, 10]}}]})";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [160, 90], "duration": 4, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "one", "type": )" +
           std::to_string(1 | kCollapse) + R"(, "source": "cardComp", "range": [0, 0, 4],
                 "transform": {"a": [0, 0], "p": [0, 0]}},
                {"uuid": "two", "type": )" +
           std::to_string(secondType) + R"(, "source": ")" + (copies ? "copyComp" : "cardComp") +
           R"(", "range": [1, 1, 3], "transform": {"a": [0, 0], "p": [90, 60]}}]},
    {"name": "card")" + card + R"(,
    {"name": "copy")" + card + R"(],
  "assets": [
    {"key": "cardComp", "type": 3, "name": "card", "size": [80, 50]},
    {"key": "copyComp", "type": 3, "name": "copy", "size": [80, 50]},
    {"key": "red", "type": 4, "name": "#FF0000", "size": [40, 30]},
    {"key": "green", "type": 4, "name": "#00FF00", "size": [40, 30]}]})";
}

// One composition shown by a collapsed layer and another layer draws at each
// layer's place and time, as two compositions of the same content do.
TEST_F(CollapsedRender, SharedCompositionIsDrawnAtEachLayersPlaceAndTime) {
    for (long second : {1 | kCollapse, 1L}) {
        SCOPED_TRACE(second == 1 ? "second not collapsed" : "both collapsed");
        std::vector<std::vector<uint8_t>> frames[2];
        for (bool copies : {false, true}) {
            TemplateFolder folder("collapsed_shared");
            std::unique_ptr<Config> project = load(folder, sharedCard(second, copies));
            ASSERT_TRUE(project && project->mValid);
            Context context(project.get(), nullptr, true, 0, -1);
            ASSERT_TRUE(context.isLoaded());
            for (int f = 0; f < 3; ++f) {
                if (f > 0) {
                    ASSERT_TRUE(context.stepForward());
                }
                drawFrame(context);
                frames[copies].push_back(frame(context));
            }
        }
        for (int f = 0; f < 3; ++f) {
            int worst = 0;
            const std::string where = worstDifference(frames[1][f], frames[0][f], &worst);
            EXPECT_LE(worst, 1) << "frame " << f << " " << where;
        }
        EXPECT_NE(frames[1][0], frames[1][1]) << "the card changes from frame 0 to frame 1";
    }
}

}  // namespace
}  // namespace qvtest
