// "VE_Look_Up_Image": recolours a layer through a colour look-up image taken
// from another layer of its composition. The image is a grid of square
// tiles, one per level of blue, each mapping red (across) and green (down) to
// a colour: type 1 is 512 x 512 with 8 x 8 tiles (64 levels), type 2 is
// 64 x 64 with 4 x 4 tiles (16 levels). "data" is an object: "layer" (an
// index counted from the end of the composition's list, or a layer id),
// "type", and "intensity" in percent (a number or a data file of numbers).
#pragma once

#include <string>
#include <vector>

#include "foundation/BakedTrack.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class LookUpImageEffect : public RenderEffect {
public:
    explicit LookUpImageEffect(RenderLayer* layer);
    // Copies the rows and the layer reference; the copy resolves the layer
    // in its own composition and builds its own program.
    LookUpImageEffect(const LookUpImageEffect& other) = default;
    ~LookUpImageEffect() override;

    std::string matchName() const override { return "VE_Look_Up_Image"; }
    // The look-up layer, resolved anew on every call; null when none.
    RenderLayer* getLayer();
    // A known type and a look-up layer whose picture can be used: without
    // them the layer skips the effect (an unusable table logged once).
    bool isValid() override;
    // False, with the table's file and why, when the look-up layer shows a
    // file that could not be loaded (missing, no picture, a name refused);
    // true otherwise, also without a look-up layer.
    bool tableUsable(std::string* file = nullptr, std::string* why = nullptr);
    bool hasAnimation() override;
    // It reads another layer's picture.
    bool changesOverTime() override { return true; }

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;

    // The look-up of `type` worked out on the CPU as the drawn pass does it:
    // `table` is the look-up picture, RGBA, top row first, of the type's size
    // (512 or 64 pixels a side); `rgba` holds `count` pixels, changed in place
    // (alpha kept); `intensity` in percent. False for an unknown type.
    static bool lookUpPixels(int type, const unsigned char* table, float intensity, unsigned char* rgba,
                             size_t count);
    // The side of a type's table in pixels; 0 for an unknown type.
    static int tableSize(int type) { return type == 1 ? 512 : type == 2 ? 64 : 0; }

private:
    GLShaderHandle mShader;
    GLQuad mQuad;
    BakedTrack<float> mIntensityRows{BakedTrack<float>::Rule::kFromZero};
    float mIntensity = 100.0f;
    int mLayerIndex = -1;
    std::string mLayerId;
    int mType = 1;
    bool mTableReported = false;
};

}  // namespace Core
}  // namespace Quorvane
