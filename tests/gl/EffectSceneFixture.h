// Effects drawn on a layer of a composition: a w x h layer at a chosen output
// scale, input pictures given with y downward (flagged or not), and the
// effect's target read back with y downward.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <vector>

#include "CompositeSceneFixture.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderEffect.h"

namespace qvtest {

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kClear{0, 0, 0, 0};

// Red, green, blue, white quadrants (top-left, top-right, bottom-left, bottom-right) at (u, v) in [0, 1).
inline Rgba quadrant(double u, double v) {
    if (v < 0.5) return u < 0.5 ? kRed : kGreen;
    return u < 0.5 ? kBlue : kWhite;
}

inline ::testing::AssertionResult colourNear(const Rgba& got, const Rgba& want, int tolerance = 1) {
    if (GLTestFixture::near(got, want, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
                                         << ", " << int(got[3]) << ") want (" << int(want[0]) << ", "
                                         << int(want[1]) << ", " << int(want[2]) << ", " << int(want[3]) << ")";
}

class EffectSceneFixture : public CompositeSceneFixture {
protected:
    // A w x h layer in a 300 x 300 composition at the given output scale.
    void scene(int w, int h, int ratio = 100, long type = Quorvane::Core::kAVLayer) {
        if (ratio != 100) mManager.reset(new TestManager(ratio));
        makeScene(300, 300, type);
        mLayer->layerSizeExtendData().baseSize = Quorvane::Core::Vec2i(w, h);
    }
    // A new T on the layer (the scene's by default), loaded from the effect object `json`.
    template <class T>
    T* add(const std::string& json, Quorvane::Core::RenderLayer* layer = nullptr) {
        layer = layer ? layer : mLayer;
        T* e = new T(layer);
        rapidjson::Document d;
        d.Parse(json.c_str());
        EXPECT_FALSE(d.HasParseError()) << json;
        e->loadFromJson(d, nullptr);
        layer->addEffect(e);
        return e;
    }
    // A picture given with y downward; a flagged texture holds its top row at
    // t = 0, an unflagged one its bottom row.
    Quorvane::Core::GLTexture upload(int w, int h, const std::function<Rgba(int, int)>& color, bool flagged) {
        std::vector<uint8_t> rgba;
        for (int r = 0; r < h; ++r) {
            const int y = flagged ? r : h - 1 - r;
            for (int x = 0; x < w; ++x) {
                const Rgba c = color(x, y);
                rgba.insert(rgba.end(), c.begin(), c.end());
            }
        }
        return Quorvane::Core::GLTexture(createTexture(rgba, w, h), flagged);
    }
    Quorvane::Core::GLTexture quadrants(int w, int h, bool flagged = false) {
        return upload(w, h, [w, h](int x, int y) { return quadrant((x + 0.5) / w, (y + 0.5) / h); }, flagged);
    }

    // An effect's target, rows top first.
    struct Picture {
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        Rgba at(int x, int y) const {
            const size_t i = (static_cast<size_t>(h - 1 - y) * w + x) * 4;
            return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
        }
    };
    Picture output(Quorvane::Core::RenderEffect* e) {
        Picture p;
        Quorvane::Core::GLRenderDestination* d = e->getDestination();
        if (!d) return p;
        p.w = d->width();
        p.h = d->height();
        p.rgba = readTexture(e->getOutputTexture(), p.w, p.h);
        return p;
    }
};

}  // namespace qvtest
