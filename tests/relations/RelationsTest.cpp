// Relations between generated templates: each case builds a scene from a
// seed (a picture or solid and two or three lines of the features table),
// makes a pair of scenes by one line of the relations table, draws both
// through the engine and compares them. A failure is shrunk (features taken
// out one by one while it still fails) and printed with its seed, its
// templates and the largest and mean difference.
//
// Environment: QV_RELATIONS_SEEDS=N adds N random seeds to every shard (the
// first one is printed); QV_RELATIONS_SEED=S runs seed S alone;
// QV_RELATIONS_KNOWN_FAULTS=1 also runs the cases of the known faults below
// and counts, per fault, the cases its filter takes that pass;
// QV_RELATIONS_FIND="relation:feature,feature" looks for a failing case of
// that shape.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

#include "RelationScene.h"
#include "SceneFixture.h"
#include "TextFixtures.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "renderer/ReplaceSourceManager2.h"

namespace qvtest {
namespace relations {
namespace {

// Cases of the fixed set, spread over the shards (one CTest entry each).
constexpr int kShards = 16;

// Faults the suite finds and that are not mended yet: their cases are
// skipped with a line unless QV_RELATIONS_KNOWN_FAULTS is set.
struct KnownFault {
    const char* relation;  // null: any relation
    const char* what;
    std::function<bool(const Scene& scene, const Pair& pair)> meets;
};

// Whether a collapsed precomposition that a mask (or a layer style) draws as
// not collapsed has what then differs: effects, an opacity below 1, a place
// in 3-D, or a position at a fraction of a pixel (its picture resampled).
bool collapsedDrawnWholeDiffers(const Scene& s, bool byStyle) {
    for (const Layer& l : s.main().layers) {
        const bool whole = byStyle ? !l.styles.empty() : !l.mask.empty();
        const bool between = l.p[0] != std::floor(l.p[0]) || l.p[1] != std::floor(l.p[1]);
        if (l.collapsed && whole && (!l.effects.empty() || l.opacity != 1 || l.threeD || between)) return true;
    }
    return false;
}

// Whether a 3-D layer's matte layer has a matte of its own.
bool threeDMatteOfAMatte(const Scene& s) {
    const std::vector<Layer>& layers = s.main().layers;
    for (size_t i = 0; i + 1 < layers.size(); ++i)
        if (layers[i].matte && layers[i + 1].matte && layers[i + 1].threeD) return true;
    return false;
}

// Whether a precomposition stands at a fraction of a pixel with a layer style.
bool styledPrecompositionBetweenPixels(const Scene& s) {
    for (const Layer& l : s.main().layers)
        if (l.kind == Kind::kPrecomp && !l.styles.empty() &&
            (l.p[0] != std::floor(l.p[0]) || l.p[1] != std::floor(l.p[1])))
            return true;
    return false;
}

const std::vector<KnownFault>& knownFaults() {
    static const std::vector<KnownFault> table = {
        {"neutral style",
         "a precomposition at a fraction of a pixel with a clear layer style is drawn from its picture resampled, "
         "its edges up to 62 levels off the precomposition without the style",
         [](const Scene&, const Pair& p) { return styledPrecompositionBetweenPixels(p.b); }},
        {"neutral mask",
         "a collapsed precomposition with effects, an opacity below 1, in 3-D or at a fraction of a pixel and a "
         "mask around everything is drawn as not collapsed and differs from it without the mask (a Gaussian "
         "blur: up to 51 levels; turned in 3-D: up to 204; opacity 0.9: up to 24; at x + 0.25: up to 38)",
         [](const Scene&, const Pair& p) { return collapsedDrawnWholeDiffers(p.b, false); }},
        {"neutral style",
         "a collapsed precomposition with effects, an opacity below 1 or in 3-D and a clear layer style is drawn "
         "as not collapsed and differs from it without the style (turned in 3-D: up to 130 levels; seen through "
         "a camera: up to 71)",
         [](const Scene&, const Pair& p) { return collapsedDrawnWholeDiffers(p.b, true); }},
        {"3-D at z = 0 equals 2-D",
         "a 3-D matte layer that has a 3-D matte of its own cuts a few edge pixels up to 5 levels off the 2-D cut",
         [](const Scene&, const Pair& p) { return threeDMatteOfAMatte(p.b); }},
    };
    return table;
}

// One case for every fault the suite has found, shrunk to the features that
// show it: it fails while the fault is there. A new fault found adds the
// line its failure prints ("pinned as").
struct PinnedCase {
    const char* relation;
    unsigned seed;
    std::vector<std::string> features;
};

const std::vector<PinnedCase>& pinnedCases() {
    static const std::vector<PinnedCase> table = {
        // The first layer's drop shadow with a blend mode: its shader did not compile.
        {"blend mode over nothing", 1, {"drop shadow"}},
        // A clear stroke erased the drop shadow under translucent pixels.
        {"neutral style", 2, {"drop shadow"}},
        // A collapsed precomposition dropped its own blend mode and track matte.
        {"identity collapsed precomposition", 1, {"solid", "blend mode"}},
        {"identity collapsed precomposition", 1, {"track matte"}},
        // A composition shown by two collapsed layers was drawn at the last one's place and time.
        {"one composition shown twice equals two copies", 1, {"one composition shown twice"}},
        // Crossings rounded to the grid that crossed again left wedges unresolved.
        {"mask area equals the even-odd area", 405, {"near-concurrent mask"}},
        // The 2-D layers of a 3-D collapsed precomposition were placed by its
        // transform but not seen through the camera.
        {"whole-pixel move of the camera and the 3-D layers", 2581383282u,
         {"collapsed precomposition", "turned 3-D layer"}},
        // An adjustment layer's mask lost its top row and right column (its
        // stencil held the fill inset by half a pixel for the soft edge).
        {"masked adjustment layer equals the adjustment cut by a matte of its mask", 6, {}},
        // A 3-D collapsed precomposition with a matte, drawn as one picture,
        // lost the tie with a layer in its plane: its picture took the
        // composition's flat depth instead of its plane's.
        {"neutral matte", 509371198u, {"3-D layer", "collapsed precomposition", "camera"}},
        // An opaque video laid the text's shadow in place, a precomposition of
        // it through the style chain: each within its rounding, the contrast
        // over them doubling it.
        {"identity precomposition", 1383252124u,
         {"an opaque full-frame video first layer under the others", "a static text with a drop shadow",
          "adjustment layer"}},
        // Known faults, skipped while their filters stand.
        {"neutral style", 1634935638u, {"one composition shown twice", "fractional position"}},
        {"neutral mask", 9, {"collapsed precomposition", "effect"}},
        {"neutral mask", 3, {"collapsed precomposition", "turned 3-D layer"}},
        {"neutral mask", 2724391781u, {"one composition shown twice", "opacity"}},
        {"neutral mask", 1294234241u, {"one composition shown twice", "shared-edge mask", "fractional position"}},
        {"neutral style", 4005057528u, {"collapsed precomposition", "turned 3-D layer"}},
        {"neutral style", 1673051838u, {"one composition shown twice", "camera"}},
        {"3-D at z = 0 equals 2-D", 11, {"track matte", "track matte"}},
    };
    return table;
}

std::string describe(const std::vector<std::string>& chosen) {
    std::string out;
    for (const std::string& f : chosen) out += (out.empty() ? "" : ", ") + f;
    return out.empty() ? "(none)" : out;
}

// Collects shader faults while a scene draws, instead of failing the test.
std::string* gShaderFaults = nullptr;
void collectFault(const std::string& message) {
    if (gShaderFaults) *gShaderFaults += message + "\n";
}

class RelationsTest : public SceneTest, public ::testing::WithParamInterface<int> {
protected:
    Rendered render(const Scene& scene, int frameIndex) {
        Rendered out;
        std::string faults;
        gShaderFaults = &faults;
        const auto oldFault = Quorvane::Core::ShaderFaults::SetHook(&collectFault);
        const auto oldUniform = Quorvane::Core::GLShader::SetUnknownUniformHook(&collectFault);
        TemplateFolder folder("relations");
        for (const auto& file : scene.files()) folder.writeFile(file.first, file.second);
        const std::string log = captureLog([&] { draw(scene, frameIndex, folder, out); });
        Quorvane::Core::ShaderFaults::SetHook(oldFault);
        Quorvane::Core::GLShader::SetUnknownUniformHook(oldUniform);
        gShaderFaults = nullptr;
        if (!faults.empty()) out.error = "shader fault: " + faults;
        std::istringstream lines(log);
        int kept = 0;
        for (std::string line; std::getline(lines, line) && kept < 12;)
            if ((line.find("[WARNING]") != std::string::npos || line.find("[ERROR]") != std::string::npos) &&
                line.find("Font not set") == std::string::npos) {
                out.log += "    " + line.substr(std::min(line.find("] : ") + 4, line.size())) + "\n";
                ++kept;
            }
        return out;
    }

