// Super glitch: the layer redrawn as a digital glitch that changes with time,
// in a slice variant (type 1) or a scanline variant (any other type). Time is
// the composition time in seconds times a speed.
//
// "data" is [type (integer), speed] or the name of a data file in "datas/"
// whose root object holds "type" {"value": [{"index": frame, "value": type},
// ...]} keys and a "speed" {"index", "value"} table.
#pragma once

#include <map>

#include "effects/EffectParams.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class SuperGlitch : public RenderEffect {
public:
    explicit SuperGlitch(RenderLayer* layer);
    SuperGlitch(const SuperGlitch& other) = default;
    SuperGlitch& operator=(const SuperGlitch&) = delete;
    ~SuperGlitch() override;

    void drawSelf(GLTexture texture, long long t) override;
    void prepareForFrame(long long t) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mHasAnimation; }
    // The glitch moves with time whatever its values.
    bool changesOverTime() override { return true; }
    std::string matchName() const override { return "VE_Super_Glitch"; }

    int type() const { return mType; }
    float speed() const { return mSpeed; }
    std::map<int32_t, int32_t> typeKeys() const;
    // How many programs this effect has built.
    int programBuilds() const { return mProgramBuilds; }

private:
    static const EffectParams<SuperGlitch>& params();

    bool mHasAnimation = false;
    bool mShaderDirty = true;
    BakedTrack<int32_t> mTypeKeys;
    BakedTrack<float> mSpeedTable;
    int mType = 1;
    float mSpeed = 1.0f;
    GLQuad mQuad;
    GLShaderHandle mShader;
    int mProgramBuilds = 0;
};

}  // namespace Core
}  // namespace Quorvane
