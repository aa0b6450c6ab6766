/*
 * Builds a small scene of manager, composition and layer, loads effects into the layer from JSON,
 * draws them over uploaded pictures and reads the results back. makeLayer has to come first, since
 * the other scene helpers work on the mComp and mLayer it sets. Pictures are flipped on the way
 * into unflagged textures and again on the way out, so tests compare them top row first.
 */
#include "EffectTestHarness.h"

#include <rapidjson/document.h>

#include "gl/GLRenderDestination.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;

namespace qvtest {

namespace {

// The rows in the opposite order.
std::vector<uint8_t> flipRows(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(rgba.size());
    // Four bytes per pixel: at w = 4 a row is 16 bytes, and at h = 4 row 0 (bytes 0 to 15) goes to
    // bytes 48 to 63.
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        std::copy(rgba.begin() + y * row, rgba.begin() + (y + 1) * row, out.begin() + (h - 1 - y) * row);
    return out;
}

}  // namespace

void EffectTestHarness::TearDown() {
    // The scene goes while the context is still current.
    mManager.reset();
    GLTestFixture::TearDown();
}

void EffectTestHarness::makeLayer(int w, int h, int outputScale, long layerType) {
    // A second call replaces the whole scene, so layer and effect pointers kept from an earlier
    // call must not be used afterwards.
    mManager.reset(new TestManager(outputScale));
    mComp = new RenderComp(mManager.get(), "comp");
    mComp->setFrameRate(25);
    mComp->setCompSize(w, h);
    mManager->addLayer(mComp, false, kLayerGroupContent);
    mLayer = addLayer(w, h, layerType);
}

RenderLayer* EffectTestHarness::addLayer(int w, int h, long layerType) {
    RenderLayer* layer = new RenderLayer(mComp, layerType, false);
    mComp->addLayer(layer, false, kLayerGroupContent);
    // The three sizes start equal; drawEffect later restores the other two from baseSize.
    layer->layerSizeExtendData().baseSize = Vec2i(w, h);
    layer->layerSizeExtendData().size = Vec2i(w, h);
    layer->layerSizeExtendData().lastSize = Vec2i(w, h);
    layer->setWidth(w);
    layer->setHeight(h);
    return layer;
}

RenderEffect* EffectTestHarness::addEffect(const std::string& effectJson, Config* config) {
    rapidjson::Document json;
    json.Parse(effectJson.c_str());
    // rapidjson asserts on a missing member or a wrong type, so both are ruled out before the name
    // is read.
    if (json.HasParseError() || !json.IsObject() || !json.HasMember("name") || !json["name"].IsString()) {
        ADD_FAILURE() << "not an effect object: " << effectJson;
        return nullptr;
    }
    RenderEffect* effect = RenderEffectManager::createEffect(json["name"].GetString(), mLayer);
    // An unregistered name gives null without failing the test here, so that a test can expect it;
    // colourOf does report it.
    if (effect) load(effect, effectJson, config, mLayer);
    return effect;
}

void EffectTestHarness::load(RenderEffect* effect, const std::string& effectJson, Config* config,
                             RenderLayer* layer) {
    rapidjson::Document json;
    json.Parse(effectJson.c_str());
    EXPECT_FALSE(json.HasParseError()) << effectJson;
    // The effect takes its settings before it joins the chain, and the parsed document lives only
    // until this function returns.
    effect->loadFromJson(json, config);
    layer->addEffect(effect);
}

Rgba EffectTestHarness::colourOf(const std::string& effectJson, Rgba in, Config* config, long long frame) {
    makeLayer(4, 4);
    if (!addEffect(effectJson, config)) {
        ADD_FAILURE() << "not registered: " << effectJson;
        return Rgba{};
    }
    return flatColour(in, frame);
}

Rgba EffectTestHarness::flatColour(Rgba in, long long frame) {
    const Picture out = drawLayer(upload(Picture::solid(4, 4, in)), frame);
    EXPECT_TRUE(glStateIsClean());
    // The input is flat, so one pixel stands for the picture. An output that is not 4 wide, such
    // as the empty picture of a chain with no valid effect, gives a default Rgba.
    return out.width == 4 ? out.at(1, 2) : Rgba{};
}

GLTexture EffectTestHarness::upload(const Picture& picture, bool flagged, int filter) {
    const std::vector<uint8_t> rows =
        flagged ? picture.rgba : flipRows(picture.rgba, picture.width, picture.height);
    return GLTexture(createTexture(rows, picture.width, picture.height, filter), flagged);
}

Picture EffectTestHarness::readBack(unsigned texture, int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgba = flipRows(readTexture(texture, w, h), w, h);
    return p;
}

Picture EffectTestHarness::output(RenderEffect* effect) {
    GLRenderDestination* target = effect->getDestination();
    // The size comes from the effect's target rather than the layer, because an effect may draw
    // into a target of another size.
    if (!target) return Picture();
    return readBack(effect->getOutputTexture(), target->width(), target->height());
}

Picture EffectTestHarness::drawLayer(GLTexture input, long long frame) {
    mLayer->draw(input, frame);
    // The chain's result is in the last effect that is valid after the draw; invalid ones behind
    // it are passed over.
    RenderEffect* last = nullptr;
    for (unsigned long i = 0; i < mLayer->numEffects(); ++i)
        if (mLayer->getEffectByIndex(i)->isValid()) last = mLayer->getEffectByIndex(i);
    if (!last) return Picture();
    return output(last);
}

Picture EffectTestHarness::drawEffect(RenderEffect* effect, GLTexture input, long long frame) {
    LayerSizeExtendData& d = mLayer->layerSizeExtendData();
    // The layer's own draw is bypassed here, so sizes and offsets left by an earlier draw are
    // reset by hand.
    d.size = d.lastSize = d.baseSize;
    d.offset = d.lastOffset = Vec2(0.0f, 0.0f);
    effect->draw(input, frame);
    return output(effect);
}

::testing::AssertionResult EffectTestHarness::glStateIsClean() {
    if (gl()->glIsEnabled(GL_BLEND)) return ::testing::AssertionFailure() << "GL_BLEND is on";
    for (GLuint index : {0u, 1u}) {
        GLint enabled = 0;
        gl()->glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (enabled) return ::testing::AssertionFailure() << "vertex array " << index << " enabled";
    }
    // Read last, so it also catches an error raised by the queries above. glGetError clears what
    // it returns; an earlier failure return leaves it pending.
    const GLenum error = gl()->glGetError();
    if (error != GL_NO_ERROR) return ::testing::AssertionFailure() << "GL error 0x" << std::hex << error;
    return ::testing::AssertionSuccess();
}

}  // namespace qvtest
