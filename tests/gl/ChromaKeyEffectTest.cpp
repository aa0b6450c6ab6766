// The chroma key on real frames: defaults of a template effect, parameters
// used unchanged (and a zero width kept finite), the setters' clamps, flagged
// input, and a camera-template effect that was never loaded being cloned.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "effects/ChromaKeyEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kGreen;
using qvtest::kGrey;

// Keys a picture that is half green and half grey, then checks one texel well inside each half, so
// alpha 0 tells which half was removed. Parameters reach the effect by two roads with different
// rules: template JSON is used as given, while the setters clamp. The key helper builds a fresh
// layer on each call, so settings do not carry over between pictures drawn in one test.
class ChromaKeyEffectTest : public qvtest::EffectTestHarness {
protected:
    // Left half green, right half grey.
    static Picture split() {
        Picture p = Picture::solid(16, 8, kGrey);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) p.set(x, y, kGreen);
        return p;
    }
    // The value is pasted in as raw JSON, so callers must pass text that is valid there, such as
    // "0" or "2000".
    static std::string param(int index, const std::string& value) {
        return R"({"name":"p","param_index":)" + std::to_string(index) + R"(,"type":5,"frames":1,"value":)" +
               value + "}";
    }
    Picture key(const std::string& params, bool flagged = false) {
        makeLayer(16, 8);
        // Empty params give an empty data array, which leaves the defaults in force.
        addEffect(R"({"name":"VE_Chroma_Key","data":[)" + params + "]}");
        const Picture out = drawLayer(upload(split(), flagged), 0);
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
};

TEST_F(ChromaKeyEffectTest, DefaultsKeyGreenAndKeepGrey) {
    const Picture out = key("");
    EXPECT_TRUE(near(out.at(2, 4), Rgba{182, 182, 182, 0}, 1)) << "keyed and turned grey";
    EXPECT_EQ(out.at(13, 4), kGrey);
    makeLayer(4, 4);
    auto* chroma = dynamic_cast<ChromaKeyEffect*>(addEffect(R"({"name":"VE_Chroma_Key"})"));
    // The cast gives null for an effect of another type; stopping here keeps the calls below from
    // using a null pointer.
    ASSERT_NE(chroma, nullptr);
    EXPECT_NEAR(chroma->keyChroma().x, 0.163389f, 1e-5);
    EXPECT_NEAR(chroma->keyChroma().y, 0.103019f, 1e-5);
    // The same chroma as before the call shows that the default key matches opaque green, here
    // given at half alpha.
    chroma->setKeyColor(Color(0, 1, 0, 0.5f));
    EXPECT_NEAR(chroma->keyChroma().x, 0.163389f, 1e-5) << "alpha plays no part";
}

TEST_F(ChromaKeyEffectTest, TemplateParametersAreUsedUnchanged) {
    // Loaded values are in thousandths, so 2000 means 2.0. The setter would have cut it to 1000,
    // which is why this case has to come through the template.
    const Picture all = key(param(2, "2000"));
    EXPECT_EQ(all.at(13, 4)[3], 0) << "similarity 2.0 keys every texel";
    // A setter would raise 0 to 1, so a true zero is reached here by loading it.
    const Picture hard = key(param(3, "0") + "," + param(4, "0"));
    EXPECT_EQ(hard.at(2, 4)[3], 0);
    EXPECT_EQ(hard.at(13, 4), kGrey) << "a zero smoothness stays finite: a hard key";
    const Picture red = key(R"({"name":"k","param_index":1,"type":6,"frames":1,"value":[1,0,0,1]})");
    EXPECT_EQ(red.at(2, 4), kGreen) << "a red key leaves green";
}

TEST_F(ChromaKeyEffectTest, SettersClamp) {
    makeLayer(4, 4);
    auto* chroma = dynamic_cast<ChromaKeyEffect*>(addEffect(R"({"name":"VE_Chroma_Key"})"));
    const struct {
        float in, stored;
    } cases[] = {{0, 1}, {-5, 1}, {5000, 1000}, {70, 70}};
    for (const auto& c : cases) {
        chroma->setSimilarity(c.in);
        chroma->setSmoothness(c.in);
        chroma->setSpillReduce(c.in);
        EXPECT_EQ(chroma->similarity(), c.stored) << c.in;
        EXPECT_EQ(chroma->smoothness(), c.stored) << c.in;
        EXPECT_EQ(chroma->spill(), c.stored) << c.in;
    }
}

TEST_F(ChromaKeyEffectTest, FlaggedInputKeysTheSamePicture) {
    // Compares whole pictures byte for byte, with no tolerance for rounding.
    EXPECT_EQ(key("", true).rgba, key("", false).rgba);
}

TEST_F(ChromaKeyEffectTest, AnUnloadedEffectTakesSettersAndClones) {
    makeLayer(16, 8);
    // The effect is made by name and never given JSON, so its match name must already be set and
    // the setters must work on their own.
    RenderEffect* made = RenderEffectManager::createEffect("VE_Chroma_Key", layer());
    auto* chroma = dynamic_cast<ChromaKeyEffect*>(made);
    ASSERT_NE(chroma, nullptr);
    layer()->insertEffectAt(made, 0);
    EXPECT_EQ(made->matchName(), "VE_Chroma_Key");
    // With grey as the key the halves swap roles: the right one loses its alpha and the green one
    // comes through unchanged.
    chroma->setKeyColor(Color(0.5f, 0.5f, 0.5f, 1));
    chroma->setSimilarity(70);
    chroma->setSmoothness(50);
    chroma->setSpillReduce(50);
    const Picture out = drawLayer(upload(split()), 0);
    EXPECT_EQ(out.at(13, 4)[3], 0) << "grey is the key now";
    EXPECT_EQ(out.at(2, 4), kGreen);
    // Copying the layer must give it an effect of the same type with the values set above, not a
    // freshly made one with defaults.
    RenderLayer copy(*layer());
    ASSERT_EQ(copy.numEffects(), 1u) << "the copy cloned the effect";
    auto* cloned = dynamic_cast<ChromaKeyEffect*>(copy.getEffectByIndex(0));
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->similarity(), 70);
    EXPECT_NEAR(cloned->keyChroma().x, chroma->keyChroma().x, 1e-6);
}

}  // namespace
