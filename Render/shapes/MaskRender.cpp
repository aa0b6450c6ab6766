/*
 * Fills the shape of the current mask frame with the layer's texture, so that the shape decides
 * what of it is drawn. Frames come from setShapeData() or the JSON loaders into mShapes, which
 * owns them. prepareForFrame() picks one, hands it to the drawable and sees to a stencil buffer
 * that suits the target; drawSelf() relies on both and so has to come after it.
 */
#include "shapes/MaskRender.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "foundation/JsonFields.h"
#include "gl/Driver.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/StencilBuffer.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "project/TemplateText.h"
#include "shapes/Brush.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"
#include "shapes/ShapeFillCache.h"

namespace Quorvane {
namespace Core {

MaskRender::MaskRender(PassHost* layer, bool flip)
    : RenderPass(layer, true, 0, 0), mFlip(flip) {
    createBrushAndDrawable();
}

// Shapes are duplicated because each mask deletes its own. The inverse flag is kept in the
// drawable, so it can only be carried over once createBrushAndDrawable() has made one.
MaskRender::MaskRender(MaskRender& other)
    : RenderPass(other),
      mFlip(other.mFlip),
      mEnable(other.mEnable),
      mLeftOut(other.mLeftOut),
      mHardEdges(other.mHardEdges) {
    mShapes.firstFrame = other.mShapes.firstFrame;
    for (Shape* shape : other.mShapes.values) mShapes.values.push_back(shape->duplicate());
    createBrushAndDrawable();
    setShapeInverse(other.isShapeInverse());
}

MaskRender::~MaskRender() {
    // The drawable goes first, so that it does not outlive the brush and the shape it was handed.
    delete mDrawableShape;
    mDrawableShape = nullptr;
    delete mBrush;
    mBrush = nullptr;
    for (Shape* shape : mShapes.values) delete shape;
    mShapes.values.clear();
    delete mStencilBuffer;
    mStencilBuffer = nullptr;
}

// Makes only what is missing, so prepareForFrame() can call it every frame. Texture 0 just fills
// the place until drawSelf() sets the real one.
void MaskRender::createBrushAndDrawable() {
    if (!mBrush) {
        mBrush = Brush::imagePattern(GLTexture(0, false), Vec2(0, 0), Rect(), 0.0f, 1.0f);
        mBrush->setShouldFlip(mFlip);
    }
    if (!mDrawableShape) {
        mDrawableShape = DrawableShape::create(mParent, false);
        mDrawableShape->setAntiAlias(!mHardEdges);
    }
    mDrawableShape->setFillBrush(mBrush);
}

void MaskRender::setHardEdges(bool hard) {
    // Remembered here as well, so that a drawable created later gets the same setting.
    mHardEdges = hard;
    if (mDrawableShape) mDrawableShape->setAntiAlias(!hard);
}

void MaskRender::setParent(PassHost* parent) {
    RenderPass::setParent(parent);
    if (mDrawableShape) mDrawableShape->setParent(parent);
}

void MaskRender::contentLoaded() {}

void MaskRender::unprepare() {
    delete mStencilBuffer;
    mStencilBuffer = nullptr;
    RenderPass::unprepare();
}

size_t MaskRender::takeUnresolvedOutlines() {
    ShapeFillCache* fill = mDrawableShape ? mDrawableShape->getFillCache() : nullptr;
    return fill ? fill->takeUnresolvedOutlines() : 0;
}

bool MaskRender::isShapeInverse() const {
    return mDrawableShape ? mDrawableShape->isShapeInverse() : false;
}

void MaskRender::setShapeInverse(bool inverse) {
    if (mDrawableShape) mDrawableShape->setShapeInverse(inverse);
}

void MaskRender::setShapeData(const std::vector<Shape*>& shapes) {
    // The drawable may still hold one of the shapes deleted below, and prepareForFrame() would
    // compare the next frame with it.
    if (mDrawableShape) mDrawableShape->setContentShape(nullptr);
    for (Shape* shape : mShapes.values) delete shape;
    mShapes.values.clear();
    mLeftOut = false;
    for (Shape* shape : shapes)
        if (shape) {
            mShapes.values.push_back(shape->duplicate());
            mLeftOut = mLeftOut || !shape->pointsWithin(kMaskLargestCoordinate);
        }
    mShapes.firstFrame = 0;
}

void MaskRender::appendFrame(const rapidjson::Value& frame) {
    Shape* shape = Shape::create();
    shape->addPathFromJson(frame);
    // Checked before scaling, so the limit applies to the coordinates as given in the JSON.
    mLeftOut = mLeftOut || !shape->pointsWithin(kMaskLargestCoordinate);
    const float scale = parentOutput().scale;
    if (scale != 1.0f) shape->scale(scale, scale);
    mShapes.values.push_back(shape);
}

void MaskRender::appendFrames(const rapidjson::Value& frames, const char* key) {
    // Kept so that the message at the end is given only when these frames raise the flag, not when
    // earlier ones did.
    const bool leftOut = mLeftOut;
    bool drawn = false;
    for (const rapidjson::Value& frame : frames.GetArray()) {
        appendFrame(frame);
        drawn = drawn || !mShapes.values.back()->getPaths().empty();
    }
    // Frames none of which holds a path: the mask hides the layer.
    if (!drawn && !frames.Empty()) Json::unusable(key, frames, kMaskShapesExpected);
    if (mLeftOut && !leftOut)
        Json::unusable(key, "a point beyond 10000000 pixels or not a number", "points within 10000000 pixels of 0",
                       "the mask is left out");
}

// An array holds the frames themselves, a string names a data file that config resolves; a value
// of another type leaves the mask as it is.
void MaskRender::loadFromJson(const rapidjson::Value& mask, Config* config) {
    if (mask.IsArray()) {
        mShapes.firstFrame = 0;
        appendFrames(mask, "mask");
        return;
    }
    if (!mask.IsString()) return;
    if (!config) {
        VELogError("mask data file %s given without a template ", mask.GetString());
        return;
    }
    std::string why;
    loadFromFile(config->dataFile(mask.GetString()), why);
}

bool MaskRender::loadFromFile(const std::string& path, std::string& why) {
    rapidjson::Document document;
    if (!readTemplateJsonFile(path, document, why)) return false;
    if (!document.IsObject()) {
        why = "is not an object";
        return false;
    }
    auto index = document.FindMember("index");
    if (index != document.MemberEnd()) readBakedFirstFrame(index->value, mShapes.firstFrame);
    auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsArray()) {
        why = "has no \"data\" array of frames";
        return false;
    }
    appendFrames(data->value, "data");
    return true;
}

void MaskRender::prepareForFrame(long long time) {
    createBrushAndDrawable();
    if (mShapes.empty()) {
        mDrawableShape->setContentShape(nullptr);
        RenderPass::prepareForFrame(time);
        return;
    }
    const int w = width(true);
    const int h = height(true);
    const bool ownSize = mTargetSize.x > 0 && mTargetSize.y > 0 && (mTargetSize.x != w || mTargetSize.y != h);
    const int tw = ownSize ? mTargetSize.x : w, th = ownSize ? mTargetSize.y : h;
    // Both are dropped together when the size no longer suits, so the stencil buffer and an own
    // destination are made with the same tw and th.
    if (mUseNewDestination && (!mStencilBuffer || !mStencilBuffer->suitable(tw, th))) {
        // The old buffer is deleted, not given back to the pool.
        delete mStencilBuffer;
        mStencilBuffer = nullptr;
        delete mDestination;
        mDestination = nullptr;
        GLFrameBufferManager* frameBuffers = parentOutput().frameBuffers;
        if (frameBuffers)
            mStencilBuffer = frameBuffers->getStencilBuffer(tw, th);
        else
            VELogError("mask has no framebuffer manager to take a stencil buffer from ");
        if (frameBuffers && ownSize) mDestination = new GLRenderDestination(tw, th, -1, true, -1);
    }
    mDrawableShape->setWidth(w);
    mDrawableShape->setHeight(h);
    // Shape units per target pixel, along the longer side.
    mDrawableShape->setInverseScale(ownSize ? static_cast<float>(std::max(w, h)) / std::max(tw, th) : 1.0f);

    // A frame whose outlines equal those drawn keeps them, with their
    // tessellation.
    Shape* shape = mShapes.pick(time);
    Shape* drawn = mDrawableShape->getContentShape();
    // The old pointer is still alive here, because setShapeData() takes it from the drawable
    // before deleting the shapes.
    if (drawn && shape != drawn && shape->sameOutlines(*drawn)) shape = drawn;
    mDrawableShape->setContentShape(shape);
    RenderPass::prepareForFrame(time);
}

void MaskRender::drawSelf(GLTexture texture, long long time) {
    // Having no shape is a normal state and passes silently; a missing buffer or target is logged.
    if (!mDrawableShape || !mDrawableShape->getContentShape()) return;
    GLRenderDestination* destination = getDestination();
    if (!mStencilBuffer || !destination) {
        VELogError("mask has no stencil buffer or target to draw into ");
        return;
    }
    // Attached for this draw only: the destination must not go on referring to a buffer that
    // prepareForFrame() or unprepare() may delete.
    destination->setAttachment(GL_STENCIL_ATTACHMENT, mStencilBuffer->id(), false);
    // The pattern spans the layer's size even for a smaller target, since the drawable's width and
    // height are the layer's too.
    mBrush->setImagePattern(texture, Vec2(static_cast<float>(width(true)),
                                          static_cast<float>(height(true))),
                            Rect(), 0.0f, 1.0f);
    mDrawableShape->draw(texture, time);
    destination->removeAttachment(GL_STENCIL_ATTACHMENT);
}

}  // namespace Core
}  // namespace Quorvane
