// Gradient fill: a solid colour or a linear, radial (with a focal point) or
// sweep gradient of up to 11 stops, blended over the layer's picture with one
// of six blend functions while the layer keeps its alpha. No match name
// creates it: code builds it on a layer and hands it its JSON.
//
// Parameters by index: 1 fill type (1 solid, 2 linear, 3 radial, 4 sweep);
// 2 solid colour; 3, 4 linear start and end; 5 radius, 6 centre, 7 focal
// angle (degrees), 8 focal distance (percent of the radius); 9 sweep centre;
// 10 blend (1 normal, 2 multiply, 3 add, 4 screen, 5 overlay, 6 replace);
// 11 stops - 1; per stop k (0 to 10): 13 + 5k colour, 14 + 5k opacity and
// 15 + 5k position (percent).
#pragma once

#include <map>
#include <vector>

#include "common/QVCommon.h"
#include "effects/GeneralEffectBase.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "gl/GLBuffer.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class VE_EXPORT VEFill : public GeneralEffectBase {
public:
    static constexpr int kMaxStops = 11;

    explicit VEFill(RenderLayer* layer);
    VEFill(const VEFill& other);
    VEFill& operator=(const VEFill&) = delete;
    ~VEFill() override;

    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // Binds nothing: the parameters are looked up for each frame.
    void loadParams();
    // Replaces the colour at exactly this position, or adds a record.
    void insertColorRecord(float position, const Color& colour);
    void buildShader();
    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;

    int fillType() const { return mFillType; }
    int blendMode() const { return mBlendMode; }
    const Vec2& startPoint() const { return mStartPoint; }
    const Vec2& endPoint() const { return mEndPoint; }
    float radius() const { return mRadius; }
    // Position to index into colors().
    const std::map<float, int>& colorRecords() const { return mColorRecords; }
    const std::vector<Color>& colors() const { return mColors; }

private:
    // What the parameters give for a frame, the defaults where they give nothing.
    struct Stop {
        Color colour;
        float opacity = 100.0f;
        bool hasPosition = false;
        float position = 0.0f;
    };
    struct Given {
        Color solid;
        Vec2 linearStart, linearEnd;
        Vec2 centre;
        bool hasRadius = false;
        float radius = 0.0f;
        float focalAngle = 0.0f, focalDistance = 0.0f;
        Vec2 sweepCentre;
        float stops = 0.0f;
        Stop stop[kMaxStops];
    };

    bool supported() const;
    // Not part of the library's interface.
    __attribute__((visibility("hidden"))) static const IndexedParams<VEFill>& indexedParams();

    GLShaderHandle mShader;
    GLBuffer mVertexBuffer;
    int mFillType = 0;
    int mBlendMode = 0;
    Vec2 mEndPoint;
    float mRadius = 0.0f;  // layer pixels; half the layer's diagonal when not given
    Vec2 mStartPoint;
    std::map<float, int> mColorRecords;
    std::vector<Color> mColors;
    std::vector<float> mPositions;
    bool mWarned = false;
    // A stop count, opacity or position outside its range was logged.
    bool mRangeWarned = false;
    Given mGiven;
};

}  // namespace Core
}  // namespace Quorvane
