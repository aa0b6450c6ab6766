// The layer base: reading its JSON (transform rows from data files, range,
// keys), visibility and time, world transforms through parents and collapse
// layers, opacity, the effect list and copies.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <string>

#include "JsonText.h"
#include "ManagerFixture.h"
#include "TempFolder.h"
#include "project/Config.h"
#include "project/Encoder.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

namespace {

// Registered below under the same name that matchName returns, which lets a layer create it from
// JSON and copy it.
class Probe : public RenderEffect {
public:
    explicit Probe(RenderLayer* layer) : RenderEffect(layer) {}
    Probe(const Probe& other) = default;
    std::string matchName() const override { return "Test Probe"; }
    bool isValid() override { return valid; }
    // Public so that a test can switch the effect off and watch the count of valid effects.
    bool valid = true;
};

// Has no registrar, so it can be added to a layer by pointer but is lost when the layer is copied.
class Unregistered : public RenderEffect {
public:
    explicit Unregistered(RenderLayer* layer) : RenderEffect(layer) {}
    std::string matchName() const override { return "Test Unregistered"; }
};

// A namespace-scope object, so the registration is done before the first test loads a layer.
const RenderEffectRegistrar<Probe> gProbe("Test Probe");

// The tolerance is absolute and fairly wide because many of the values have passed through
// rotations and matrix products in float.
void expectVec(const Vec3& got, float x, float y, float z, float tol = 1e-3f) {
    EXPECT_NEAR(got.x, x, tol);
    EXPECT_NEAR(got.y, y, tol);
    EXPECT_NEAR(got.z, z, tol);
}

void expectMat(const Mat4& got, const Mat4& want, float tol = 1e-3f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << "element " << i;
}

using qvtest::parseJson;

class RenderLayerTest : public ::testing::Test {
protected:
    // Runs anew for each test. The data folder has to exist before writeRows is called, and the
    // main composition gets the same rate and size as the manager, so frame numbers agree between
    // them.
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
        fs::create_directories(mDir + "/datas");
        mConfig.reset(new Config("{}", mDir));
        mManager.setFrameRate(25);
        mManager.setCompSize(200, 100);
        mComp = comp("main", 25, 200, 100);
    }

    // Building it with the manager is enough for the composition to be found by its name later, as
    // the collapse test does.
    RenderComp* comp(const std::string& name, float fps, int w, int h) {
        RenderComp* c = new RenderComp(&mManager, name);
        c->setFrameRate(fps);
        c->setCompSize(w, h);
        return c;
    }
    // The JSON is read before the layer joins the composition's list, so rates used while loading
    // come from the composition given to the constructor.
    RenderLayer* layer(RenderComp* c, const std::string& json, long type = kAVLayer) {
        RenderLayer* l = new RenderLayer(c, type, false);
        rapidjson::Document d = parseJson(json);
        l->loadFromJson(d, mConfig.get());
        c->addLayer(l, false, kLayerGroupContent);
        return l;
    }
    // 60 rows: frame i at position (i, 2i), anchor (10, 20), opacity i / 100.
    void writeRows(const std::string& name) {
        std::string rows = "[";
        for (int i = 0; i < 60; ++i)
            rows += std::string(i ? "," : "") + "{\"a\":[10,20],\"p\":[" + std::to_string(i) + "," +
                    std::to_string(2 * i) + "],\"t\":" + std::to_string(i / 100.0) + "}";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a layer reads it.
        std::ofstream(mDir + "/datas/" + name) << rows << "]";
    }

    // Members are destroyed in reverse order: the manager goes first, then the configuration, and
    // the folder last. Keep this order when adding members.
    qvtest::TempFolder mFolder{"layer"};
    std::string mDir;
    std::unique_ptr<Config> mConfig;
    qvtest::TestManager mManager{100, 200, 100, 25.0f, 100};
    RenderComp* mComp = nullptr;
};