    void draw(const Scene& scene, int frameIndex, TemplateFolder& folder, Rendered& out) {
        std::unique_ptr<Config> config = load(folder, scene.json());
        if (!config || !config->mValid) {
            out.error = "the template does not load";
        } else {
            Context context(config.get(), nullptr, true, 0, -1);
            if (!context.isLoaded()) out.error = "the template does not load";
            if (out.error.empty() && !scene.replacement.empty()) {
                std::vector<std::string> keys;
                for (const auto& entry : context.allSources()) keys.push_back(entry.first);
                const std::string images = folder.file("painted");
                Quorvane::Core::ReplaceSourceManager2::replace(
                        &context, keys, "[{\"main_file\": \"" + folder.file(scene.replacement) + "\"" +
                                (scene.replacementFit < 0 ? std::string()
                                                          : ", \"attr\": {\"adapt_type\": " +
                                                                    std::to_string(scene.replacementFit) + "}") +
                                "}]", config.get(),
                        [images](const rapidjson::Value&) { return std::make_pair(images + "/p.png", false); });
            }
            for (int i = 0; out.error.empty() && i < frameIndex; ++i) context.stepForward();
            if (out.error.empty()) {
                drawFrame(context);
                out.rgba = frame(context);
                out.width = context.width(true);
                out.height = context.height(true);
            }
        }
    }

