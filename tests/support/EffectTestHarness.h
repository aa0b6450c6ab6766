// Fixture of the effect tests: a render manager at a chosen output scale, a
// composition with one layer of a chosen size, and helpers to draw that layer
// with its effects (or one effect alone) over a known picture and read the
// result back. Pictures are kept top row first, as a person sees them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "ManagerFixture.h"
#include "Picture.h"
#include "gl/GLTexture.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {
class Config;
class RenderComp;
class RenderEffect;
}  // namespace Core
}  // namespace Quorvane

namespace qvtest {

class EffectTestHarness : public GLTestFixture {
protected:
    void TearDown() override;

    // A render manager at `outputScale` percent, a composition of w x h and a
    // layer of w x h (of `layerType`) in it. The layer owns the effects added
    // to it.
    void makeLayer(int w, int h, int outputScale = 100, long layerType = Quorvane::Core::kAVLayer);
    // Another layer of w x h in the composition, which owns it.
    Quorvane::Core::RenderLayer* addLayer(int w, int h, long layerType = Quorvane::Core::kAVLayer);
    Quorvane::Core::RenderLayer* layer() const { return mLayer; }
    Quorvane::Core::RenderManager* manager() const { return mManager.get(); }

    // Creates the effect named by the object's "name" through the effect
    // registry, loads the object with `config` (may be null) and appends it to
    // the layer's chain. Null when the name is not registered.
    Quorvane::Core::RenderEffect* addEffect(const std::string& effectJson,
                                            Quorvane::Core::Config* config = nullptr);
    // A new T loaded from the effect object with `config` (may be null) and
    // appended to `layer`'s chain (the fixture's layer by default).
    template <class T>
    T* add(const std::string& effectJson, Quorvane::Core::Config* config = nullptr,
           Quorvane::Core::RenderLayer* layer = nullptr) {
        layer = layer ? layer : mLayer;
        T* effect = new T(layer);
        load(effect, effectJson, config, layer);
        return effect;
    }

    // A texture holding the picture. flagged: stored top row first, as decoded
    // frames are (the texture's flag set); otherwise bottom row first, as
    // rendered textures are.
    static Quorvane::Core::GLTexture upload(const Picture& picture, bool flagged = false,
                                            int filter = GL_NEAREST);
    // Reads a rendered (bottom row first) texture of w x h into a picture.
    static Picture readBack(unsigned texture, int w, int h);

    // Runs the layer's effect chain on the input at the frame and reads the
    // layer's output back at the size of the last effect's target.
    Picture drawLayer(Quorvane::Core::GLTexture input, long long frame);
    // Draws one effect of the layer by itself (the layer's extended size set
    // to its own size first) and reads its output back.
    Picture drawEffect(Quorvane::Core::RenderEffect* effect, Quorvane::Core::GLTexture input,
                       long long frame);
    static Picture output(Quorvane::Core::RenderEffect* effect);

    // The colour the effect of `effectJson` (created by name, as addEffect)
    // gives a flat 4 x 4 picture of `in` at `frame`, on a new 4 x 4 layer
    // (so each case of a table calls it afresh); the GL state it leaves is
    // checked too. The colour effects' tests use it.
    Rgba colourOf(const std::string& effectJson, Rgba in, Quorvane::Core::Config* config = nullptr,
                  long long frame = 0);
    // The colour the layer's chain gives a flat 4 x 4 picture of `in` at
    // `frame` (the layer made by makeLayer(4, 4)); the GL state is checked.
    Rgba flatColour(Rgba in, long long frame = 0);

    // What every effect leaves behind: blending off, vertex arrays 0 and 1
    // disabled, no GL error pending.
    static ::testing::AssertionResult glStateIsClean();

    std::unique_ptr<TestManager> mManager;
    Quorvane::Core::RenderComp* mComp = nullptr;
    Quorvane::Core::RenderLayer* mLayer = nullptr;

private:
    // Loads the effect from the JSON text and appends it to the layer's chain.
    static void load(Quorvane::Core::RenderEffect* effect, const std::string& effectJson,
                     Quorvane::Core::Config* config, Quorvane::Core::RenderLayer* layer);
};

}  // namespace qvtest
