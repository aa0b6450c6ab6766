// Effect and layer-style registries: creating and cloning registered classes
// by name, exact matching, re-registration and the cloner's type check.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "effects/EffectTable.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;

namespace {

// Registered under two names; answers the first.
class TintLike : public RenderEffect {
public:
    explicit TintLike(RenderLayer* layer) : RenderEffect(layer) {}
    TintLike(const TintLike& other) : RenderEffect(other), amount(other.amount) {}
    std::string matchName() const override { return "Test Tint"; }
    int amount = 0;
};

// Answers a name registered for TintLike.
class Impostor : public RenderEffect {
public:
    explicit Impostor(RenderLayer* layer) : RenderEffect(layer) {}
    std::string matchName() const override { return "Test Tint"; }
};

// Registered under a name it does not answer.
class Nameless : public RenderEffect {
public:
    explicit Nameless(RenderLayer* layer) : RenderEffect(layer) {}
    Nameless(const Nameless& other) = default;
    std::string matchName() const override { return ""; }
};

class Outline : public RenderLayerStyle {
public:
    explicit Outline(RenderAVLayer* layer) : RenderLayerStyle(layer, 9) {}
    Outline(const Outline& other) = default;
    std::string matchName() const override { return "test/outline"; }
};

const RenderEffectRegistrar<TintLike> gTint("Test Tint");
const RenderEffectRegistrar<TintLike> gTintAlias("Test Tint Legacy");
const RenderEffectRegistrar<Nameless> gNameless("Test Nameless");
const RenderLayerStyleRegistrar<Outline> gOutline("test/outline");

class EffectRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        mComp = new RenderComp(&mManager, "c");
        mManager.addLayer(mComp, false, kLayerGroupContent);
        mA = new RenderAVLayer(mComp);
        mB = new RenderAVLayer(mComp);
        mComp->addLayer(mA, false, kLayerGroupContent);
        mComp->addLayer(mB, false, kLayerGroupContent);
    }
    qvtest::TestManager mManager;
    RenderComp* mComp = nullptr;
    RenderAVLayer* mA = nullptr;
    RenderAVLayer* mB = nullptr;
};

TEST_F(EffectRegistryTest, NamesCreateAndCloneTheirClass) {
    for (const char* name : {"Test Tint", "Test Tint Legacy"}) {
        SCOPED_TRACE(name);
        RenderEffect* e = RenderEffectManager::createEffect(name, mA);
        ASSERT_NE(dynamic_cast<TintLike*>(e), nullptr);
        EXPECT_EQ(e->parent(), mA);
        EXPECT_EQ(e->manager(), &mManager);
        EXPECT_FALSE(e->standalone());
        static_cast<TintLike*>(e)->amount = 7;
        RenderEffect* copy = RenderEffectManager::cloneEffect(e, mB);
        ASSERT_NE(dynamic_cast<TintLike*>(copy), nullptr);
        EXPECT_NE(copy, e);
        EXPECT_EQ(copy->parent(), mB);
        EXPECT_EQ(copy->manager(), &mManager);
        EXPECT_EQ(static_cast<TintLike*>(copy)->amount, 7);
        EXPECT_EQ(copy->getDestination(), nullptr);
        delete copy;
        delete e;
    }
}

TEST_F(EffectRegistryTest, UnknownAndMisspelledNamesCreateNothing) {
    for (const char* name : {"test tint", "Test  Tint", "Test Tint ", "", "VE_Nothing"})
        EXPECT_EQ(RenderEffectManager::createEffect(name, mA), nullptr) << "'" << name << "'";
}

TEST_F(EffectRegistryTest, ClonerChecksTheClassAndTheName) {
    Impostor impostor(mA);
    EXPECT_EQ(RenderEffectManager::cloneEffect(&impostor, mB), nullptr)
        << "a name registered for another class";
    RenderEffect* nameless = RenderEffectManager::createEffect("Test Nameless", mA);
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(RenderEffectManager::cloneEffect(nameless, mB), nullptr) << "its name is not registered";
    delete nameless;
    EXPECT_EQ(RenderEffectManager::cloneEffect(nullptr, mB), nullptr);
}

