// Puts one layer's picture into the composition: draws the source texture as a
// quad through the layer's transform and the projection, resamples it, applies
// opacity, edge alpha and track matte, and mixes it with the previous picture
// through a blend-mode function. Draws into the bound target; the program is
// rebuilt only when a feature it was built for changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "gl/PolygonEdgeBuilder.h"
#include "renderer/LayerPass.h"
#include "renderer/BlendModes.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

class FullScreenRenderPass;
class GLShader;
class OpenGLSuite;

enum TrackMatteType : int {
    kNoTrackMatte = 0,
    kAlphaMatte = 1,
    kInverseAlphaMatte = 2,
    kLumaMatte = 3,
    kInverseLumaMatte = 4,
};

class CompositeRenderPass : public LayerPass {
public:
    // width, height: quad size (0: the layer's); useScreenTexture samples the
    // source at the fragment's screen position.
    CompositeRenderPass(RenderLayer* layer, BlendMode mode, TrackMatteType matte, int width,
                        int height, bool useScreenTexture);
    CompositeRenderPass(const CompositeRenderPass&) = delete;
    CompositeRenderPass& operator=(const CompositeRenderPass&) = delete;
    ~CompositeRenderPass() override;

    // Draws the source over `previous` (id 0: nothing below) into the bound
    // target. When `previous` is the target's own picture below (drawing in
    // place), a normal final 2-D draw without a matte whose box lies in the
    // target's opaque box blends onto it with GL blending; any other draw
    // first has the target moved aside and reads that picture.
    void drawSelf(GLTexture previous, long long t) override;
    void unprepare() override;
    void prepareForFrame(long long t) override;
    // Records the box of the quad (and edge band) it just drew.
    void noteDrawnInto(GLRenderDestination* target) override;

    void setBlendMode(BlendMode mode);
    void setMatteType(TrackMatteType type);
    void setUseScreenTexture(bool use);
    // 0 when the render manager has advanced resampling off.
    void setResampleMode(LayerResampleMode mode);
    // Returns the texture it replaces.
    unsigned int setOITLastDepthTexture(unsigned int texture);
    // Peeling with ties kept in list order: `texture` holds, per pixel, the
    // peel index of the layer the last peel took (0: none); `index` (from 1)
    // is this layer's place in the batch. A layer at the depth of the last
    // peel is taken only after the layers listed before it. 0: no ties.
    void setOITLastIndexTexture(unsigned int texture, int index);
    // The plane the layer lies in, in eye space (normal and distance: n.p =
    // w), shared by every layer in that plane: its depth is computed from the
    // plane, so that layers in one plane have the very same depth at a pixel
    // wherever each is placed in it. Null: the rasteriser's depth.
    void setDepthPlane(const Vec4* plane);
    // The projection through which the depth plane's depth is taken, when the
    // quad itself is drawn through another (a picture laid at the plane from
    // the composition's pixels). Null: the pass's own projection.
    void setPlaneProjection(const Mat4* projection);
    unsigned int lastDepthTexture() const { return mLastDepthTexture; }
    unsigned int lastIndexTexture() const { return mLastIndexTexture; }
    int peelIndex() const { return mPeelIndex; }
    // The depth plane, when one is set.
    bool depthPlane(Vec4& plane) const {
        if (mHasDepthPlane) plane = mDepthPlane;
        return mHasDepthPlane;
    }
    void setDrawEdge(bool draw) { mDrawEdge = draw; }
    // Against the depth buffer: the next draws leave out a turned 3-D
    // layer's edge band, which drawHeldEdgeBand() draws once the interiors
    // of its group are in, over whatever lies behind it.
    void setHoldEdgeBand(bool hold) { mHoldEdgeBand = hold; }
    bool holdsEdgeBand() const { return mEdgeBandHeld; }
    void drawHeldEdgeBand(GLTexture previous, long long t);
    // Which of the source's pixels a 3-D draw lays: all, those opaque in the
    // source (with depth), or the rest (its soft edges: depth-tested, no
    // depth written).
    enum class SourcePart { kAll, kOpaque, kSoft };
    void setSourcePart(SourcePart part);
    // While peeling: the query that counts the samples the layer's own draws
    // lay, begun and ended around them (`ran` is set then), so that its
    // effects and styles drawn into targets of their own are not counted.
    // Not owned; null: none.
    struct PeelQuery {
        unsigned int id = 0;
        bool ran = false;
    };
    void setPeelQuery(PeelQuery* query) { mPeelQuery = query; }
    PeelQuery* peelQuery() const { return mPeelQuery; }
    void setEnableStencil(bool enable) { mEnableStencil = enable; }
    void setDrawAsFinal(bool final) { mDrawAsFinal = final; }
    // A layer style finished in the same draw: the picture below is read from
    // the bound target itself (framebuffer fetch); once the pixel the style's
    // target would hold is made (in `layerColor`, not yet rounded to that
    // target's levels), `body` turns it and `previousColor` into the written
    // colour. `declarations` go before main; `setUniforms` sets them, its
    // textures from unit `unit` on.
    struct Finish {
        std::string declarations;
        std::string body;
        std::function<void(GLShader& shader, int unit)> setUniforms;
    };
    // Not owned, used by the draws while set; nullptr: none. Drawn with a
    // finish, the pass takes no previous texture.
    void setFinish(const Finish* finish);
    // The box of pixels of a width x height target the next draw will cover,
    // as the damage it records (the layer placed and sized first); false
    // when it cannot be told.
    bool predictDrawnBox(int width, int height, GLRenderDestination::Box& box);
    // Whether the next final draw into `target` (the layer placed and sized
    // first) leaves every pixel of it opaque.
    bool predictCoversOpaquely(const GLRenderDestination& target);
    // The box of pixels of a width x height target the next draw surely
    // writes, whatever its picture holds (an unrotated 2-D layer without
    // matte or stencil); false, with an empty box, when it cannot be told.
    bool predictCoveredBox(int width, int height, GLRenderDestination::Box& box);
    void setAlpha(float alpha) { mAlpha = alpha; }
    void setMatteAlpha(float alpha) { mMatteAlpha = alpha; }
    void setSourceTexture(GLTexture texture) { mLayerTexture = texture; }
    // The source texture is opaque in every texel: a final 2-D draw of it at
    // full opacity, unrotated, adds its box to the target's opaque box.
    void setSourceOpaque(bool opaque) { mSourceOpaque = opaque; }
    // The last draw, of a picture opaque in every texel, filled every pixel
    // of `target` with it at full opacity.
    bool coveredWholeTarget(const GLRenderDestination& target) const;
    void setSourceSize(int width, int height);
    void setMatteSize(const Vec2& size) { mMatteSize = size; }
    void setCamera(const Mat4& camera) { mCamera = camera; }
    void setTransform(const Mat4& transform) { mTransform = transform; }
    void setProjection(const Mat4& projection) { mProjection = projection; }
    // Kept only while the matte type is not 0.
    void setMatteTexture(GLTexture texture);
    // Stores the inverse of the matte's world AE transform.
    void setMatteTransform(const Mat4& m);