    Verdict compare(const Pair& pair) {
        mA = render(pair.a, pair.frameA);
        mB = Rendered();
        const Rendered& a = mA;
        Verdict v;
        if (!a.error.empty()) return {false, 0, 0, "a: " + a.error};
        if (pair.alone) return pair.alone(a);
        mB = render(pair.b, pair.frameB);
        const Rendered& b = mB;
        if (!b.error.empty()) return {false, 0, 0, "b: " + b.error};
        if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
            return {false, 0, 0, "the frames differ in size"};
        double sum = 0;
        long count = 0;
        int worstX = 0, worstY = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const int bx = x + pair.dx, by = y + pair.dy;
                const int m = pair.margin;
                if (std::min(std::min(x, y), std::min(bx, by)) < m || std::max(x, bx) >= a.width - m ||
                    std::max(y, by) >= a.height - m)
                    continue;
                const uint8_t* pa = &a.rgba[(static_cast<size_t>(y) * a.width + x) * 4];
                const uint8_t* pb = &b.rgba[(static_cast<size_t>(by) * b.width + bx) * 4];
                for (int c = 0; c < 4; ++c) {
                    const int d = std::abs(int(pa[c]) - int(pb[c]));
                    sum += d;
                    ++count;
                    if (d > v.max) v.max = d, worstX = x, worstY = y;
                }
            }
        v.mean = count ? sum / count : 0;
        v.ok = pair.differ ? v.max > pair.tolerance : v.max <= pair.tolerance;
        std::ostringstream what;
        if (pair.differ && !v.ok) what << "the pictures should differ; ";
        what << "max difference " << v.max << " at (" << worstX << ", " << worstY << "), mean " << v.mean;
        v.what = what.str();
        if (!v.ok && !(a.log + b.log).empty()) v.what += "\n  the engine's log:\n" + a.log + b.log;
        return v;
    }