TEST_F(EffectRegistryTest, RegisteringANameAgainKeepsTheLaterClass) {
    RenderEffectManager::registerEffect("Test Tint Legacy", &RenderEffectRegistrar<Nameless>::creatObjFunc,
                                        &RenderEffectRegistrar<Nameless>::cloneObjFunc);
    RenderEffect* e = RenderEffectManager::createEffect("Test Tint Legacy", mA);
    EXPECT_NE(dynamic_cast<Nameless*>(e), nullptr);
    delete e;
    RenderEffectManager::registerEffect("Test Null", nullptr, nullptr);
    EXPECT_EQ(RenderEffectManager::createEffect("Test Null", mA), nullptr);
}

TEST_F(EffectRegistryTest, LayerStylesCreateAndClone) {
    RenderLayerStyle* s = RenderLayerStyleManager::createLayerStyle("test/outline", mA);
    ASSERT_NE(dynamic_cast<Outline*>(s), nullptr);
    EXPECT_EQ(s->parent(), mA);
    EXPECT_EQ(s->styleId(), 9u);
    EXPECT_FALSE(s->useNewDestination());
    s->setLayerTexture(GLTexture(3), GLTexture(4, true));
    RenderLayerStyle* copy = RenderLayerStyleManager::cloneLayerStyle(s, mB);
    ASSERT_NE(dynamic_cast<Outline*>(copy), nullptr);
    EXPECT_EQ(copy->parent(), mB);
    EXPECT_EQ(copy->styleId(), 9u);
    EXPECT_EQ(copy->layerTexture().id, 3u);
    EXPECT_TRUE(copy->previousTexture().flipped);
    EXPECT_EQ(RenderLayerStyleManager::createLayerStyle("Test/outline", mA), nullptr);
    delete copy;
    delete s;
}

// The effect table is sorted byte-wise without repeats, and the registry
// holds exactly its rows' functions; every other registered name is a test's.
TEST(EffectRegistryTables, KnownNames) {
    const EffectTable::Row* table = EffectTable::kKnownNames;
    std::set<std::string> names;
    for (size_t i = 0; i < EffectTable::kKnownNameCount; ++i) {
        const EffectTable::Row& row = table[i];
        SCOPED_TRACE(row.matchName);
        names.insert(row.matchName);
        if (i > 0) {
            EXPECT_LT(strcmp(table[i - 1].matchName, row.matchName), 0) << "after " << table[i - 1].matchName;
        }
        EXPECT_EQ(RenderEffectManager::constructors().at(row.matchName), row.create);
        EXPECT_EQ(RenderEffectManager::copyConstructors().at(row.matchName), row.clone);
    }
    EXPECT_EQ(names.count("ADBE Corner Pin"), 1u);
    EXPECT_EQ(names.count("VE_Simple_Cylinder"), 1u);
    for (const auto& registered : RenderEffectManager::constructors()) {
        if (!names.count(registered.first)) {
            EXPECT_EQ(registered.first.rfind("Test ", 0), 0u) << registered.first;
        }
    }

    std::set<std::string> keys;
    for (const auto& known : RenderLayerStyleManager::kKnownKeys) keys.insert(known.key);
    EXPECT_EQ(keys, (std::set<std::string>{"frameFX/enabled", "dropShadow/enabled", "solidFill/enabled"}));
}

// docs/effects.md lists every registered name in the first column of its
// tables, and no name there that is not registered.
TEST(EffectRegistry, TheEffectReferenceListsEveryRegisteredName) {
    const std::string path = std::string(QV_SOURCE_DIR) + "/docs/effects.md";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::set<std::string> documented;
    const std::regex quoted("`([^`]+)`");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::string first = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator m(first.begin(), first.end(), quoted), end; m != end; ++m)
            documented.insert((*m)[1]);
    }
    std::set<std::string> registered;
    for (size_t i = 0; i < EffectTable::kKnownNameCount; ++i) registered.insert(EffectTable::kKnownNames[i].matchName);
    for (const std::string& name : registered) EXPECT_EQ(documented.count(name), 1u) << name << " is not in " << path;
    for (const std::string& name : documented) EXPECT_EQ(registered.count(name), 1u) << name << " is not registered";
}

}  // namespace
