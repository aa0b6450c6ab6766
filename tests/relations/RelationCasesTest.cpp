// The cases of the relations suite stay as they are when a line is added to
// the features table or to the relations table.
#include <gtest/gtest.h>

#include <algorithm>

#include "RelationScene.h"

namespace qvtest {
namespace relations {
namespace {

std::string described(const Case& c) {
    std::string out = std::string(c.relation->name) + " " + std::to_string(c.seed) + " " + c.pair.note + " " +
                      std::to_string(c.pair.frameA) + " " + std::to_string(c.pair.frameB) + " " +
                      std::to_string(c.pair.dx) + " " + std::to_string(c.pair.dy) + "\n" + c.pair.a.json();
    if (!c.pair.alone) out += c.pair.b.json() + c.pair.b.replacement;
    return out;
}

bool draws(const Case& c, const std::string& name) {
    return c.relation->name == name || std::find(c.drawn.begin(), c.drawn.end(), name) != c.drawn.end();
}

TEST(RelationCases, StayAsTheyWereWhenATableGrows) {
    std::vector<Feature> moreFeatures = features();
    moreFeatures.insert(moreFeatures.begin(), {"dummy", [](Scene& s, Rng& r) {
                                                   s.main().layers.push_back(s.main().layers[0]);
                                                   s.main().layers.back().p[0] += pick(r, 1, 9);
                                                   return true;
                                               }});
    std::vector<Relation> moreRelations = relations();
    moreRelations.insert(moreRelations.begin(), {"dummy", [](const Scene& s, Rng&, Pair& p) {
                                                     p.a = p.b = s;
                                                     return true;
                                                 }});
    int kept[2] = {0, 0};
    for (int grown = 0; grown < 2; ++grown)
        for (unsigned seed = kFirstSeed; seed < kFirstSeed + kCases; ++seed) {
            Case before, after;
            const bool made = caseOf(seed, features(), relations(), before);
            const bool madeAfter = grown ? caseOf(seed, features(), moreRelations, after)
                                         : caseOf(seed, moreFeatures, relations(), after);
            if (draws(after, "dummy")) continue;
            ASSERT_EQ(made, madeAfter) << "seed " << seed;
            if (!made) continue;
            EXPECT_EQ(described(before), described(after)) << "seed " << seed << (grown ? ", a relation" : ", a feature")
                                                           << " added";
            ++kept[grown];
        }
    // The dummy line is drawn by a few cases; every other case was compared.
    EXPECT_GT(kept[0], kCases / 2);
    EXPECT_GT(kept[1], kCases / 2);
}

// Taking a feature out of a case leaves what the others drew as it was, so a
// failure shrinks to the features that matter.
TEST(RelationCases, AFeatureTakenOutLeavesTheOthers) {
    const std::vector<std::string> both = {"solid", "picture"};
    const Scene two = sceneOf(kFirstSeed, both, features(), nullptr);
    const Scene one = sceneOf(kFirstSeed, {"picture"}, features(), nullptr);
    ASSERT_EQ(two.main().layers.size(), 3u);
    ASSERT_EQ(one.main().layers.size(), 2u);
    EXPECT_EQ(two.main().layers[2].p[0], one.main().layers[1].p[0]);
    EXPECT_EQ(two.main().layers[2].p[1], one.main().layers[1].p[1]);
}

}  // namespace
}  // namespace relations
}  // namespace qvtest