TEST_F(RenderLayerTest, RangeAndRowsFromPlainAndPackedDataFiles) {
    writeRows("rows.json");
    Encoder encoder;
    // The pack holds the same rows, so the checks in the loop must give the same results for
    // either file.
    ASSERT_TRUE(encoder.createPack(mDir + "/datas", "rows.json", mDir + "/datas/rows.pack"));
    for (const char* file : {"rows.json", "rows.pack"}) {
        SCOPED_TRACE(file);
        RenderLayer* l = layer(mComp, std::string(R"({"transform":")") + file +
                                          R"(","range":[10,50],"anchor_offset":[10,20]})");
        ASSERT_EQ(l->transformManager().transforms().size(), 60u);
        // The range is a start and a duration, not a start and an end: 10 + 50 = 60 is the first
        // frame past the layer.
        EXPECT_FALSE(l->visibleAt(9));
        EXPECT_TRUE(l->visibleAt(10));
        EXPECT_TRUE(l->visibleAt(59));
        EXPECT_FALSE(l->visibleAt(60));
        // Local time is the composition's time less the start, so frame 10 is local frame 0.
        EXPECT_EQ(l->parentTimeToLocalTime(10), 0);
        EXPECT_EQ(l->localTimeToParentTime(0), 10);
        // Rows are indexed by composition frame; past the end the last row holds.
        expectVec(l->getPosition(30), 30, 60, 0);
        // There are 60 rows, so frame 100 uses row 59: position (59, 2 * 59) = (59, 118).
        expectVec(l->getPosition(100), 59, 118, 0);
        EXPECT_NEAR(l->getAlpha(100), 0.59f, 1e-6f);
        // The anchor offset is taken off every row's anchor; the offset forms
        // give back the transform of the unshifted anchor.
        expectVec(l->getAnchor(0), 0, 0, 0);
        const Vec3 content(10, 20, 0);
        // The stored anchor is (10, 20) - (10, 20) = 0. With the flag true the offset is put back
        // and the point (10, 20) lands on the position; with false the origin does.
        expectVec(l->getAETransform(30, true).mult(content), 30, 60, 0);
        expectVec(l->getAETransform(30, false).mult(Vec3()), 30, 60, 0);
        EXPECT_TRUE(l->hasAnimation());
    }
}

TEST_F(RenderLayerTest, RangeForms) {
    RenderComp* noRate = comp("noRate", 0, 100, 100);
    RenderComp* fifty = comp("fifty", 50, 100, 100);
    struct Case {
        RenderComp* comp;
        float managerRate;
        const char* range;
        // Two numbers are start and duration; the longer form is start, in-point, duration and
        // rate. In the last row 10 frames at 50 fps last 0.2 s, which is 5 frames at the main rate
        // of 25.
        long long start, in, duration;
        float fps;
    } cases[] = {
        {mComp, 25, "[10,50]", 10, 10, 50, 25},
        {mComp, 25, "[5,10,40,30]", 5, 10, 40, 25},  // the comp's rate wins over the 4th value
        {noRate, 0, "[5,10,40,30]", 5, 10, 40, 30},  // no rate anywhere: the 4th value
        {noRate, 0, "[5,10,40,29.97]", 5, 10, 40, 29.97f},
        {noRate, 25, "[5,10,40,30]", 5, 10, 40, 25},  // the comp inherits the main rate
        {fifty, 25, "[10,40]", 10, 5, 40, 50},        // in-point: the start at the main rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        // Must come before the layer is loaded, because a composition without a rate of its own
        // takes the manager's at that point.
        mManager.setFrameRate(c.managerRate);
        RenderLayer* l = layer(c.comp, std::string(R"({"range":)") + c.range + "}");
        EXPECT_EQ(l->layerStartTime().frameCount(), c.start);
        EXPECT_EQ(l->layerInPoint().frameCount(), c.in);
        EXPECT_EQ(l->layerDuration().frameCount(), c.duration);
        EXPECT_FLOAT_EQ(l->layerDuration().fps(), c.fps);
        EXPECT_FLOAT_EQ(l->layerInPoint().fps(), c.fps);
    }
    // Malformed ranges leave the times alone.
    for (const char* bad : {"[1]", "[1.5,3]", "[\"a\",3]", "5"}) {
        // Too few numbers, a fraction, a string and a value that is no array: in these cases the
        // layer keeps its initial duration of 0.
        RenderLayer* l = layer(mComp, std::string(R"({"range":)") + bad + "}");
        EXPECT_EQ(l->layerDuration().frameCount(), 0) << bad;
    }
    // A negative duration is refused with a warning naming the layer, so the
    // layer never runs past the end of time.
    mManager.setFrameRate(25);
    // Covers both the short and the longer form, and a value near the lowest 64-bit number, where
    // careless arithmetic on the end time would overflow.
    for (const char* negative : {"[0,0,-1]", "[0,-1]", "[3,4,-9223372036854775807]"}) {
        testing::internal::CaptureStdout();
        RenderLayer* l = layer(mComp, std::string(R"({"uuid":"neg","range":)") + negative + "}");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Layer neg: \"range\" has a negative duration"), std::string::npos) << log;
        EXPECT_EQ(l->layerDuration().frameCount(), 0) << negative;
        EXPECT_FALSE(l->visibleAt(std::numeric_limits<long long>::max())) << negative;
    }
}

