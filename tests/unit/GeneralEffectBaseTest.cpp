// Indexed-parameter effects: the parameter format, the per-frame lookup in
// every value form, inline and data-file parameters, copies, layer lookups and
// the parameters an effect declares.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "JsonText.h"
#include "TemplateFixture.h"
#include "effects/GeneralEffectBase.h"
#include "foundation/Vec3.h"
#include "project/Config.h"
#include "project/Encoder.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"

using namespace Quorvane::Core;

namespace {

using qvtest::parseJson;

// The parsed document is a temporary that dies when this returns, while the tests read name and
// values afterwards, so the parameter has to hold its own copies of what it read.
GeneralEffectParam1 param(const std::string& json) { return GeneralEffectParam1(parseJson(json)); }

// The start value makes an untouched output visible: -99 is no expected result in these tests, so
// a lookup that writes nothing fails the comparison. Tests that expect no write pass their own
// start, such as 42. A null p is allowed.
float floatAt(GeneralEffectParam1* p, long long frame, float start = -99.0f) {
    float out = start;
    GeneralEffectParam1::LoadParamValueForFrame(p, frame, &out);
    return out;
}

// Gives each test a composition with three layers. The effects under test are locals of the test
// body, so they are gone before TearDown deletes the composition.
class GeneralEffectBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        mComp = new RenderComp(&mManager, "c");
        for (const char* id : {"bottom", "middle", "top"}) {
            RenderLayer* l = new RenderLayer(mComp, kAVLayer, false);
            l->setLayerID(id);
            mComp->addLayer(l, false, kLayerGroupContent);
            // Layers are added from the bottom up, so mLayers[0] is the bottom one and mLayers[2]
            // the topmost. The position lookup counts the other way round.
            mLayers.push_back(l);
        }
    }
    // The manager is a member of the fixture and so outlives the composition that was given its
    // address. The layers are not deleted one by one here.
    void TearDown() override { delete mComp; }

    // Builds an effect on the bottom layer. The document is a local, so nothing in the returned
    // effect may point into it. Inline data needs no config; a file name in "data" does.
    std::unique_ptr<GeneralEffectBase> effect(const std::string& json, Config* config = nullptr) {
        std::unique_ptr<GeneralEffectBase> e(new GeneralEffectBase(mLayers[0]));
        rapidjson::Document d = parseJson(json);
        e->loadFromJson(d, config);
        return e;
    }

    qvtest::TestManager mManager;
    RenderComp* mComp = nullptr;
    // Plain pointers kept for comparison; the fixture does not free through them.
    std::vector<RenderLayer*> mLayers;
};

// The index is the frame minus start_frame, held between 0 and the last value. With start 10 and
// three values, frame 11 gives index 1 and 2.5, frame 13 gives 3, held at 2, so 3.5, and frame -5
// is held at 0, so 1.5.
TEST(GeneralEffectParamTest, FrameLookupHoldsTheEndsAndStepsOneValuePerFrame) {
    GeneralEffectParam1 p = param(R"({"type": 5, "start_frame": 10, "frames": 3, "value": [1.5, 2.5, 3.5]})");
    ASSERT_EQ(p.values.size(), 3u);
    const struct {
        long long frame;
        float want;
    } cases[] = {{-5, 1.5f}, {0, 1.5f}, {10, 1.5f}, {11, 2.5f}, {12, 3.5f}, {13, 3.5f}, {1000, 3.5f}};
    for (const auto& c : cases) {
        EXPECT_EQ(floatAt(&p, c.frame), c.want) << c.frame;
        // The lookup both writes its output and returns the value, so the returned one is checked
        // on its own here.
        float unused = 0;
        EXPECT_EQ(GeneralEffectParam1::LoadParamValueForFrame(&p, c.frame, &unused), c.want) << c.frame;
    }

    // A single value serves every frame, also before the start.
    GeneralEffectParam1 single = param(R"({"type": 5, "start_frame": 50, "frames": 1, "value": 7})");
    for (long long frame : {-1LL, 0LL, 50LL, 999LL}) EXPECT_EQ(floatAt(&single, frame), 7.0f);

    // A start beyond the signed 32-bit range is still a start, not a negative number.
    GeneralEffectParam1 late = param(R"({"type": 5, "start_frame": 3000000000, "frames": 2, "value": [1, 2]})");
    EXPECT_EQ(late.start_frame, 3000000000u);
    // Kept as a signed 32-bit number, the start would be -1294967296. This frame would then lie
    // far behind the run and give the last value, 2, instead of the first.
    EXPECT_EQ(floatAt(&late, 2999999999LL), 1.0f);
    EXPECT_EQ(floatAt(&late, 3000000001LL), 2.0f);
}

