// Relations between generated templates: each case builds a scene from a
// seed (a picture or solid and two or three lines of the features table),
// makes a pair of scenes by one line of the relations table, draws both
// through the engine and compares them. A failure is shrunk (features taken
// out one by one while it still fails) and printed with its seed, its
// templates and the largest and mean difference.
//
// Environment: QV_RELATIONS_SEEDS=N adds N random seeds to every shard (the
// first one is printed); QV_RELATIONS_SEED=S runs seed S alone;
// QV_RELATIONS_KNOWN_FAULTS=1 also runs the cases of the known faults below.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <iostream>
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
constexpr int kCases = 608;
constexpr int kShards = 16;
constexpr unsigned kFirstSeed = 1000;

// Faults the suite finds and that are not mended yet: their cases are
// skipped with a line unless QV_RELATIONS_KNOWN_FAULTS is set.
struct KnownFault {
    const char* relation;  // null: any relation
    const char* what;
    std::function<bool(const Scene& scene, const Pair& pair)> meets;
};

// Whether a precomposition layer stands at a fraction of a pixel.
bool precompositionAtAFraction(const Scene& s) {
    for (const Comp& c : s.comps)
        for (const Layer& l : c.layers)
            if (l.kind == Kind::kPrecomp && (l.p[0] != std::floor(l.p[0]) || l.p[1] != std::floor(l.p[1])))
                return true;
    return false;
}

const std::vector<KnownFault>& knownFaults() {
    static const std::vector<KnownFault> table = {
        {nullptr,
         "at a fraction of a pixel, a precomposition drawn as a picture interpolates its layers' edges; collapsed, "
         "they are drawn with hard edges on whole pixels",
         [](const Scene&, const Pair& p) { return precompositionAtAFraction(p.a) || precompositionAtAFraction(p.b); }},
        {"whole-pixel move of the camera and the 3-D layers",
         "the 2-D layers of a 3-D collapsed precomposition are placed by its transform but not seen through the camera",
         [](const Scene&, const Pair& p) {
             for (const Layer& l : p.b.main().layers)
                 if (l.collapsed && l.threeD) return true;
             return false;
         }},
        {"neutral mask",
         "a collapsed precomposition with an effect or in 3-D and a mask around everything differs from it without "
         "the mask (seed 1438: a blur of 12, up to 80 levels; seed 1090068604: turned in 3-D, up to 204)",
         [](const Scene&, const Pair& p) {
             for (const Layer& l : p.b.main().layers)
                 if (l.collapsed && (!l.effects.empty() || l.threeD) && !l.mask.empty()) return true;
             return false;
         }},
        {"3-D at z = 0 equals 2-D",
         "a 3-D matte layer that has a 3-D matte of its own cuts a few edge pixels up to 5 levels off the 2-D cut",
         [](const Scene&, const Pair& p) {
             for (const Layer& l : p.b.main().layers)
                 if (l.threeD && l.matte != 0 && !l.enabled) return true;
             return false;
         }},
    };
    return table;
}

