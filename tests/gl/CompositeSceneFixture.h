// A render manager with one composition of a given size and a layer in it, for
// the tests of the composite and blend passes.
#pragma once

#include <memory>
#include <vector>

#include "GLTestFixture.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"
#include "Picture.h"
#include "renderer/RenderManager.h"

namespace qvtest {

class CompositeSceneFixture : public GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        mManager.reset(new TestManager());
    }
    // The scene goes while the context is still current.
    void TearDown() override {
        mManager.reset();
        GLTestFixture::TearDown();
    }

    // A composition of w x h in the manager and a layer of its size in it.
    void makeScene(int w, int h, long layerType = Quorvane::Core::kAVLayer) {
        using namespace Quorvane::Core;
        mComp = new RenderComp(mManager.get(), "comp");
        mComp->setFrameRate(25);
        mComp->setCompSize(w, h);
        mManager->addLayer(mComp, false, kLayerGroupContent);
        mLayer = new RenderLayer(mComp, layerType, false);
        mComp->addLayer(mLayer, false, kLayerGroupContent);
    }

    // Pushes a cleared w x h target; pop with popTarget().
    Quorvane::Core::GLRenderDestination* pushTarget(int w, int h, float r = 0, float g = 0,
                                                    float b = 0, float a = 0) {
        Quorvane::Core::GLRenderDestination* d = mManager->frameBufferManager()->pushDestination(w, h);
        gl()->glClearColor(r, g, b, a);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        return d;
    }
    void popTarget() { mManager->frameBufferManager()->popDestination(true); }

    static std::vector<uint8_t> solid(int w, int h, Rgba c) { return Picture::solid(w, h, c).rgba; }
    // Pixel (x, y) of w-wide bottom-up RGBA rows.
    static Rgba at(const std::vector<uint8_t>& rgba, int w, int x, int y) {
        size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    std::unique_ptr<Quorvane::Core::RenderManager> mManager;
    Quorvane::Core::RenderComp* mComp = nullptr;
    Quorvane::Core::RenderLayer* mLayer = nullptr;
};

}  // namespace qvtest