// The key selects the form of "value" and does not limit the count. 1 expects one plain value, any
// other nonzero integer expects an array and loads as many entries as fit the type, so 5 with
// eight entries loads 8 and -3 with two loads 2. Zero, a missing key or a string loads nothing.
// Type 3 needs at least two numbers per entry: [3] and 4 are dropped, [5, 6, 7] stays.
TEST(GeneralEffectParamTest, FramesKeyDecidesHowManyValuesLoad) {
    const struct {
        const char* json;
        size_t count;
    } cases[] = {
        {R"({"type": 5, "frames": 5, "value": [1, 2, 3, 4, 5, 6, 7, 8]})", 8},
        {R"({"type": 5, "frames": 0, "value": [1, 2]})", 0},
        {R"({"type": 5, "value": [1, 2]})", 0},
        {R"({"type": 5, "frames": "2", "value": [1, 2]})", 0},
        {R"({"type": 5, "frames": 2, "value": []})", 0},
        {R"({"type": 5, "frames": 2, "value": 4})", 0},
        {R"({"type": 5, "frames": 1, "value": [1, 2]})", 0},  // an array is not a number
        {R"({"type": 5, "frames": -3, "value": [1, 2]})", 2},
        {R"({"type": 5, "frames": 2, "value": [1, "x", null, 2]})", 2},  // wrong kinds left out
        {R"({"type": 3, "frames": 2, "value": [[1, 2], [3], 4, [5, 6, 7]]})", 2},
        {R"({"type": 7, "frames": 2, "value": [1, "x"]})", 2},  // stored as zero records
    };
    for (const auto& c : cases) EXPECT_EQ(param(c.json).values.size(), c.count) << c.json;

    // Without values a float keeps its value and a bool is cleared.
    GeneralEffectParam1 none = param(R"({"type": 5, "frames": 0, "value": 3})");
    EXPECT_EQ(floatAt(&none, 0, 42.0f), 42.0f);
    // The cast picks the float form, since a bare nullptr would fit several pointer overloads.
    // With neither a value nor an output the result is 0.
    EXPECT_EQ(GeneralEffectParam1::LoadParamValueForFrame(&none, 0, static_cast<float*>(nullptr)), 0.0f);
    bool flag = true;
    GeneralEffectParam1::LoadParamValueForFrame(&none, 0, &flag);
    EXPECT_FALSE(flag);
    // Set again so that the next call has to clear it; the flag is already false from the call
    // before.
    flag = true;
    GeneralEffectParam1::LoadParamValueForFrame(nullptr, 0, &flag);
    EXPECT_FALSE(flag);
    EXPECT_EQ(floatAt(nullptr, 0, 42.0f), 42.0f);
}

