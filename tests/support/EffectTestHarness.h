// Fixture of the effect tests: a render manager at a chosen output scale, a
// composition with one layer of a chosen size, and helpers to draw that layer
// with its effects (or one effect alone) over a known picture and read the
// result back. Pictures are kept top row first, as a person sees them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "ManagerFixture.h"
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

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255},
    kCyan{0, 255, 255, 255}, kMagenta{255, 0, 255, 255}, kWhite{255, 255, 255, 255}, kGrey{128, 128, 128, 255},
    kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0};

// Red, green, blue, white quadrants (top-left, top-right, bottom-left,
// bottom-right) at (u, v) in [0, 1), v downward.
Rgba quadrant(double u, double v);

// Every channel of `got` within `tolerance` of `want`; the message shows both.
::testing::AssertionResult colourNear(const Rgba& got, const Rgba& want, int tolerance = 1);

// RGBA pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    static Picture solid(int w, int h, Rgba colour);
    // colour(x, y) at every pixel, y = 0 the top row.
    static Picture of(int w, int h, const std::function<Rgba(int, int)>& colour);
    // quadrant() sampled at the pixel centres.
    static Picture quadrants(int w, int h);
    Rgba at(int x, int y) const;
    void set(int x, int y, Rgba colour);
    // Sets every pixel of row y.
    void setRow(int y, Rgba colour);
};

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

    // What every effect leaves behind: blending off, vertex arrays 0 and 1
    // disabled, no GL error pending.
    static ::testing::AssertionResult glStateIsClean();

    // Loads the effect from the JSON text and appends it to the layer's chain.
    static void load(Quorvane::Core::RenderEffect* effect, const std::string& effectJson,
                     Quorvane::Core::Config* config, Quorvane::Core::RenderLayer* layer);

    std::unique_ptr<TestManager> mManager;
    Quorvane::Core::RenderComp* mComp = nullptr;
    Quorvane::Core::RenderLayer* mLayer = nullptr;
};

}  // namespace qvtest
