// The GLSL program that paints one brush, generated from a set of feature bits.
#pragma once

#include <string>

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

class Brush;

class BrushShader : public GLShader {
public:
    enum Feature {
        kAntiAlias = 0x1,  // stroke mask from the across-the-edge coordinate
        kLinear = 0x2,
        kRadial = 0x4,
        kSweep = 0x8,
        kStencilOnly = 0x10,  // opaque white, no brush uniforms
        kComplexLinear = 0x20,
        kComplexRadial = 0x40,
        kComplexSweep = 0x80,
        kSolid = 0x100,
        kColorArray = 0x200,
        kPaintMatrix = 0x400,
        kStopArray = 0x800,
        kImage = 0x1000,
        kKeepY = 0x2000,  // shape y is not mirrored in the vertex shader
    };
    // The features whose program declares "paintMat".
    static constexpr int kAnyPaintMatrix = kPaintMatrix | kStopArray | kImage;

    explicit BrushShader(int features);
    ~BrushShader() override;

    static BrushShader* create(int features);
    // The style's features, plus anti-alias and the brush's keep-y variant.
    static int getBrushShaderFeatures(Brush* brush, bool antiAlias);
    // The feature bits of a brush style (0 for an unknown style).
    static int styleFeatures(int style);

    static std::string vertexSource(int features);
    static std::string fragmentSource(int features);

    int features() const { return mFeatures; }
    const std::string& getVertexSource() const { return mVertexSource; }
    const std::string& getFragmentSource() const { return mFragmentSource; }

private:
    int mFeatures;
    std::string mVertexSource;
    std::string mFragmentSource;
};

}  // namespace Core
}  // namespace Quorvane