// The type of the output pointer chooses how a stored record is read, whatever type the parameter
// declared. One record can therefore be read as a vector, a colour or a flag.
TEST(GeneralEffectParamTest, EachValueFormReadsTheRecordAsStored) {
    GeneralEffectParam1 integer = param(R"({"type": 10, "frames": 1, "value": 7})");
    int i = 0;
    GeneralEffectParam1::LoadParamValueForFrame(&integer, 0, &i);
    EXPECT_EQ(i, 7);

    GeneralEffectParam1 text = param(R"({"type": 9, "frames": 2, "value": ["abc", "layer-7"]})");
    std::string s = "old";
    GeneralEffectParam1::LoadParamValueForFrame(&text, 0, &s);
    EXPECT_EQ(s, "abc");
    GeneralEffectParam1::LoadParamValueForFrame(&text, 5, &s);
    EXPECT_EQ(s, "layer-7");

    GeneralEffectParam1 twoD = param(R"({"type": 4, "frames": 1, "value": [3, 4]})");
    // Starts at 9 in each component, so a z of 0 shows that the missing third component is written
    // and not left alone.
    Vec3 v3(9, 9, 9);
    GeneralEffectParam1::LoadParamValueForFrame(&twoD, 0, &v3);
    EXPECT_EQ(v3.x, 3.0f);
    EXPECT_EQ(v3.y, 4.0f);
    EXPECT_EQ(v3.z, 0.0f);

    // The fourth number is more than this type holds. It must not turn up as alpha when the record
    // is read as a colour below.
    GeneralEffectParam1 threeD = param(R"({"type": 1, "frames": 1, "value": [1, 2, 3, 99]})");
    Color c;
    GeneralEffectParam1::LoadParamValueForFrame(&threeD, 0, &c);
    EXPECT_EQ(c.r(), 1.0f);
    EXPECT_EQ(c.b(), 3.0f);
    EXPECT_EQ(c.a(), 0.0f) << "three components read as a colour have alpha 0";
    Vec2 v2;
    GeneralEffectParam1::LoadParamValueForFrame(&threeD, 0, &v2);
    EXPECT_EQ(v2, Vec2(1, 2));

    GeneralEffectParam1 colour = param(R"({"type": 6, "frames": 1, "value": [0.25, 0.5, 0.75, 1]})");
    GeneralEffectParam1::LoadParamValueForFrame(&colour, 0, &c);
    EXPECT_EQ(c, Color(0.25f, 0.5f, 0.75f, 1.0f));
    bool on = false;
    GeneralEffectParam1::LoadParamValueForFrame(&colour, 0, &on);
    EXPECT_TRUE(on);

    // The int form reads the bits of a float record, unconverted.
    GeneralEffectParam1 one = param(R"({"type": 5, "frames": 1, "value": 1})");
    GeneralEffectParam1::LoadParamValueForFrame(&one, 0, &i);
    // These are the IEEE 754 bits of 1.0f. A converting read would give 1 instead.
    EXPECT_EQ(i, 0x3f800000);

    // Integers of every JSON width, and a fraction truncated.
    for (const char* json : {R"({"type": 10, "frames": 1, "value": -7.9})",
                             R"({"type": 10, "frames": 1, "value": 4294967289})"}) {
        GeneralEffectParam1 p = param(json);
        GeneralEffectParam1::LoadParamValueForFrame(&p, 0, &i);
        // Two ways to the same result: -7.9 loses its fraction towards zero, and 4294967289 is
        // 2^32 - 7, whose low 32 bits are -7 as a signed int.
        EXPECT_EQ(i, -7) << json;
    }
}

TEST(GeneralEffectParamTest, LongTextIsCutTo511Bytes) {
    const std::string longText(600, 'q');
    GeneralEffectParam1 p = param(R"({"type": 9, "frames": 1, "value": ")" + longText + R"("})");
    std::string s;
    GeneralEffectParam1::LoadParamValueForFrame(&p, 0, &s);
    // The last 89 of the 600 characters are dropped and the parameter still loads. Each 'q' is one
    // byte, so characters and bytes agree here.
    EXPECT_EQ(s, std::string(511, 'q'));
}

TEST(GeneralEffectParamTest, KeysOfAnotherKindReadZero) {
    GeneralEffectParam1 p = param(R"({"value": 2, "frames": 1, "param_index": 2.5, "type": 5, "start_frame": "9",
                                     "name": 4})");
    // A fraction is not taken as an index, nor the string "9" as a number: a key of the wrong kind
    // falls back to its zero value and the rest of the parameter still loads.
    EXPECT_EQ(p.param_index, 0);
    EXPECT_EQ(p.start_frame, 0u);
    EXPECT_EQ(p.name, "");
    ASSERT_EQ(p.values.size(), 1u) << "type is read before the value, whatever the key order";
    EXPECT_EQ(floatAt(&p, 0), 2.0f);
    GeneralEffectParam1 missing = param(R"({"frames": 1, "value": 2})");
    EXPECT_EQ(missing.type, kStreamTypeNoData);
    // The record exists, so the lookup writes 0 over the -99 that floatAt starts with. With no
    // record the -99 would have stayed.
    EXPECT_EQ(floatAt(&missing, 0), 0.0f) << "a type that stores nothing leaves a zero record";
}

