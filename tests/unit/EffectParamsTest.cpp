// The one loader of declared effect parameters: the inline array sets every
// value or none, the data file loads the tables of the keys it holds under the
// declared rule, constants and keyed lists, and frames pick their rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TemplateFixture.h"
#include "effects/EffectParams.h"
#include "effects/NineSliceMesh.h"
#include "project/Config.h"

using namespace Quorvane::Core;

namespace {

// Holds the current values next to the tables that feed them. The starting values of -1 and "none"
// differ from what the tests load, so a field that was never written can be told apart. The text
// has no table because it is declared as a constant.
struct Params {
    float number = -1.0f;
    int32_t integer = -1;
    Vec3 triple = Vec3(-1, -1, -1);
    FrameEdges edges;
    std::string text = "none";
    int32_t keyed = -1;
    BakedTrack<float> numberTrack;
    BakedTrack<int32_t> integerTrack;
    BakedTrack<Vec3> tripleTrack;
    BakedTrack<FrameEdges> edgesTrack;
    BakedTrack<int32_t> keyedTrack;
};

using Form = EffectParams<Params>::Form;

// number at 0 (percent), integer at 1, text at 2, triple at 3..5, keyed at 6,
// edges at 7..10 with an initial row.
std::unique_ptr<EffectParams<Params>> declare(TrackRule rule, size_t minimum, bool firstRowCurrent) {
    std::unique_ptr<EffectParams<Params>> p(new EffectParams<Params>(rule, minimum, firstRowCurrent));
    // The last argument divides what is read, so 50 in the data becomes 0.5.
    p->track("number", 0, &Params::number, &Params::numberTrack, kNumberParam, 100.0);
    p->track("integer", 1, &Params::integer, &Params::integerTrack, kIntegerParam);
    p->constant("text", 2, &Params::text, kTextParam);
    // A triple takes three inline positions and the edges take four, so the next free index after
    // this one is 6 and a full inline array has 11 entries.
    p->track("triple", 3, &Params::triple, &Params::tripleTrack, kTripleParam);
    p->keyed("keyed", 6, &Params::keyed, &Params::keyedTrack);
    p->trackFrom("edges", 7, &Params::edges, &Params::edgesTrack, kEdgesParam, FrameEdges{1, 2, 3, 4});
    return p;
}

class EffectParamsTest : public ::testing::Test {
protected:
    // The configuration is empty because only its folder matters here: the "data" names are looked
    // up below it.
    void SetUp() override { mConfig.reset(new Config("{}", mFolder.path())); }

    Form load(const EffectParams<Params>& p, const std::string& effect, Params& v) {
        rapidjson::Document d;
        d.Parse(effect.c_str());
        // The same object fills both arguments, since Params holds the values and the tables
        // together.
        return p.load(d, mConfig.get(), v, v);
    }
    Form loadFile(const EffectParams<Params>& p, const std::string& file, Params& v) {
        // The file goes into "datas" while the effect names it without that folder. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(mFolder.writeFile("datas/p.json", file));
        return load(p, R"({"data":"p.json"})", v);
    }

