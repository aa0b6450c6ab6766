// The mask pass of one AV layer: per-frame shapes filled with an image-pattern
// brush over the layer's texture. In its own target it leaves the layer image
// cut out by the frame's shape (anti-aliased, optionally inverted), and in its
// stencil buffer the shape's even-odd coverage (0xFF inside, 0 outside;
// swapped when inverted).
#pragma once

#include <algorithm>
#include <vector>

#include "foundation/BakedTrack.h"
#include "foundation/Vec2i.h"
#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class Brush;
class DrawableShape;
class Shape;
class StencilBuffer;

// What a mask's frames must be, as a warning about unusable ones says.
constexpr const char* kMaskShapesExpected =
    "a list of frames, each a list of paths like {\"lines\": [[[x, y], [x, y]], ...]}";

// Beyond this a float no longer holds whole pixels: a mask with a point
// farther from 0, or not finite, is left out.
constexpr float kMaskLargestCoordinate = 1e7f;

class MaskRender : public RenderPass {
public:
    MaskRender(PassHost* layer, bool flip);
    MaskRender(MaskRender& other);
    MaskRender& operator=(const MaskRender&) = delete;
    ~MaskRender() override;

    void drawSelf(GLTexture texture, long long time) override;
    void setParent(PassHost* parent) override;
    void contentLoaded() override;
    // Gives up the stencil buffer (deleted); the next frame takes a new one.
    void unprepare() override;
    void prepareForFrame(long long time) override;
    // An array of per-frame outline arrays, or the name of a data file with
    // "index" (the first frame) and "data" (the per-frame outline arrays).
    // Shapes are appended to those already held.
    void loadFromJson(const rapidjson::Value& mask, Config* config) override;
    // The data-file form of loadFromJson with the file's full path; false, with
    // the reason in `why`, when the file gives no frames.
    bool loadFromFile(const std::string& path, std::string& why);

    // Replaces the shapes by duplicates of the given ones, first frame 0; a
    // point beyond kMaskLargestCoordinate leaves the mask out (isLeftOut).
    void setShapeData(const std::vector<Shape*>& shapes);
    const std::vector<Shape*>& shapeData() const { return mShapes.values; }
    int firstFrame() const { return mShapes.firstFrame; }
    // Enabled, and no point of its shapes beyond kMaskLargestCoordinate.
    bool isEnable() const { return mEnable && !mLeftOut; }
    bool isLeftOut() const { return mLeftOut; }
    void setEnable(bool enable) { mEnable = enable; }
    StencilBuffer* getStencilBuffer() const { return mStencilBuffer; }
    DrawableShape* getDrawableShape() const { return mDrawableShape; }
    // Outlines the fills since the last call left as given (their crossings
    // could not be resolved): drawn whole, their soft edges perhaps inside.
    size_t takeUnresolvedOutlines();
    bool isShapeInverse() const;
    void setShapeInverse(bool inverse);
    // The target's and stencil's size when it differs from the layer's
    // (zero: the layer's): the shapes and the picture keep their units,
    // spread over the target, and the soft edge stays one target pixel wide.
    void setTargetSize(int width, int height) { mTargetSize = Vec2i(std::max(width, 0), std::max(height, 0)); }
    // Hard edges: the shape is filled without its anti-aliased fringe, so
    // the stencil holds exactly the pixels whose centres it encloses (an
    // adjustment layer's mask, which limits the adjustment by the stencil).
    void setHardEdges(bool hard);

private:
    void createBrushAndDrawable();
    // The frames under `key` ("mask", or "data" of a data file); frames none
    // of which holds a path are named as unusable.
    void appendFrames(const rapidjson::Value& frames, const char* key);
    void appendFrame(const rapidjson::Value& frame);

    Brush* mBrush = nullptr;
    StencilBuffer* mStencilBuffer = nullptr;
    DrawableShape* mDrawableShape = nullptr;
    BakedTrack<Shape*> mShapes;  // owned
    bool mFlip = false;
    bool mEnable = true;
    bool mLeftOut = false;
    bool mHardEdges = false;
    Vec2i mTargetSize;
};

}  // namespace Core
}  // namespace Quorvane
