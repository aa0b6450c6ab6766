// How the covered pixels of a shape are coloured: a solid colour, a two-colour
// gradient, a gradient of up to 21 stops or an image pattern from a texture.
#pragma once

#include <map>
#include <vector>

#include "foundation/Color.h"
#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "gl/GLTexture.h"

namespace Quorvane {
namespace Core {

class Brush {
public:
    enum Style {
        kSolidColor = 0,
        kLinearGradient = 1,
        kRadialGradient = 2,
        kSweepGradient = 3,
        kComplexLinearGradient = 4,
        kComplexRadialGradient = 5,
        kComplexSweepGradient = 6,
        kImagePattern = 7,
    };
    static constexpr int kMaxStops = 21;

    Brush();
    virtual ~Brush();

    // Factories: new brushes owned by the caller. Two-colour gradients with
    // equal colours are solid brushes.
    static Brush* solidColor(Color c);
    static Brush* linearGradient(float sx, float sy, float ex, float ey, Color inner, Color outer);
    static Brush* radialGradient(float cx, float cy, float r, Color inner, Color outer);
    static Brush* sweepGradient(float cx, float cy, Color c0, Color c1);
    static Brush* complexLinearGradient(float sx, float sy, float ex, float ey);
    static Brush* complexRadialGradient(float cx, float cy, float fx, float fy, float r);
    static Brush* complexSweepGradient(float cx, float cy);
    static Brush* imagePattern(GLTexture tex, Vec2 const& size, Rect const& rect, float angle,
                               float alpha);

    // Image patterns only. An empty rect tiles (0, 0, size); the tile is
    // rotated by angle degrees about its position.
    void setImagePattern(GLTexture tex, Vec2 const& size, Rect const& rect, float angle,
                         float alpha);
    void setImagePattern(GLTexture tex);
    GLTexture getImagePattern() const;

    // Styles 4 to 6.
    void complexGradientTransform(Mat4 const& m);

    void setAlpha(float alpha);
    float getAlpha() const { return mAlpha; }
    int getStyle() const { return mStyle; }
    Mat4 getXform() const { return mXform; }
    bool shouldFlip() const { return mShouldFlip; }
    void setShouldFlip(bool flip) { mShouldFlip = flip; }

    // Getters answer false and leave the argument alone when the style does not match.
    bool getSolidColor(Color& c) const;
    void setSolidColor(Color const& c);
    bool getSimpleGradientStartColor(Color& c) const;
    bool getSimpleGradientEndColor(Color& c) const;
    void setSimpleGradientStartColor(Color const& c);
    void setSimpleGradientEndColor(Color const& c);

    // Styles 4 to 6, at most 21 stops; pos is clamped to [0, 1]. A position
    // below an existing stop recolours that stop.
    void complexGradientAddColorStop(Color c, float pos);
    bool getStopForComplexGradientAtIndex(unsigned short i, float& pos) const;
    bool getColorForComplexGradientAtIndex(unsigned short i, Color& c) const;
    void setColorForComplexGradientAtIndex(unsigned short i, Color const& c);
    void setStopForComplexGradientAtIndex(unsigned short i, float pos);
    void setColorAtIndex(unsigned short i, Color const& c);

    // What the painter sends to the brush shader.
    int getStopCount() const { return static_cast<int>(mStopIndex.size()); }
    const std::vector<Color>& colors() const { return mColors; }
    const std::vector<float>& stops() const { return mStops; }
    Vec2 getExtent() const { return mExtent; }
    Vec2 getComplexPoint() const { return mComplexPoint; }
    float getRadius() const { return mRadius; }
    GLTexture getTexture() const { return mTexture; }

protected:
    void insertColorRecord(float pos, Color const& c);
    void setColorStopAtIndex(unsigned short i, float pos);
    bool isComplexGradient() const;
    bool isSimpleGradient() const;

    Mat4 mXform;
    Vec2 mExtent;
    float mRadius = 0.0f;
    GLTexture mTexture;
    bool mShouldFlip = true;
    Vec2 mComplexPoint;
    std::map<float, int> mStopIndex;
    std::vector<Color> mColors;
    std::vector<float> mStops;
    float mAlpha = 1.0f;
    int mStyle = kSolidColor;
};

}  // namespace Core
}  // namespace Quorvane
