// "VE_Lego": the layer reduced to square bricks of one colour each, with a
// lit stud, its shadow and darker right and bottom rims. Parameter 1: the
// brick size in layer pixels.
#pragma once

#include "effects/IndexedQuadEffect.h"

namespace Quorvane {
namespace Core {

class Lego : public IndexedQuadEffect {
public:
    explicit Lego(RenderLayer* layer);
    Lego(const Lego& other) = default;
    Lego& operator=(const Lego&) = delete;

    int brickSize() const { return mBrickSize; }
    // Bricks across and down for the scaled extended size `viewPort`.
    Vec2i gridResolution(const Vec2i& viewPort) const;
    // The grid of the last draw.
    const Vec2i& gridRes() const { return mGridRes; }

protected:
    void setUniforms(GLShader& shader, const Vec2i& viewPort) override;

private:
    int mBrickSize = 10;
    Vec2i mGridRes;

    static const IndexedParams<Lego>& indexedParams();
};

}  // namespace Core
}  // namespace Quorvane