TEST_F(GeneralEffectBaseTest, InlineParametersAreFoundByIndexAndName) {
    auto e = effect(R"({"name": "CC Radial Blur", "define_version": 2, "data": [
        {"name": "amount", "param_index": 3, "type": 5, "frames": 1, "value": 10},
        {"name": "centre", "param_index": 3, "type": 4, "frames": 1, "value": [1, 2]},
        {"name": "", "param_index": 8, "type": 5, "frames": 1, "value": 1},
        "not an object"]})");
    EXPECT_EQ(e->matchName(), "CC Radial Blur");
    EXPECT_EQ(e->defineVersion(), 2.0f);
    // The string entry in the list is skipped without giving up the three objects before it.
    ASSERT_EQ(e->params().size(), 3u);
    EXPECT_EQ(e->paramForIndex(3)->name, "amount") << "the first of two equal indices";
    EXPECT_EQ(e->paramForIndex(4), nullptr);
    // The lookup returns the address of the element inside the effect's own list, not a copy, so
    // the pointer is only good as long as the effect and its list are.
    EXPECT_EQ(e->paramForName("centre"), &e->params()[1]);
    EXPECT_EQ(e->paramForName(""), &e->params()[2]);
    EXPECT_EQ(e->paramForName("none"), nullptr);
    EXPECT_TRUE(e->hasAnimation()) << "two or more parameters";

    auto animatedOne = effect(R"({"data": [{"type": 5, "frames": 3, "value": [1, 2, 3]}]})");
    EXPECT_FALSE(animatedOne->hasAnimation()) << "parameters are counted, not frames";
    EXPECT_EQ(animatedOne->matchName(), "");
    EXPECT_EQ(animatedOne->defineVersion(), 0.0f);

    // Each key has the wrong kind or is absent, and the last root is not even an object. Loading
    // has to end in an effect without parameters, not in a failure.
    for (const char* json : {R"({"name": 3, "define_version": "2", "data": {"a": 1}})", R"({"data": 5})", "{}",
                             "[]"}) {
        auto bad = effect(json);
        EXPECT_TRUE(bad->params().empty()) << json;
        EXPECT_EQ(bad->matchName(), "") << json;
    }
}

// A string in "data" names a file in the template's datas folder. The plain and the packed file
// hold the same rows and must load alike; a file that cannot be used leaves the list empty.
TEST_F(GeneralEffectBaseTest, DataFilesPlainOrPacked) {
    qvtest::TemplateFolder folder("general_effect");
    const std::string rows = R"([{"param_index": 1, "type": 5, "start_frame": 2, "frames": 2, "value": [4, 5]},
                                 {"param_index": 2, "type": 9, "frames": 1, "value": "top"}])";
    ASSERT_TRUE(folder.writeFile("datas/params.json", rows));
    ASSERT_TRUE(folder.writeFile("datas/object.json", R"({"param_index": 1})"));
    // The rows themselves are valid, but text after the closing bracket rejects the whole file, so
    // no parameters from its valid part are kept.
    ASSERT_TRUE(folder.writeFile("datas/trailing.json", rows + " x"));
    Encoder encoder;
    ASSERT_TRUE(encoder.createPack(folder.path() + "/datas", "params.json", folder.file("datas/params.pack")));
    Config config("{}", folder.path());

    for (const char* name : {"params.json", "params.pack"}) {
        auto e = effect(std::string(R"({"data": ")") + name + "\"}", &config);
        ASSERT_EQ(e->params().size(), 2u) << name;
        // Frame 3 with start_frame 2 is index 1, the second value.
        EXPECT_EQ(floatAt(e->paramForIndex(1), 3), 5.0f);
        std::string id;
        GeneralEffectParam1::LoadParamValueForFrame(e->paramForIndex(2), 0, &id);
        EXPECT_EQ(id, "top");
    }
    ::testing::internal::CaptureStdout();
    for (const char* name : {"object.json", "trailing.json", "missing.json"}) {
        auto e = effect(std::string(R"({"data": ")") + name + "\"}", &config);
        EXPECT_TRUE(e->params().empty()) << name;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no messages";
    EXPECT_TRUE(effect(R"({"data": "params.json"})", nullptr)->params().empty()) << "no template";
}

