// Base of the effects that recolour a layer pixel by pixel: one quad over the
// effect's own target, drawn with the effect's fragment shader sampling the
// incoming texture ("texture" on unit 0). A flagged input is read mirrored, so
// the output always has the orientation of an unflagged texture. Blending is
// left disabled: the quad replaces the target's contents.
// The shader gets straight colour: "texture" holds the picture as the engine
// keeps pictures, colour not multiplied by alpha, and gl_FragColor is written
// the same way (keep c.a unless the effect is about alpha).
// The effect's values are one row of floats, taken per frame from the rows of
// "data" (array rows of the row's length, or single numbers). checkRow sees
// every row read, a single number as a row of one, and names in a WARNING
// what the effect cannot use as written.
#pragma once

#include <string>
#include <vector>

#include "Common/QVCommon.h"
#include "foundation/BakedTrack.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class VE_EXPORT ColorEffectBase : public RenderEffect {
public:
    enum class RowKind { kArray, kScalar };

    ~ColorEffectBase() override;

    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // Picks the frame's row, then sizes the target.
    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    bool hasAnimation() override { return mRows.values.size() > 1; }

protected:
    // fragmentShader: the text after the shared declarations (float precision,
    // the varying "textureCoords" and the sampler "texture").
    // defaults: the values without rows; their count is the row length. The
    // last `optional` of them are read only from array rows that hold them all.
    // colours: where colours of four numbers from 0 to 1 start in an array row.
    // origin: the file of fragmentShader (by default the file of the call).
    ColorEffectBase(RenderLayer* layer, const char* fragmentShader, RowKind kind,
                    std::vector<float> defaults, size_t optional = 0, std::vector<size_t> colours = {},
                    const char* origin = __builtin_FILE());
    // Copies the pass, the rows and the values; the copy builds its own
    // program and quad buffer.
    ColorEffectBase(const ColorEffectBase& other) = default;

    // Names the numbers of a row the effect cannot use as written (a
    // single number comes as a row of one), e.g. through Json::unusable.
    virtual void checkRow(const std::vector<double>& row) const {}
    // Sets the effect's own uniforms from values(); the program is current.
    virtual void setEffectUniforms(GLShader& shader, GLTexture input) = 0;

    const std::vector<float>& values() const { return mValues; }
    bool hasRows() const { return !mRows.empty(); }
    void setValue(size_t index, float value) { mValues[index] = value; }

private:
    std::string mFragmentShader;
    RowKind mKind;
    size_t mOptional;
    std::vector<size_t> mColours;
    BakedTrack<std::vector<float>> mRows{BakedTrack<std::vector<float>>::Rule::kFromZero};
    std::vector<float> mValues;
    GLShaderHandle mShader;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
