#include "EffectTestHarness.h"

#include <rapidjson/document.h>

#include "gl/GLRenderDestination.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;

namespace qvtest {

Rgba quadrant(double u, double v) {
    if (v < 0.5) return u < 0.5 ? kRed : kGreen;
    return u < 0.5 ? kBlue : kWhite;
}

::testing::AssertionResult colourNear(const Rgba& got, const Rgba& want, int tolerance) {
    if (GLTestFixture::near(got, want, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
                                         << ", " << int(got[3]) << ") want (" << int(want[0]) << ", "
                                         << int(want[1]) << ", " << int(want[2]) << ", " << int(want[3]) << ")";
}

Picture Picture::solid(int w, int h, Rgba colour) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), colour.begin(), colour.end());
    return p;
}

Picture Picture::of(int w, int h, const std::function<Rgba(int, int)>& colour) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgba.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = colour(x, y);
            p.rgba.insert(p.rgba.end(), c.begin(), c.end());
        }
    return p;
}

Picture Picture::quadrants(int w, int h) {
    return of(w, h, [w, h](int x, int y) { return quadrant((x + 0.5) / w, (y + 0.5) / h); });
}

Rgba Picture::at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void Picture::set(int x, int y, Rgba colour) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    for (int c = 0; c < 4; ++c) rgba[i + c] = colour[c];
}

void Picture::setRow(int y, Rgba colour) {
    for (int x = 0; x < width; ++x) set(x, y, colour);
}

namespace {

// The rows in the opposite order.
std::vector<uint8_t> flipRows(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(rgba.size());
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
    if (json.HasParseError() || !json.IsObject() || !json.HasMember("name") || !json["name"].IsString()) {
        ADD_FAILURE() << "not an effect object: " << effectJson;
        return nullptr;
    }
    RenderEffect* effect = RenderEffectManager::createEffect(json["name"].GetString(), mLayer);
    if (effect) load(effect, effectJson, config, mLayer);
    return effect;
}

void EffectTestHarness::load(RenderEffect* effect, const std::string& effectJson, Config* config,
                             RenderLayer* layer) {
    rapidjson::Document json;
    json.Parse(effectJson.c_str());
    EXPECT_FALSE(json.HasParseError()) << effectJson;
    effect->loadFromJson(json, config);
    layer->addEffect(effect);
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
    if (!target) return Picture();
    return readBack(effect->getOutputTexture(), target->width(), target->height());
}

Picture EffectTestHarness::drawLayer(GLTexture input, long long frame) {
    mLayer->draw(input, frame);
    RenderEffect* last = nullptr;
    for (unsigned long i = 0; i < mLayer->numEffects(); ++i)
        if (mLayer->getEffectByIndex(i)->isValid()) last = mLayer->getEffectByIndex(i);
    if (!last) return Picture();
    return output(last);
}

Picture EffectTestHarness::drawEffect(RenderEffect* effect, GLTexture input, long long frame) {
    LayerSizeExtendData& d = mLayer->layerSizeExtendData();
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
    const GLenum error = gl()->glGetError();
    if (error != GL_NO_ERROR) return ::testing::AssertionFailure() << "GL error 0x" << std::hex << error;
    return ::testing::AssertionSuccess();
}

}  // namespace qvtest