TEST_F(RenderLayerTest, KeysAndDefaults) {
    RenderLayer* a = layer(mComp, "{}");
    RenderLayer* b = layer(mComp, "{}");
    // rfind with position 0 returns 0 only if the text begins with the prefix. The rest of a
    // generated ID has to differ between layers.
    EXPECT_EQ(a->layerID().rfind("add_new_layer_", 0), 0u);
    EXPECT_NE(a->layerID(), b->layerID());
    EXPECT_TRUE(a->enabled());
    EXPECT_EQ(a->transformManager().transforms().size(), 0u);
    EXPECT_FALSE(a->hasAnimation());

    // The sixteen numbers hold the translation in the last group of four. Added to the position
    // this gives (5 + 3, 6 + 4) = (8, 10).
    RenderLayer* c = layer(mComp, R"({"uuid":"L1","ui_key":"img","ui_extra":"x","parent":"P",
        "enabled":false,"resample":2,"transform":{"p":[5,6]},
        "local":[1,0,0,0, 0,1,0,0, 0,0,1,0, 3,4,0,1]})");
    EXPECT_EQ(c->layerID(), "L1");
    EXPECT_EQ(c->uiKey(), "img");
    EXPECT_EQ(c->extraData(), "x");
    EXPECT_EQ(c->linkedLayerID(), "P");
    EXPECT_FALSE(c->enabled());
    EXPECT_EQ(c->resampleMode(), kBiCubicTriangluarResampleMode);
    expectVec(c->getAETransform(0, true).mult(Vec3()), 8, 10, 0);
    // The GL local matrix is the AE one in the frame of the composition (y up).
    expectVec(c->getLayerLocalTransform().mult(Vec3()), 3, -4, 0);

    // Values of the wrong type or length are ignored one by one and the load goes on: "no" leaves
    // the layer enabled and three numbers leave the local matrix as identity.
    RenderLayer* d = layer(mComp, R"({"enabled":"no","resample":7,"local":[1,2,3],"transform":[{"p":[1,1]}]})");
    EXPECT_TRUE(d->enabled());
    EXPECT_EQ(d->resampleMode(), kDefaultResampleMode) << "out of range: 0";
    expectMat(d->getLayerLocalAETransform(), Mat4());
    EXPECT_EQ(d->transformManager().transforms().size(), 0u) << "an inline array is ignored";
}

TEST_F(RenderLayerTest, TimeSettersAndOffsets) {
    RenderLayer* l = layer(mComp, R"({"range":[10,50]})");
    // Start and in-point both move from 10 to 22 and the duration stays, so the out-point becomes
    // 22 + 50 = 72, itself no longer visible.
    l->offsetLayerTime(TimeUnit(12, 25));
    EXPECT_EQ(l->layerStartTime().frameCount(), 22);
    EXPECT_EQ(l->layerInPoint().frameCount(), 22);
    EXPECT_EQ(l->layerDuration().frameCount(), 50);
    EXPECT_EQ(l->layerOutPoint().frameCount(), 72);
    EXPECT_FALSE(l->visibleAt(21));
    EXPECT_TRUE(l->visibleAt(71));
    EXPECT_FALSE(l->visibleAt(72));
    // An endless duration never ends.
    l->setLayerDuration(TimeUnit(TimeUnit::kMaxFrameCount, 25));
    // The start of 22 plus this duration would pass the largest count, so the end must not be
    // found by a plain sum that wraps round.
    EXPECT_TRUE(l->visibleAt(TimeUnit::kMaxFrameCount - 1));
    // The composition's time drives the "current" forms.
    mComp->setCompDuration(100);
    // The composition was just given 100 frames, so moving to frame 30 is accepted. Less the start
    // of 22, that is local frame 8.
    ASSERT_TRUE(mComp->setCurrentCompTime(30));
    EXPECT_EQ(l->currentLocalTime(), 8);
    EXPECT_TRUE(l->visibleAtCurrentTime());
}