TEST_F(GeneralEffectBaseTest, CopyOwnsItsOwnParameters) {
    auto e = effect(R"({"name": "VE_Half_Tone", "define_version": 1.5, "data": [
        {"name": "a", "param_index": 1, "type": 5, "start_frame": 4, "frames": 2, "value": [1, 2]},
        {"name": "b", "param_index": 2, "type": 9, "frames": 1, "value": "x"}]})");
    GeneralEffectBase* copy = new GeneralEffectBase(*e);
    // Freeing the original first turns shared storage into a read of freed memory in the checks
    // below, or into a double free at the final delete.
    e.reset();  // the copy must not share anything with the original
    EXPECT_EQ(copy->matchName(), "VE_Half_Tone");
    EXPECT_EQ(copy->defineVersion(), 1.5f);
    ASSERT_EQ(copy->params().size(), 2u);
    GeneralEffectParam1* a = copy->paramForIndex(1);
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(a->start_frame, 4u);
    EXPECT_EQ(a->type, kStreamType1D);
    // Frame 5 minus start 4 is index 1, so start_frame and the whole run of values came across.
    EXPECT_EQ(floatAt(a, 5), 2.0f);
    EXPECT_EQ(copy->paramForName("b")->values.size(), 1u);
    delete copy;
}

TEST_F(GeneralEffectBaseTest, LayersByPositionFromTheTopOrById) {
    auto e = effect("{}");
    EXPECT_EQ(e->getLayerFromParam(0), mLayers[2]) << "0 is the topmost layer";
    EXPECT_EQ(e->getLayerFromParam(2), mLayers[0]);
    EXPECT_EQ(e->getLayerFromParam(3), nullptr);
    EXPECT_EQ(e->getLayerFromParam(-1), nullptr);
    EXPECT_EQ(e->getLayerFromParam(std::string("middle")), mLayers[1]);
    EXPECT_EQ(e->getLayerFromParam(std::string("")), nullptr);
    EXPECT_EQ(e->getLayerFromParam(std::string("none")), nullptr);

    RenderLayer loose(static_cast<RenderComp*>(nullptr), kAVLayer, false);
    // Declared after the layer it points to, so it is destroyed before it.
    GeneralEffectBase orphan(&loose);
    EXPECT_EQ(orphan.getLayerFromParam(0), nullptr) << "no parent composition";
}

// One parameter of each declared form.
class DeclaredEffect : public GeneralEffectBase {
public:
    // The base class gets a pointer to a table shared by all instances. The table names fields by
    // member pointer, not by address, so a copied effect can keep the same pointer and still fill
    // its own fields.
    explicit DeclaredEffect(RenderLayer* layer) : GeneralEffectBase(layer) { mDeclaredParams = &table(); }
    void read(long long frame) { readParams(frame); }

    // The start values differ from every expected result, so a field that was not written shows
    // up. The flag starts true because a missing flag is expected to become false.
    float number = -1.0f;
    float percent = -1.0f;
    Vec2 point{-1.0f, -1.0f};
    bool flag = true;
    int twice = -1;
    float taken = -1.0f;
    Vec3 tenths{-1.0f, -1.0f, -1.0f};

private:
    // The cast cuts towards zero after doubling: 1.9 gives 3.8 and then 3, -2.5 gives -5, 3.2
    // gives 6.4 and then 6.
    static int doubled(float v) { return static_cast<int>(v * 2.0f); }
    static const IndexedParams<DeclaredEffect>& table() {
        // A function-local static, filled once by the lambda on first use and constant afterwards.
        static const IndexedParams<DeclaredEffect> params = [] {
            IndexedParams<DeclaredEffect> p;
            p.value(1, &DeclaredEffect::number);
            // The last argument is a divisor: a stored 50 arrives as 0.5.
            p.number(2, &DeclaredEffect::percent, 100.0f);
            p.value(3, &DeclaredEffect::point);
            p.value(4, &DeclaredEffect::flag);
            // Passes the value through doubled. 3.5 is the fallback for a missing value and takes
            // the same path, giving 7.
            p.number(5, &DeclaredEffect::twice, doubled, 3.5f);
            // The setter runs only when there is a value to hand over, so taken keeps its old
            // content otherwise.
            p.take<float>(6, [](DeclaredEffect& e, const float& v) { e.taken = v; });
            // Writes one component of the vector, divided by 10; x and z are left alone.
            p.number(7, &DeclaredEffect::tenths, &Vec3::y, 10.0f);
            return p;
        }();
        return params;
    }
};

