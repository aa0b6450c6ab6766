// "dropShadow/enabled": the layer's alpha, blurred and filled with a colour,
// offset away from the light's angle and blended under the layer. Rows of
// "data": [blend mode, r, g, b, a, angle in degrees, distance, size].
// The blurred picture is kept while the layer's picture, its placement apart
// from a move, and the colour and size stay the same; a frame then only moves
// and blends it. Nothing that depends on the picture below is kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/GaussianBlurEffect.h"
#include "effects/LayerStyleRows.h"
#include "foundation/Affine.h"
#include "foundation/Vec2.h"
#include "foundation/Vec4.h"
#include "foundation/BakedTrack.h"
#include "gl/GLQuad.h"
#include "gl/GLShader.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class DropShadowLayerStyle : public RenderLayerStyle {
public:
    explicit DropShadowLayerStyle(RenderAVLayer* layer);
    // Copies the rows and the current values, with its own blur (holding the
    // same rows) and passes.
    DropShadowLayerStyle(const DropShadowLayerStyle& other) = default;
    ~DropShadowLayerStyle() override;

    std::string matchName() const override { return "dropShadow/enabled"; }

    void setParent(PassHost* parent) override;
    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    // Its last pass writes the whole target.
    bool fillsTarget() const override;
    int reach() const override;
    // The blur's target and its intermediate.
    int keptTargets() const override { return 2; }
    // The layer's box joined with the offset shadow's.
    GLRenderDestination::Box drawnBox(const GLRenderDestination::Box& layerBox) const override;
    // Also the layer's box grown by the blur: the blur is drawn in the frame.
    GLRenderDestination::Box readBox(const GLRenderDestination::Box& layerBox) const override;
    // In place while the kept blur holds the frame's shadow.
    bool mayDrawInPlace() const override { return true; }
    const CompositeRenderPass::Finish* startInPlace(long long frame, bool overNothing) override;
    bool redrawForInPlace(long long frame) override;
    void finishInPlace(const GLRenderDestination::Box& area, long long frame) override;
    void drawAroundInPlace(const GLRenderDestination::Box& area, const GLRenderDestination::Box& covered,
                           long long frame) override;
    bool holdsForInPlace(long long frame) override;
    bool joinAhead(std::unique_ptr<AheadBatch>& batch, const GLRenderDestination::Box& frame, DrawLayer drawLayer,
                   long long time) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.values.size() > 1; }
    bool sameBetween(long long t0, long long t1) const override { return sameStyleRowAt(mRows, t0, t1); }

    // The shadow's translation in output pixels (y up).
    const Affine& offset() const { return mOffset; }
    // Off: the picture is blurred on every frame (for comparisons).
    void setKeepsBlur(bool keeps) { mKeepsBlur = keeps; }
    // The blurs drawn since the style was made.
    int blurDraws() const { return mBlurDraws; }

private:
    friend class DropShadowBatch;
    // A standalone blur of the render, sized as the parent composition.
    void makeBlur();
    // Whether the kept blur holds the frame's shadow for drawing in place,
    // and its move since drawn.
    bool keptForInPlace(long long frame, Vec2& move);
    // Blurs the layer's picture into the blur's target and keeps it.
    void drawBlur(const Vec2i& compSize, long long frame);
    // Where the frame's blur ends, in output pixels.
    float blurReach() const;
    // The move of the layer since the kept blur was drawn, in output pixels,
    // when that blur still holds the frame's shadow.
    bool keptBlurHolds(const Vec2i& compSize, Vec2& move);
    // The frame in composition pixels (the whole composition when none is set).
    GLRenderDestination::Box compFrame(const Vec2i& compSize) const;
    // Where the style draws: the bound scissor box, or the whole target.
    static GLRenderDestination::Box drawnArea(const Vec2i& targetSize);
    // Whether `area` lies a pixel inside the box from `low` to `high` that the
    // moved shadow covers: the part the shadow pass writes.
    static bool withinMovedFrame(const Vec2& low, const Vec2& high, const GLRenderDestination::Box& area);

    // What the kept blur was drawn from.
    struct KeptBlur {
        bool valid = false;
        LayerPlacement placement;
        GLRenderDestination::Box box;    // the layer's, in composition pixels
        GLRenderDestination::Box frame;  // the blurred picture's, in composition pixels
        Color color;
        float size = 0.0f;
        Vec2i compSize;
        unsigned output = 0;
        long long frameDrawn = -1;
        // Drawn by a batch: its pixels may differ from the style's own blur
        // by a level, so only drawing in place takes it.
        bool ahead = false;
        // In a region of the batch's shared target (texture `output` of
        // `textureSize`), until the batch draws again.
        bool shared = false;
        GLRenderDestination::Box region;
        Vec2i textureSize;
        std::weak_ptr<const unsigned long long> batch;
        unsigned long long generation = 0;
    };
    // Whether the kept blur's texture still holds it.
    bool keptOutputHolds(const KeptBlur& k);
    // Notes the blur just drawn into `output` as the kept one.
    void keepBlur(const Vec2i& compSize, long long frame, unsigned output);

    // Drawing in place: the finish handed to the layer's composite pass, the
    // program that draws the rest of the area, and the frame's values.
    struct InPlace {
        CompositeRenderPass::Finish finish;
        bool built = false;
        bool overNothing = false;       // the finish's: no mark, nothing below
        BlendMode mode = kBlendNormal;  // the finish's and the programs'
        BlendMode passMode = kBlendNormal;  // the layer's pass's, whose function that pass defines
        std::unique_ptr<GLShader> shader;
        std::unique_ptr<GLShader> aroundShader;  // the shadow over nothing
        GLQuad quad;
        unsigned int texture = 0;  // the kept blur
        Vec2 origin;               // its texel corner (0, 0), in target pixels
        Vec2 extent;               // from there to corner (1, 1)
        Vec4 region{0.0f, 0.0f, 1.0f, 1.0f};  // the picture in the texture: corner and size
        Vec4 clampBox;                        // its outermost texel centres, when a region
        bool inRegion = false;
        float layerAlpha = 1.0f;
    };
    void setInPlaceUniforms(GLShader& shader, int unit) const;
    // Draws an in-place program over each box.
    void drawInPlaceProgram(GLShader& shader, const std::vector<GLRenderDestination::Box>& boxes);

    BakedTrack<LayerStyleRow> mRows{BakedTrack<LayerStyleRow>::Rule::kFromZero};
    BlendMode mMode = kBlendNormal;
    Color mColor;
    float mAngle = 0.0f;
    float mDistance = 0.0f;
    float mSize = 0.0f;
    Affine mOffset;
    Vec2 mShift;  // mOffset's translation
    bool mKeepsBlur = true;
    int mBlurDraws = 0;
    FreshOnCopy<KeptBlur> mKept;
    bool mDrawingAhead = false;
    // It joined a batch the last time it was asked: it redraws every frame.
    bool mJoinedAheadLast = false;
    // Made for each parent; a copy holds copies.
    std::optional<GaussianBlurEffect> mBlur;
    std::optional<AEBlendPass> mFinalPass;
    std::optional<AEBlendPass2> mShadowPass;
    FreshOnCopy<InPlace> mInPlace;
};

}  // namespace Core
}  // namespace Quorvane