TEST_F(RenderLayerTest, SettersMarkTheCompositionDirty) {
    RenderLayer* l = layer(mComp, "{}");
    // The order matters for the checks after the loop: the position at frame 4 creates the rows,
    // and the later calls write into rows that then exist.
    const std::function<void()> setters[] = {
        [&] { l->setEnabled(false); },
        [&] { l->setPositionAtTime(Vec3(1, 2, 3), 4); },
        [&] { l->setAlphaAtTime(0.5f, 0); },
        [&] { l->setTransformAtTime(Vec3(1, 1, 0), Vec3(5, 5, 0), Vec3(0, 0, 90), Vec3(2, 2, 1), 1); },
        [&] {
            Mat4 m;
            l->setLayerLocalAETransform(m);
        },
    };
    for (const auto& set : setters) {
        // Clears the mark before the next setter, so a setter that forgot to mark the composition
        // cannot hide behind an earlier one.
        mComp->markContentDirty(false);
        set();
        EXPECT_TRUE(mComp->isContentDirty());
    }
    // Writing frame 4 into an empty list fills it up to that frame: rows 0 to 4. The opacity of
    // 0.5 went to row 0, so row 1 still has 1.
    EXPECT_EQ(l->transformManager().transforms().size(), 5u);
    expectVec(l->getRotation(1), 0, 0, 90);
    EXPECT_FLOAT_EQ(l->getAlpha(1), 1.0f) << "setTransformAtTime keeps the opacity of the row";
}

TEST_F(RenderLayerTest, WorldTransformsFollowParents) {
    RenderLayer* parent3d = layer(mComp, R"({"uuid":"P","transform":{"p":[100,50,30],"r":[30,0,90]}})",
                                  kAVLayer | kThreeDLayer);
    RenderLayer* child2d = layer(mComp, R"({"uuid":"C2","parent":"P","transform":{"p":[10,0]}})");
    RenderLayer* child3d = layer(mComp, R"({"uuid":"C3","parent":"P","transform":{"p":[10,0]}})",
                                 kAVLayer | kThreeDLayer);
    // The link comes from the "parent" key, matched against the other layer's "uuid".
    EXPECT_EQ(child2d->linkedLayer(), parent3d);
    // The 2-D child follows only the parent's 2-D transform: (10,0) turned 90 degrees, moved.
    expectVec(child2d->getWorldAETransform(0, true, false).mult(Vec3()), 100, 60, 0);
    // The 3-D child follows the full transform (the x rotation tips it out of the plane).
    const Vec3 p = child3d->getWorldAETransform(0, true, false).mult(Vec3());
    const Vec3 want = parent3d->getAETransform(0, false).mult(Vec3(10, 0, 0));
    expectVec(p, want.x, want.y, want.z);
    // Guards against a parent whose x rotation is ignored. The z turn takes (10, 0, 0) to (0, 10,
    // 0), and tipping that by 30 degrees moves it 10 * sin 30 = 5 out of the plane at z = 30.
    EXPECT_GT(std::fabs(p.z - 30), 1.0f);
    // GL world transform: the same point in the composition's GL frame (200 x 100).
    const Vec3 gl = child2d->getWorldTransform(0, true, false).mult(Vec3(-100, 50, 0));
    // The GL frame has its origin in the centre and y up, so (-100, 50) is the top left corner.
    // That corner maps to (100, 60) from the top left, which is (100 - 100, 50 - 60) = (0, -10)
    // here.
    expectVec(gl, 0, -10, 0);
    expectVec(child2d->localPointToCompPoint(Vec3(), kAfterEffectsSpaceMode, 0), 100, 60, 0);
    expectVec(child2d->compPointToLocalPoint(Vec3(100, 60, 0), kAfterEffectsSpaceMode, 0), 0, 0, 0);
    // A coordinate mode that is not known returns the point unchanged, with no transform applied.
    expectVec(child2d->localPointToCompPoint(Vec3(7, 8, 9), static_cast<CoordinateSystemMode>(5), 0), 7, 8, 9);
}

TEST_F(RenderLayerTest, ParentCyclesAreCut) {
    // B does not exist yet when A is loaded, so the loop is closed only once the next layer has
    // been added.
    RenderLayer* a = layer(mComp, R"({"uuid":"A","parent":"B","transform":{"p":[1,0]}})");
    layer(mComp, R"({"uuid":"B","parent":"A","transform":{"p":[1,0]}})");
    RenderLayer* self = layer(mComp, R"({"uuid":"S","parent":"S","transform":{"p":[1,0]}})");
    // Finite results, no endless recursion.
    const Vec3 p = a->getWorldAETransform(0, true, true).mult(Vec3());
    // Asks only for a finite result, so the test does not fix at which layer the loop is cut.
    EXPECT_TRUE(std::isfinite(p.x));
    // A layer that names itself as parent gets its own transform once: -100 + 1 = -99.
    expectVec(self->getWorldTransform2d(0, true).mult(Vec3(-100, 50, 0)), -99, 50, 0);
}