    // Declared before the configuration so that it is destroyed after it, as members go in reverse
    // order.
    qvtest::TemplateFolder mFolder{"params"};
    std::unique_ptr<Config> mConfig;
};

TEST_F(EffectParamsTest, InlineArraySetsEveryValueOrNone) {
    const auto p = declare(TrackRule::kSigned, 1, false);
    Params v;
    p->init(v);
    // Entries past the declared eleven are ignored, as "extra" shows.
    ASSERT_EQ(load(*p, R"({"data":[50, 7, "id", 1, 2, 3, 9, 5, 6, 7, 8, "extra"]})", v), Form::kInline);
    EXPECT_FLOAT_EQ(v.number, 0.5f);
    EXPECT_EQ(v.integer, 7);
    EXPECT_EQ(v.text, "id");
    EXPECT_TRUE(v.triple == Vec3(1, 2, 3));
    EXPECT_EQ(v.keyed, 9);
    EXPECT_TRUE(v.edges == (FrameEdges{5, 6, 7, 8}));

    const char* refused[] = {
        R"({"data":[50, 7, "id", 1, 2, 3, 9, 5, 6, 7]})",        // one short
        R"({"data":[50, 7.5, "id", 1, 2, 3, 9, 5, 6, 7, 8]})",   // fractional integer
        R"({"data":[50, 7, 3, 1, 2, 3, 9, 5, 6, 7, 8]})",        // number for text
        R"({"data":[50, 7, "id", 1, "2", 3, 9, 5, 6, 7, 8]})",   // string in the triple
        R"({"data":[null, 7, "id", 1, 2, 3, 9, 5, 6, 7, 8]})",
        R"({"data":{"number":{"value":[1]}}})",                  // an object is neither form
        R"({"data":"missing.json"})",
        R"({"other":[1]})",
    };
    // Each case starts from fresh values. In the array that is one short, the integer and the text
    // are valid by themselves, so finding them untouched shows that nothing is written before the
    // whole array has been accepted.
    for (const char* json : refused) {
        Params w;
        EXPECT_EQ(load(*p, json, w), Form::kNone) << json;
        EXPECT_EQ(w.integer, -1) << json;
        EXPECT_EQ(w.text, "none") << json;
    }
}

TEST_F(EffectParamsTest, DataFileLoadsTablesConstantsAndKeys) {
    const auto p = declare(TrackRule::kSigned, 1, false);
    Params v;
    p->init(v);
    // Unusable rows are dropped and the rest move up: "x" and the fractional 2.5 disappear,
    // leaving two rows in each table. A short triple is filled with zeros, a long one is cut after
    // three numbers, and a key that was not declared is ignored.
    ASSERT_EQ(loadFile(*p, R"({
        "number": {"index": 10, "value": [100, "x", 200]},
        "integer": {"index": 10, "value": [1, 2.5, 3]},
        "triple": {"value": [[1], "x", [4, 5, 6, 7]]},
        "text": "layer",
        "keyed": {"value": [{"index": 0, "value": 1}, {"index": 20, "value": 2}]},
        "unknown": {"value": [1]}
    })", v), Form::kFile);
    EXPECT_EQ(v.text, "layer");
    EXPECT_EQ(v.keyed, 1);           // a keyed list's first value is current at once
    EXPECT_FLOAT_EQ(v.number, -1);   // tables wait for a frame
    EXPECT_EQ(v.numberTrack.firstFrame, 10);
    EXPECT_EQ(v.numberTrack.values, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(v.integerTrack.values, (std::vector<int32_t>{1, 3}));
    ASSERT_EQ(v.tripleTrack.values.size(), 2u);
    EXPECT_TRUE(v.tripleTrack.values[0] == Vec3(1, 0, 0));

    // A frame picks the row at frame minus first frame, held at both ends. With the number table
    // starting at 10, frame 0 gives the first row, 11 gives the second and 25 stays on it. The
    // triple has no index and starts at 0, so frame 10 is already past its two rows. The keyed
    // value changes once frame 20 is reached.
    const struct {
        long long frame;
        float number;
        int32_t keyed;
        float tripleX;
    } frames[] = {{0, 1, 1, 1}, {10, 1, 1, 4}, {11, 2, 1, 4}, {25, 2, 2, 4}};
    for (const auto& f : frames) {
        p->pick(f.frame, v, v);
        EXPECT_FLOAT_EQ(v.number, f.number) << f.frame;
        EXPECT_EQ(v.keyed, f.keyed) << f.frame;
        EXPECT_FLOAT_EQ(v.triple.x, f.tripleX) << f.frame;
        EXPECT_TRUE(v.edges == (FrameEdges{1, 2, 3, 4})) << "the initial row holds without a table";
    }
}

TEST_F(EffectParamsTest, DeclaredRuleMinimumAndFirstRowApplyToEveryTable) {
    const auto p = declare(TrackRule::kUnsignedStart, 2, true);
    Params v;
    p->init(v);
    // Edges follow the same filling rule as triples: the text and the missing fourth number both
    // become 0.
    ASSERT_EQ(loadFile(*p, R"({"number": {"index": -1, "value": [100, 200]}, "integer": {"value": [4]},
                               "edges": {"value": [[9, 8, "x"]]}})", v), Form::kFile);
    EXPECT_FLOAT_EQ(v.number, 1.0f);  // first rows current at load
    EXPECT_EQ(v.integer, 4);
    EXPECT_TRUE(v.edges == (FrameEdges{9, 8, 0, 0}));
    // Cleared so that a pick that wrote the single rows again would be noticed.
    v.integer = 0;
    v.edges = FrameEdges();
    // With a signed start of -1, frame 1000 would lie beyond the table and give the last row, 2.
    // Under the unsigned rule the start is never reached, so the first row stays.
    p->pick(1000, v, v);
    EXPECT_FLOAT_EQ(v.number, 1.0f) << "a negative first frame lies past every frame";
    EXPECT_EQ(v.integer, 0) << "one row is below the minimum";
    EXPECT_TRUE(v.edges == FrameEdges()) << "one row is below the minimum";
}

TEST_F(EffectParamsTest, PickReportsChangesAndMayKeepEqualValues) {
    const auto p = declare(TrackRule::kSigned, 1, false);
    Params v;
    p->init(v);
    // Matches the declared initial row, so the first pick finds nothing to change.
    v.edges = FrameEdges{1, 2, 3, 4};
    EXPECT_FALSE(p->pick(0, v, v, true));
    ASSERT_EQ(loadFile(*p, R"({"integer": {"value": [4, 5]}})", v), Form::kFile);
    // The first pick moves the integer from -1 to 4 and reports a change. The repeat finds 4
    // already there and, with the last argument true, reports none.
    EXPECT_TRUE(p->pick(0, v, v, true));
    EXPECT_FALSE(p->pick(0, v, v, true));
    EXPECT_TRUE(p->pick(1, v, v));
    EXPECT_EQ(v.integer, 5);
}

}  // namespace