TEST_F(GeneralEffectBaseTest, DeclaredParametersTakeTheValueOfTheirFrame) {
    // All seven parameters share start 2 and three values, so a frame picks the same position in
    // each: frame 3 takes the second entry everywhere.
    const char* json = R"({"name": "declared", "data": [
        {"param_index": 1, "type": 5, "start_frame": 2, "frames": 3, "value": [10, 20, 30]},
        {"param_index": 2, "type": 5, "start_frame": 2, "frames": 3, "value": [50, 150, 250]},
        {"param_index": 3, "type": 4, "start_frame": 2, "frames": 3, "value": [[1, 2], [3, 4], [5, 6]]},
        {"param_index": 4, "type": 5, "start_frame": 2, "frames": 3, "value": [1, 0, 2]},
        {"param_index": 5, "type": 5, "start_frame": 2, "frames": 3, "value": [1.9, -2.5, 3.2]},
        {"param_index": 6, "type": 5, "start_frame": 2, "frames": 3, "value": [4, 5, 6]},
        {"param_index": 7, "type": 5, "start_frame": 2, "frames": 3, "value": [10, 20, 30]}]})";
    struct Case {
        long long frame;
        float number, percent, pointY;
        bool flag;
        int twice;
        float taken, tenths;
    };
    const Case cases[] = {
        {0, 10, 0.5f, 2, true, 3, 4, 1},   // before the run: the first value
        {2, 10, 0.5f, 2, true, 3, 4, 1},   // start_frame
        {3, 20, 1.5f, 4, false, -5, 5, 2},  // one per frame
        {4, 30, 2.5f, 6, true, 6, 6, 3},
        {90, 30, 2.5f, 6, true, 6, 6, 3},  // after the run: the last
    };
    auto original = std::make_unique<DeclaredEffect>(mLayers[0]);
    original->loadFromJson(parseJson(json), nullptr);
    // Copied after loading, so it has to bring along both the parameters and the pointer to the
    // declaration table.
    DeclaredEffect copy(*original);
    for (DeclaredEffect* e : {original.get(), &copy}) {
        for (const Case& c : cases) {
            e->read(c.frame);
            EXPECT_EQ(e->number, c.number) << c.frame;
            EXPECT_EQ(e->percent, c.percent) << c.frame;
            EXPECT_EQ(e->point.y, c.pointY) << c.frame;
            EXPECT_EQ(e->flag, c.flag) << c.frame;
            EXPECT_EQ(e->twice, c.twice) << c.frame;
            EXPECT_EQ(e->taken, c.taken) << c.frame;
            EXPECT_EQ(e->tenths.y, c.tenths) << c.frame;
            EXPECT_EQ(e->tenths.x, -1.0f) << "only the declared field";
        }
        // Runs after the original's checks and before the copy's. The copy must still read 10 at
        // frames 0 and 2; with shared storage it would read 99.
        if (e == original.get()) original->paramForIndex(1)->values[0].setFloat(0, 99.0f);
    }
    original->read(0);
    EXPECT_EQ(original->number, 99.0f) << "the copy, read after this change, kept its own parameters";
}

TEST_F(GeneralEffectBaseTest, MissingDeclaredParametersKeepTheirMembers) {
    // No parameters, and parameters without values.
    for (const char* json : {R"({"data": []})",
                             R"({"data": [{"param_index": 1, "type": 5, "frames": 0},
                                          {"param_index": 4, "type": 5, "frames": 1, "value": "x"},
                                          {"param_index": 6, "type": 4, "frames": 1, "value": 3}]})"}) {
        DeclaredEffect e(mLayers[0]);
        e.loadFromJson(parseJson(json), nullptr);
        e.read(5);
        EXPECT_EQ(e.number, -1.0f) << json;
        // The old content is left as it is, not divided by 100 again.
        EXPECT_EQ(e.percent, -1.0f) << json;
        EXPECT_EQ(e.point.y, -1.0f) << json;
        EXPECT_FALSE(e.flag) << "a missing flag reads false: " << json;
        // The fallback 3.5 goes through doubled to 7; stored directly it would be 3.
        EXPECT_EQ(e.twice, 7) << "the fallback, converted: " << json;
        EXPECT_EQ(e.taken, -1.0f) << json;
        EXPECT_EQ(e.tenths.y, -1.0f) << json;
    }
}

}  // namespace