    BlendMode blendMode() const { return mBlendMode; }
    TrackMatteType matteType() const { return mMatteType; }
    LayerResampleMode resampleMode() const { return mResampleMode; }
    bool matteTransformDegenerate() const { return mMatteTransformDegenerate; }
    // Number of programs built so far.
    unsigned int shaderBuildCount() const { return mShaderBuilds; }
    // Number of draws blended in place so far.
    unsigned int inPlaceDrawCount() const { return mInPlaceDraws; }
    // Draws made as a copy of the picture (one to one over nothing).
    unsigned int copiedDrawCount() const { return mCopiedDraws; }

    // True when the layer (any camera rotation included) is rotated.
    bool checkRotation() const;
    // True when the projected quad covers the whole composition.
    bool checkFullScreenDraw();

private:
    void cacheShader();
    std::string vertexShader() const;
    std::string fragmentShader() const;
    std::string fragmentShaderText() const;
    // What a fragment program is built for.
    struct Features {
        bool fetch = false;       // a finish reads the target's own picture
        bool previous = false;    // mixes with a picture below
        bool matte = false;
        bool adjustment = false;
        bool planeDepth = false;  // its depth from the depth plane
        bool ties = false;        // peeling with peel index textures
        BlendMode mode = kBlendNormal;
    };
    Features fragmentFeatures() const;
    // The steps of fragmentShaderText, in their order: extensions,
    // declarations and functions; depth and peel tests; the source's colour
    // and alpha; the written colour.
    std::string fragmentDeclarations(const Features& f) const;
    std::string fragmentDepthTests(const Features& f) const;
    std::string fragmentSourceColour(const Features& f) const;
    std::string fragmentOutput(const Features& f) const;
    void updateBuffer(bool edge);
    void sourceSize(int& w, int& h) const;
    void compositionSize(float& w, float& h) const;
    // The box of target pixels the last built vertex data covers, one pixel
    // wider on each side; false when it cannot be told (a vertex behind the eye).
    bool drawnBox(const GLRenderDestination& target, GLRenderDestination::Box& box) const;
    bool drawnBoxIn(const GLRenderDestination::View& view, int width, int height, GLRenderDestination::Box& box) const;
    // The box of target pixels an unrotated 2-D quad covers whole.
    bool coveredBox(const GLRenderDestination& target, GLRenderDestination::Box& box) const {
        return coveredBoxOf(target, box, mSourceOpaque);
    }
    // As coveredBox, for a picture that is opaque when `opaque` says so.
    bool coveredBoxOf(const GLRenderDestination& target, GLRenderDestination::Box& box, bool opaque) const;
    // The pixels whose centres the unrotated quad surely covers, through `view`.
    bool quadCoveredBox(const GLRenderDestination::View& view, GLRenderDestination::Box& box) const;
    bool canBlendInPlace(const GLRenderDestination& target) const;
    // The source (width x height texels) lands unturned on whole pixels of
    // the target at its own size: every pixel centre is a texel centre.
    bool drawsOneToOne(const GLRenderDestination* target, int width, int height) const;
    // The layer's point (x, y) (its pixels, y down) in `view`'s pixels (2-D).
    Vec2 targetPixel(const GLRenderDestination::View& view, float x, float y) const;
    // Over nothing, drawn one to one at full opacity with nothing else
    // applied, the picture's pixels are written as they are: copied into
    // `target` by a framebuffer blit. False, with nothing drawn, otherwise.
    bool copyOneToOne(GLRenderDestination* target, const GLTexture& previous, bool is3D);