std::string describe(const std::vector<int>& chosen) {
    std::string out;
    for (int f : chosen) out += std::string(out.empty() ? "" : ", ") + features()[f].name;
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
                        &context, keys, "[{\"main_file\": \"" + folder.file(scene.replacement) + "\"}]", config.get(),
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
        v.ok = v.max <= pair.tolerance;
        std::ostringstream what;
        what << "max difference " << v.max << " at (" << worstX << ", " << worstY << "), mean " << v.mean;
        v.what = what.str();
        if (!v.ok && !(a.log + b.log).empty()) v.what += "\n  the engine's log:\n" + a.log + b.log;
        return v;
    }

    // The features of a seed: two or three lines of the table.
    static std::vector<int> featuresOf(unsigned seed) {
        Rng rng(seed);
        std::vector<int> chosen;
        const int n = pick(rng, 2, 3);
        for (int i = 0; i < n; ++i) chosen.push_back(pick(rng, 0, static_cast<int>(features().size()) - 1));
        return chosen;
    }

    // The scene of a seed with the given features; each feature draws from
    // its own stream so that taking one out leaves the others as they were.
    static Scene sceneOf(unsigned seed, const std::vector<int>& chosen, std::vector<int>* applied) {
        Rng base(seed * 7919u + 1);
        Scene scene = baseScene(base);
        for (size_t i = 0; i < chosen.size(); ++i) {
            Rng rng(seed * 104729u + static_cast<unsigned>(chosen[i]) * 31u + static_cast<unsigned>(i));
            if (features()[chosen[i]].apply(scene, rng) && applied) applied->push_back(chosen[i]);
        }
        return scene;
    }

    static bool pairOf(unsigned seed, int relation, const Scene& scene, Pair& pair) {
        Rng rng(seed * 2654435761u + 17);
        return relations()[relation].make(scene, rng, pair);
    }

    // Runs one case: the first seed from `seed` on (in steps that keep the
    // relation) whose scene the relation takes; a failure is reported, shrunk.
    void runCase(unsigned seed, int relation) {
        std::vector<int> applied;
        Scene scene;
        Pair pair;
        const unsigned step = static_cast<unsigned>(relations().size()) * 100000u;
        for (int tries = 0;; ++tries, seed += step) {
            if (tries == 20) return;
            applied.clear();
            scene = sceneOf(seed, featuresOf(seed), &applied);
            if (pairOf(seed, relation, scene, pair)) break;
        }
        ++mChecked;
        static const bool runKnown = std::getenv("QV_RELATIONS_KNOWN_FAULTS") != nullptr;
        for (const KnownFault& k : knownFaults())
            if ((!k.relation || relations()[relation].name == std::string(k.relation)) && k.meets(scene, pair)) {
                if (!runKnown) {
                    std::cout << "[ KNOWN    ] seed " << seed << ", " << relations()[relation].name << ": " << k.what
                              << " (QV_RELATIONS_KNOWN_FAULTS=1 runs it)\n";
                    ++mKnown;
                    return;
                }
            }
        const Verdict first = compare(pair);
        if (first.ok) return;
        // Shrink: take features out one by one while the case still fails.
        std::vector<int> kept = applied;
        Pair smallest = pair;
        Verdict last = first;
        for (size_t i = kept.size(); i-- > 0;) {
            std::vector<int> fewer = kept;
            fewer.erase(fewer.begin() + static_cast<long>(i));
            const Scene s = sceneOf(seed, fewer, nullptr);
            Pair p;
            if (!pairOf(seed, relation, s, p)) continue;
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
        ADD_FAILURE() << "relation \"" << relations()[relation].name << "\" fails for seed " << seed
                      << " (QV_RELATIONS_SEED=" << seed << " runs it alone)\n  features: " << describe(applied)
                      << "\n  first: " << first.what << "\n  smallest failing case: features " << describe(kept)
                      << "; " << smallest.note << "\n  " << last.what << "\n  template a:\n"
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
};

TEST_P(RelationsTest, GeneratedPairsDrawAlike) {
    const int shard = GetParam();
    if (const char* one = std::getenv("QV_RELATIONS_SEED")) {
        if (shard != 0) GTEST_SKIP() << "QV_RELATIONS_SEED runs in shard 0";
        const unsigned seed = static_cast<unsigned>(std::strtoul(one, nullptr, 10));
        runCase(seed, static_cast<int>((seed - kFirstSeed) % relations().size()));
        return;
    }
    for (int c = shard; c < kCases; c += kShards)
        runCase(kFirstSeed + static_cast<unsigned>(c), c % static_cast<int>(relations().size()));
    if (const char* more = std::getenv("QV_RELATIONS_SEEDS")) {
        const long n = std::strtol(more, nullptr, 10);
        const unsigned first = static_cast<unsigned>(
                std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000) * kShards + shard + 100000;
        std::cout << "random seeds from " << first << ", every " << kShards << "th\n";
        for (long i = 0; i < n; ++i) {
            const unsigned seed = first + static_cast<unsigned>(i) * kShards;
            runCase(seed, static_cast<int>((seed - kFirstSeed) % relations().size()));
        }
    }
    std::cout << "shard " << shard << ": " << mChecked << " pairs checked, " << mKnown << " known faults skipped\n";
}

INSTANTIATE_TEST_SUITE_P(Shard, RelationsTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace relations
}  // namespace qvtest
