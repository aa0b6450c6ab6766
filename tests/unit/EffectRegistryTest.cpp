// Effect and layer-style registries: creating and cloning registered classes
// by name, exact matching, re-registration and the cloner's type check.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    // Copies amount by hand next to the base part. Left out of the initialiser list, amount would
    // fall back to its default 0 in a clone, and NamesCreateAndCloneTheirClass, which looks for 7,
    // would fail.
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

// Layer style for the style registry's test. It passes the fixed id 9 to its base, and the test
// expects that id from both the created style and its clone.
class Outline : public RenderLayerStyle {
public:
    explicit Outline(RenderAVLayer* layer) : RenderLayerStyle(layer, 9) {}
    Outline(const Outline& other) = default;
    std::string matchName() const override { return "test/outline"; }
};

// The registrars' constructors enter the names as these namespace-scope objects are initialised,
// before main runs the tests. Effect names added here must start with "Test ", because KnownNames
// accepts no other name that is missing from the effect table.
const RenderEffectRegistrar<TintLike> gTint("Test Tint");
const RenderEffectRegistrar<TintLike> gTintAlias("Test Tint Legacy");
const RenderEffectRegistrar<Nameless> gNameless("Test Nameless");
const RenderLayerStyleRegistrar<Outline> gOutline("test/outline");

// Gives each test a manager with one comp that holds two sibling layers. Effects and styles are
// made on mA and cloned onto mB, so a clone that kept its source's parent would be noticed.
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

// An effect made through the alias still answers "Test Tint", so its clone goes through the entry
// for that name and not the one it was created by. Both rounds must end in the same class.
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
        // The copy constructor gets no layer, so the new parent has to come from the layer passed
        // to cloneEffect.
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
    // The name leads to the cloner for TintLike, but this object has no amount. A cloner that went
    // by the name alone would read it as a TintLike; the class check turns that into null.
    Impostor impostor(mA);
    EXPECT_EQ(RenderEffectManager::cloneEffect(&impostor, mB), nullptr)
        << "a name registered for another class";
    // createEffect finds the class by the registered name, while cloneEffect asks the object for
    // its matchName(). An effect can therefore be created and still not be cloneable.
    RenderEffect* nameless = RenderEffectManager::createEffect("Test Nameless", mA);
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(RenderEffectManager::cloneEffect(nameless, mB), nullptr) << "its name is not registered";
    delete nameless;
    EXPECT_EQ(RenderEffectManager::cloneEffect(nullptr, mB), nullptr);
}