    // The steps of drawSelf, in their order.
    // The picture below to blend with, or none; true when the layer is
    // blended in place onto the target instead.
    bool takePreviousPicture(GLRenderDestination* target, GLTexture& previous);
    // Depth, blending and stencil for this draw; copies the picture below
    // into the target first when the draw needs it there.
    void setDepthAndBlend(OpenGLSuite* gl, const GLRenderDestination* target, GLTexture& previous, bool inPlace,
                          bool is3D, long long t);
    // Texels of the source and the matte read one by one (0: through the filter).
    struct Texels {
        int sourceX = 0, sourceY = 0, matteX = 0, matteY = 0;
        bool oneToOne = false;
    };
    Texels texelsToRead(const GLRenderDestination* target) const;
    // Rebuilds the program when what it is built for changed, and uses it.
    void useProgramFor(const GLTexture& previous, bool inPlace, const Texels& texels);
    // The pictures' uniforms from `unit` on; the source's unit.
    unsigned int bindTextures(const GLTexture& previous, const Texels& texels, int& unit);
    void setPlacementUniforms(const GLRenderDestination* target, const GLTexture& previous, bool is3D,
                              int& unit);
    void drawQuad(OpenGLSuite* gl, unsigned int sourceUnit, bool oneToOne);
    void drawEdgeBand(OpenGLSuite* gl, bool is3D, bool inPlace);

    bool mDrawEdge = true;
    bool mShaderDirty = true;
    bool mStraightReads = true;  // the program reads pictures with transparency texel by texel
    int mSourceWidth = 0;
    int mSourceHeight = 0;
    GLTexture mPreviousTexture;
    bool mEnableStencil = false;
    bool mMatteTransformDegenerate = false;
    bool mDrawAsFinal = true;
    float mAlpha = 1.0f;
    Mat4 mCamera;
    Mat4 mTransform;
    Mat4 mProjection;
    GLShader* mShader = nullptr;
    GLShader* mSpareShader = nullptr;  // the one built before
    std::string mShaderKey;            // the texts each was built from
    std::string mSpareKey;
    BlendMode mBlendMode;
    Vec2 mMatteSize;
    Mat4 mMatteTransform;
    float mMatteAlpha = 1.0f;
    GLTexture mMatteTexture;
    GLTexture mLayerTexture;  // the layer picture (the base's source texture is the previous one)
    unsigned int mLastDepthTexture = 0;
    unsigned int mLastIndexTexture = 0;
    int mPeelIndex = 0;
    bool mHasDepthPlane = false;
    Vec4 mDepthPlane;
    bool mHasPlaneProjection = false;
    Mat4 mPlaneProjection;
    unsigned int mVertexBuffer = 0;
    TrackMatteType mMatteType;
    LayerResampleMode mResampleMode = kDefaultResampleMode;
    FullScreenRenderPass* mCopyPass = nullptr;
    bool mUseScreenTexture;
    PolygonEdgeBuilder mEdgeBuilder;
    std::vector<Vec2> mPositions;
    std::vector<Vec3> mTexCoords;
    std::vector<float> mVertexData;
    unsigned int mShaderBuilds = 0;
    bool mSourceOpaque = false;
    bool mDrewEdge = false;
    bool mHoldEdgeBand = false;
    bool mEdgeBandHeld = false;
    bool mEdgeBandOnly = false;
    SourcePart mSourcePart = SourcePart::kAll;
    PeelQuery* mPeelQuery = nullptr;
    bool mBlendsInPlace = false;  // the program's output is for GL blending in place
    const Finish* mFinish = nullptr;
    std::string mFinishText;  // the finish the program is built for
    unsigned int mInPlaceDraws = 0;
    unsigned int mCopiedDraws = 0;
    unsigned int mCopyFramebuffer = 0;  // reads the picture for copies
};

}  // namespace Core
}  // namespace Quorvane