    // The known fault whose filter takes the case, or -1.
    static int knownFaultOf(const Case& c) {
        for (size_t k = 0; k < knownFaults().size(); ++k) {
            const KnownFault& fault = knownFaults()[k];
            if ((!fault.relation || c.relation->name == std::string(fault.relation)) && fault.meets(c.scene, c.pair))
                return static_cast<int>(k);
        }
        return -1;
    }

    static std::string pinnedLine(const Case& c, const std::vector<std::string>& names) {
        std::string out = "{\"" + std::string(c.relation->name) + "\", " + std::to_string(c.seed) + ", {";
        for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
        return out + "}}";
    }

    // Runs one case; a failure is reported, shrunk.
    void runCase(unsigned seed) {
        Case c;
        if (!caseOf(seed, features(), relations(), c)) return;
        runCase(c);
    }

    void runCase(Case& c) {
        ++mChecked;
        static const bool runKnown = std::getenv("QV_RELATIONS_KNOWN_FAULTS") != nullptr;
        const int known = knownFaultOf(c);
        if (known >= 0 && !runKnown) {
            std::cout << "[ KNOWN    ] seed " << c.seed << ", " << c.relation->name << ": " << knownFaults()[known].what
                      << " (QV_RELATIONS_KNOWN_FAULTS=1 runs it)\n";
            ++mKnown;
            return;
        }
        const unsigned seed = c.seed;
        const Pair& pair = c.pair;
        const std::vector<std::string>& applied = c.applied;
        const Verdict first = compare(pair);
        if (known >= 0) {
            ++mKnownSeen[known];
            if (first.ok) {
                ++mKnownPassing[known];
                std::cout << "[ KNOWN OK ] " << pinnedLine(c, applied) << " passes: " << knownFaults()[known].what
                          << "\n";
            }
        }
        if (first.ok) return;
        // Shrink: take features out one by one while the case still fails.
        std::vector<std::string> kept = applied;
        Pair smallest = pair;
        Verdict last = first;
        for (size_t i = kept.size(); i-- > 0;) {
            std::vector<std::string> fewer = kept;
            fewer.erase(fewer.begin() + static_cast<long>(i));
            const Scene s = sceneOf(seed, fewer, features(), nullptr);
            Pair p;
            if (!pairOf(seed, *c.relation, s, p)) continue;
            const Verdict v = compare(p);
            if (!v.ok) kept.swap(fewer), smallest = p, last = v;
        }
        last = compare(smallest);  // its frames are the ones saved
        std::string saved;
        for (const Rendered* r : {&mA, &mB}) {
            if (r->rgba.empty()) continue;
            // savePng takes rows bottom first.
            std::vector<uint8_t> rows;
            for (int y = r->height; y-- > 0;)
                rows.insert(rows.end(), r->rgba.begin() + static_cast<long>(y) * r->width * 4,
                            r->rgba.begin() + static_cast<long>(y + 1) * r->width * 4);
            saved += "  " + savePng("relations-" + std::to_string(seed) + (r == &mA ? "-a" : "-b"), rows,
                                    r->width, r->height) + "\n";
        }
        ADD_FAILURE() << (known >= 0 ? "[known fault] " : "") << "relation \"" << c.relation->name
                      << "\" fails for seed " << seed
                      << " (QV_RELATIONS_SEED=" << seed << " runs it alone)\n  features: " << describe(applied)
                      << "\n  first: " << first.what << "\n  smallest failing case: features " << describe(kept)
                      << "; pinned as " << pinnedLine(c, kept) << "\n  " << smallest.note << "\n  " << last.what << "\n  template a:\n"
                      << smallest.a.json()
                      << (smallest.alone ? std::string() : "  template b (frame " + std::to_string(smallest.frameB) +
                                                                   ", a at frame " + std::to_string(smallest.frameA) +
                                                                   "):\n" + smallest.b.json())
                      << (smallest.b.replacement.empty() ? "" : "  b's placeholder filled with " + smallest.b.replacement + "\n")
                      << "  frames saved:\n" << saved;
    }