TEST_F(RenderLayerTest, CollapseLayerGivesTransformAndOpacityAtItsOwnTime) {
    // K lives in the main composition from frame 20; its rows move and fade.
    writeRows("k.json");
    // The range starts at 20, so local frame 5 of this layer is frame 25 of the main composition,
    // and that is the row used.
    RenderLayer* k = layer(mComp, R"({"uuid":"K","transform":"k.json","range":[20,40]})");
    RenderComp* pre = comp("pre", 25, 200, 100);
    RenderLayer* inner = layer(pre, R"({"transform":{"p":[1,2],"t":0.5}})");
    inner->setCollapseID("absent", "K");
    EXPECT_EQ(inner->collapseCompLayer(), nullptr) << "no composition of that name";
    inner->setCollapseID("main", "K");
    ASSERT_EQ(inner->collapseCompLayer(), k);
    // The layer's own opacity is multiplied by the one of row 25: 0.5 * 0.25 = 0.125.
    EXPECT_NEAR(inner->getAlpha(5), 0.5f * 0.25f, 1e-6f);  // K at frame 25
    // K's row 25: position (25, 50) with anchor (10, 20).
    expectVec(inner->getWorldAETransform(5, true, false).mult(Vec3()), 1 + 25 - 10, 2 + 50 - 20, 0);
    // The manager itself is found by its name.
    inner->setCollapseID(mManager.name(), "K");
    // The search looks in the named composition alone and does not go on to the others, so a right
    // layer ID with the wrong composition finds nothing.
    EXPECT_EQ(inner->collapseCompLayer(), nullptr) << "K is not in the manager's own list";
    inner->setCollapseID("", "K");
    EXPECT_EQ(inner->collapseCompLayer(), nullptr);
}

TEST_F(RenderLayerTest, EffectListAndCopies) {
    // Two entries cannot be built, one with an unregistered name and one without a name. They are
    // left out without stopping the two valid ones.
    RenderLayer* l = layer(mComp, R"({"uuid":"E","effects":[{"name":"Test Probe"},{"name":"VE_Unknown"},
        {"nope":1},{"name":"Test Probe"}],"transform":{"p":[1,1]}})");
    ASSERT_EQ(l->numEffects(), 2u) << "unknown names are skipped";
    RenderEffect* first = l->getEffectByIndex(0);
    EXPECT_EQ(first->parent(), l);
    // Adding the same pointer again must not enter it twice, or one effect would be listed at two
    // places in the chain.
    l->addEffect(first);
    EXPECT_EQ(l->numEffects(), 2u) << "already in the chain";
    Probe* third = new Probe(l);
    l->insertEffectAt(third, 10);
    EXPECT_EQ(l->getEffectByIndex(2), third) << "past the end: appended";
    Probe* zeroth = new Probe(l);
    l->insertEffectAt(zeroth, 0);
    EXPECT_EQ(l->getEffectByIndex(0), zeroth);
    EXPECT_EQ(l->getEffectByIndex(9), nullptr);
    // Several effects share this name, and the first in chain order is returned: the one just
    // inserted at the front.
    EXPECT_EQ(l->getEffectByName("Test Probe"), zeroth);
    EXPECT_EQ(l->getEffectByName("x"), nullptr);
    zeroth->valid = false;
    // Four effects are in the chain by now. An invalid one keeps its place and is left out of this
    // count only.
    EXPECT_EQ(l->numValidEffects(), 3u);
    // With false the layer gives the effect back without deleting it, so the test deletes it
    // itself. With the effect gone from the chain, that is its one deletion.
    l->removeEffect(zeroth, false);
    EXPECT_EQ(l->numEffects(), 3u);
    delete zeroth;
    l->addEffect(new Unregistered(l));

    // The copy keeps the ID and the composition pointer but builds new effects. The original has
    // four here, and the unregistered one is missing from the copy.
    RenderLayer copy(*l);
    EXPECT_EQ(copy.layerID(), "E");
    EXPECT_EQ(copy.parentComp(), mComp);
    EXPECT_EQ(copy.numEffects(), 3u) << "the unregistered effect cannot be copied";
    for (unsigned long i = 0; i < copy.numEffects(); ++i) {
        // Sharing an effect between the two layers would leave it with the wrong parent, so the
        // pointers have to differ and the parent has to be the copy.
        EXPECT_NE(copy.getEffectByIndex(i), l->getEffectByIndex(i));
        EXPECT_EQ(copy.getEffectByIndex(i)->parent(), &copy);
    }
    expectVec(copy.getPosition(0), 1, 1, 0);
    copy.setPositionAtTime(Vec3(9, 9, 9), 0);
    expectVec(l->getPosition(0), 1, 1, 0);  // rows are deep-copied
}

}  // namespace