// The registry outlives a test, so "Test Tint Legacy" stays bound to Nameless afterwards. gtest
// runs a suite's tests in definition order by default, which puts this one after
// NamesCreateAndCloneTheirClass, where the name must still give a TintLike.
TEST_F(EffectRegistryTest, RegisteringANameAgainKeepsTheLaterClass) {
    RenderEffectManager::registerEffect("Test Tint Legacy", &RenderEffectRegistrar<Nameless>::createObjFunc,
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
    // The first texture becomes layerTexture() and the second previousTexture(). The clone is
    // asked for the id of one and the flipped flag of the other, so both have to be copied.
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
    const std::vector<EffectTable::Row>& table = EffectTable::rows();
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i) {
        const EffectTable::Row& row = table[i];
        SCOPED_TRACE(row.matchName);
        names.insert(row.matchName);
        if (i > 0) {
            // Strictly below zero rules out wrong order and repeats at once, since equal names
            // compare as 0.
            EXPECT_LT(strcmp(table[i - 1].matchName, row.matchName), 0) << "after " << table[i - 1].matchName;
        }
        // at() throws for a name that is not registered, which gtest reports as a failure.
        // Comparing the function pointers also shows that no later registration has replaced a
        // row's functions.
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

// The effect reference's tables, made from the declarations: under each
// section heading one table, a row per declaration in declaration order.
std::string paramText(const EffectTable::Declaration& d, const EffectTable::Param& p) {
    std::string text;
    if (p.index > 0) {
        const std::string type = p.type;
        // Number of array slots the parameter takes. A colour takes four and a point two, unless
        // the data is "indexed", where each takes one. A colour at index 7 prints "7-10 ", a point
        // at 1 prints "1-2 ", a single value at 5 prints "5 ".
        const int width = std::string(d.data) == "indexed" ? 1 : type == "colour" ? 4 : type == "point" ? 2 : 1;
        text = std::to_string(p.index) + (width > 1 ? "-" + std::to_string(p.index + width - 1) : "") + " ";
    }
    text += p.name;
    std::string details = p.type;
    if (p.range) details += ", " + std::string(p.range);
    if (p.byDefault) details += ", default " + std::string(p.byDefault);
    if (p.note) details += "; " + std::string(p.note);
    return text + " (" + details + ")";
}

// Texts go into the row unescaped, so a '|' or a line break in a declaration would split it.
std::string referenceRow(const EffectTable::Declaration& d) {
    std::string names;
    for (const EffectTable::Name& name : d.names) names += (names.empty() ? "`" : ", `") + std::string(name.matchName) + "`";
    std::string params;
    for (const EffectTable::Param& p : d.params) params += (params.empty() ? "" : "; ") + paramText(d, p);
    if (d.note) params += (params.empty() ? "" : "; ") + std::string(d.note);
    return "| " + names + " | " + d.does + " | " + d.data + " | " + params + " | " + d.box + " |";
}

const char kReferenceHeader[] = "| name | does | data | parameters | box |\n|---|---|---|---|---|\n";

// Section heading -> its table, in the order the declarations first name them.
std::vector<std::pair<std::string, std::string>> referenceTables() {
    std::vector<std::pair<std::string, std::string>> tables;
    for (const EffectTable::Declaration& d : EffectTable::declarations()) {
        // Only the section of the previous declaration is compared. Declarations in the order A,
        // B, A would give two tables for A, which the test below rejects.
        if (tables.empty() || tables.back().first != d.section) tables.push_back({d.section, kReferenceHeader});
        tables.back().second += referenceRow(d) + "\n";
    }
    return tables;
}

// docs/effects.md holds, under each section heading, the table the
// declarations make. With QV_WRITE_EFFECT_REFERENCE=1 in the environment the
// test writes those tables into the file instead.
TEST(EffectRegistry, TheEffectReferenceShowsTheDeclarations) {
    const std::string path = std::string(QV_SOURCE_DIR) + "/docs/effects.md";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* write = getenv("QV_WRITE_EFFECT_REFERENCE");
    std::set<std::string> sections;
    for (const auto& table : referenceTables()) {
        SCOPED_TRACE(table.first);
        EXPECT_TRUE(sections.insert(table.first).second) << "a section's declarations stand together";
        // The newlines around the heading make it match a whole line, so "## Blur" finds neither
        // "### Blur" nor "## Blur more".
        const size_t heading = doc.find("\n## " + table.first + "\n");
        ASSERT_NE(heading, std::string::npos) << "no heading \"## " << table.first << "\" in " << path;
        const size_t start = doc.find("\n|", heading);
        ASSERT_NE(start, std::string::npos);
        // end moves from line start to line start while lines begin with '|'. If the last table
        // line ends the file without a newline, find gives npos, min brings it back to the size
        // and end becomes size + 1. substr then cuts the count, which is why replace uses
        // written.size().
        size_t end = start + 1;
        while (end < doc.size() && doc[end] == '|') end = std::min(doc.find('\n', end), doc.size()) + 1;
        const std::string written = doc.substr(start + 1, end - start - 1);
        if (write && std::string(write) == "1")
            doc.replace(start + 1, written.size(), table.second);
        else
            EXPECT_EQ(written, table.second) << "run this test with QV_WRITE_EFFECT_REFERENCE=1 to write the rows";
    }
    // Written once, after the sections have been replaced in memory. A missing heading or table
    // returns from the test earlier and leaves the file as it was.
    if (write && std::string(write) == "1") {
        std::ofstream out(path);
        out << doc;
        ASSERT_TRUE(out.good()) << path;
    }
}

// Each declaration is whole: a match name, a class, a section, what it does,
// its data and its box; parameter indices rise; a sample loads as JSON.
TEST(EffectRegistry, DeclarationsAreWhole) {
    std::set<std::string> names;
    for (const EffectTable::Declaration& d : EffectTable::declarations()) {
        ASSERT_FALSE(d.names.empty());
        SCOPED_TRACE(d.names[0].matchName);
        EXPECT_TRUE(d.create && d.clone);
        for (const char* text : {d.section, d.does, d.data, d.box}) EXPECT_TRUE(text && *text);
        // Highest index so far. Indices 1, 3, 4 pass and 1, 3, 3 fails; parameters without a
        // positive index are passed over.
        int last = 0;
        for (const EffectTable::Param& p : d.params) {
            EXPECT_TRUE(p.name && *p.name && p.type && *p.type);
            if (p.index > 0) {
                EXPECT_GT(p.index, last) << p.name;
                last = p.index;
            }
        }
        for (const EffectTable::Name& name : d.names) {
            EXPECT_TRUE(names.insert(name.matchName).second) << name.matchName << " is declared twice";
            if (!name.sample) continue;
            rapidjson::Document sample;
            sample.Parse(name.sample);
            EXPECT_FALSE(sample.HasParseError()) << name.matchName << ": " << name.sample;
        }
    }
    EXPECT_EQ(names.size(), EffectTable::rows().size());
}

}  // namespace