    Rendered mA, mB;  // the frames of the last pair compared
    int mChecked = 0;
    int mKnown = 0;
    std::map<int, int> mKnownSeen, mKnownPassing;  // per known fault, under QV_RELATIONS_KNOWN_FAULTS

    void printKnown() {
        for (const auto& seen : mKnownSeen)
            std::cout << "known fault: " << mKnownPassing[seen.first] << " of " << seen.second
                      << " cases its filter takes pass: " << knownFaults()[seen.first].what << "\n";
    }
};

TEST_P(RelationsTest, GeneratedPairsDrawAlike) {
    const int shard = GetParam();
    if (const char* one = std::getenv("QV_RELATIONS_SEED")) {
        if (shard != 0) GTEST_SKIP() << "QV_RELATIONS_SEED runs in shard 0";
        runCase(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
        return;
    }
    for (int c = shard; c < kCases; c += kShards) runCase(kFirstSeed + static_cast<unsigned>(c));
    if (const char* more = std::getenv("QV_RELATIONS_SEEDS")) {
        const long n = std::strtol(more, nullptr, 10);
        const unsigned first = static_cast<unsigned>(
                std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000) * kShards + shard + 100000;
        std::cout << "random seeds from " << first << ", every " << kShards << "th\n";
        for (long i = 0; i < n; ++i) runCase(first + static_cast<unsigned>(i) * kShards);
    }
    std::cout << "shard " << shard << ": " << mChecked << " pairs checked, " << mKnown << " known faults skipped\n";
    printKnown();
}

// QV_RELATIONS_FIND="relation:feature,feature" tries seeds from 1 with those
// features until one fails, and prints it shrunk with the line that pins it.
TEST_P(RelationsTest, FindsACaseOfTheGivenShape) {
    const char* shape = std::getenv("QV_RELATIONS_FIND");
    if (!shape || GetParam() != 0) GTEST_SKIP() << "QV_RELATIONS_FIND names a relation and features";
    const std::string text = shape;
    Case c;
    c.relation = relationNamed(text.substr(0, text.find(':')), relations());
    ASSERT_NE(c.relation, nullptr) << "no relation " << text.substr(0, text.find(':'));
    std::vector<std::string> names;
    std::istringstream list(text.find(':') == std::string::npos ? "" : text.substr(text.find(':') + 1));
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    for (unsigned seed = 1; seed < 800 && !HasFailure(); ++seed) {
        c.seed = seed;
        c.chosen = names;
        c.applied.clear();
        c.scene = sceneOf(seed, names, features(), &c.applied);
        c.pair = Pair();
        if (c.applied == names && pairOf(seed, *c.relation, c.scene, c.pair)) runCase(c);
    }
}

TEST_P(RelationsTest, PinnedCasesDrawAlike) {
    for (size_t i = static_cast<size_t>(GetParam()); i < pinnedCases().size(); i += kShards) {
        const PinnedCase& pinned = pinnedCases()[i];
        Case c;
        c.seed = pinned.seed;
        c.relation = relationNamed(pinned.relation, relations());
        ASSERT_NE(c.relation, nullptr) << pinned.relation;
        c.chosen = pinned.features;
        c.scene = sceneOf(c.seed, c.chosen, features(), &c.applied);
        EXPECT_EQ(c.applied, c.chosen) << "pinned case " << i << ": a feature is gone or takes nothing";
        if (!pairOf(c.seed, *c.relation, c.scene, c.pair)) {
            ADD_FAILURE() << "pinned case " << i << ": the relation does not take its scene any more";
            continue;
        }
        runCase(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, RelationsTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace relations
}  // namespace qvtest
