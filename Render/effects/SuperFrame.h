// "VE_Super_Frame": two layers of the composition, named by layer id, composed
// into the effect's picture: a frame picture drawn as a nine-slice whose
// borders keep their pixel size, and a content picture placed inside the
// margins and insets by cover (1), fit (2) or stretch (3). Drawing order 1
// puts the content over the frame, 2 the frame over the content; any other
// order draws nothing. Either layer may be the effect's own, which then gives
// the effect's input picture.
//
// "data" is an inline array of thirteen values (frame scale type, frame id,
// content id, margin top, bottom, left, right, content scale type, inset top,
// bottom, left, right, order), constant for the layer, or the name of a data
// file in "datas/" whose root object holds "frame_id", "content_id" and the
// per-frame tables "f_scale_t", "margin", "c_scale_t", "c_inset", "c_order".
#pragma once

#include <string>
#include <vector>

#include "effects/EffectParams.h"
#include "effects/NineSliceMesh.h"
#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "foundation/Vec2i.h"
#include "foundation/Vec4.h"
#include "gl/GLBuffer.h"
#include "gl/GLShaderHandle.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class SuperFrame : public RenderEffect {
public:
    explicit SuperFrame(RenderLayer* layer);
    SuperFrame(const SuperFrame& other) = default;
    SuperFrame& operator=(const SuperFrame&) = delete;
    ~SuperFrame() override;

    void drawSelf(GLTexture texture, long long frame) override;
    void prepareForFrame(long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mHasAnimation; }
    std::string matchName() const override { return "VE_Super_Frame"; }
    // The content or the frame layer is in the parent composition.
    bool isValid() override;

    const std::string& frameLayerId() const { return mFrameLayerId; }
    const std::string& contentLayerId() const { return mContentLayerId; }
    std::string framedLayerId() const override { return mContentLayerId; }
    const FrameEdges& margin() const { return mMargin; }
    const FrameEdges& contentInset() const { return mContentInset; }
    int frameScaleType() const { return mFrameScaleType; }
    int contentScaleType() const { return mContentScaleType; }
    int contentOrder() const { return mContentOrder; }

    // The nine-slice strip of the frame picture over `rect` with the current
    // margins and frame scale type.
    void calculateVertexAndTextureCoords(const Rect& rect, const Vec2i& pictureSize,
                                         std::vector<float>& vertices) const;
    // Where the content of `contentSize` lands in a layer of `layerSize`
    // (unscaled) for the current placement; the frame rectangle is the whole
    // layer except in fit, where it hugs the content.
    Rect contentRect(const Vec2i& layerSize, const Vec2i& contentSize) const;
    Rect frameRect(const Vec2i& layerSize, const Vec2i& contentSize) const;

private:
    static const EffectParams<SuperFrame>& params();

    void drawFrame(GLTexture texture, Mat4& projection, const Vec2i& layerSize, const Rect& frameRect,
                   const Vec2i& frameSize);
    void drawContent(GLTexture texture, Mat4& projection, const Vec2i& layerSize, const Vec2i& contentSize);
    // Uploads the strip and draws it with the texture.
    void drawStrip(GLTexture texture, const Mat4& projection, const Vec2i& layerSize, std::vector<float>& vertices);
    // A layer's picture and unscaled size: the incoming one for the own layer.
    bool layerPicture(const std::string& id, GLTexture incoming, const Vec2i& layerSize, long long frame,
                      GLTexture& picture, Vec2i& size);

    Mat4 mProjection;
    Vec2i mViewportSize;
    bool mHasAnimation = false;
    std::string mFrameLayerId;
    std::string mContentLayerId;
    BakedTrack<int32_t> mFrameScaleTrack;
    BakedTrack<int32_t> mContentScaleTrack;
    BakedTrack<int32_t> mContentOrderTrack;
    BakedTrack<FrameEdges> mMarginTrack;
    BakedTrack<FrameEdges> mContentInsetTrack;
    GLShaderHandle mShader;
    GLBuffer mVertexBuffer;
    std::vector<float> mVertices;
    FrameEdges mMargin;
    FrameEdges mContentInset;
    int32_t mFrameScaleType = 3;
    int32_t mContentOrder = 1;
    int32_t mContentScaleType = 1;
};

}  // namespace Core
}  // namespace Quorvane
