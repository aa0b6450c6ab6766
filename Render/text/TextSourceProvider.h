// Frame provider of a text layer: lays a text description out, rasterises its
// characters into one atlas and draws them with one instanced draw (one quad
// per character, animated per character) into a texture of the text's size.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/Affine.h"
#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "gl/GLBuffer.h"
#include "gl/GLQuad.h"
#include "gl/GLVertexArray.h"
#include "media/BaseVideoSourceProvider.h"
#include "text/AnimationData.h"
#include "text/TextBuilder.h"
#include "text/TextDataCommon.h"

namespace Quorvane {
namespace Core {

class AnimateDocument;
class GLFrameBufferManager;
class GLRenderDestination;
class GLShader;
class TextAnimatorGroup;

class TextSourceProvider : public BaseVideoSourceProvider {
public:
    enum RebuildFlag : uint32_t {
        kTextAnimChanged = 1,
        kRebuildTextMap = 2,
        kRebuildTextLayout = 4,
        kRebuildShader = 8,
        kRebuildAll = 15,
    };

    // Reads the text layer file at `path` (nothing is loaded when it is not a JSON object).
    TextSourceProvider(const std::string& path, RenderManager* manager, bool embeddedAnimation);
    TextSourceProvider(const rapidjson::Value& json, RenderManager* manager, bool embeddedAnimation);
    // The builder is not owned.
    TextSourceProvider(TextBuilder* builder, RenderManager* manager, bool embeddedAnimation);
    ~TextSourceProvider() override;
    TextSourceProvider(const TextSourceProvider&) = delete;
    TextSourceProvider& operator=(const TextSourceProvider&) = delete;

    bool isValid() override { return true; }
    const std::string& getFilePath() override { return mFilePath; }
    bool readNextFrame(RenderManager* manager, long frameIndex) override;
    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override;
    bool ownTexture() override { return true; }
    // The atlas pixels themselves (not a copy), or null.
    unsigned char* getCurrentFrameData() override;
    bool seekToFrame(RenderManager* manager, long frameIndex) override { return readNextFrame(manager, frameIndex); }
    bool seekToMicroseconds(RenderManager*, long) override { return false; }
    // A laid-out text whose document holds one text and that no animator moves.
    bool sameFrame(long f0, long f1) override;
    unsigned long long picturesDrawn() const override { return mPicturesDrawn; }
    ColorFormat outputColorFormat() override { return static_cast<ColorFormat>(2); }

    virtual void buildVertexBuffer(std::vector<AnimationData>& records);
    virtual void buildVBO();
    virtual void buildShader();

    // Reads a text layer document: the text description, and with embedded
    // animation also the per-frame text and the animator group.
    void loadFromJson(const rapidjson::Value& json);

    void setUserTextData(const UserTextData* data);
    // Whether the text, with `pending` taken as the next frame takes it, has a
    // glyph atlas that fits the picture limits at some raster scale
    // (TextBuilder::atlasFits); `cause` receives why not.
    bool atlasFits(const UserTextData* pending, std::string* cause);
    bool changed() const { return mRebuildFlags != 0; }
    Rect getTextRect() const;
    Rect getPureTextRectWithoutAnim() const;
    TextBuilder* getTextBuilder() const { return mBuilder; }
    const std::vector<TextBuilder::LayoutData>& getLayoutData() const { return mLayoutData; }
    void setRenderManager(RenderManager* manager) { mRenderManager = manager; }
    // The text is drawn through this manager's destination stack; without one nothing is drawn.
    void setFrameBufferManager(GLFrameBufferManager* manager) { mFrameBufferManager = manager; }
    void setBuilder(TextBuilder* builder);
    // The groups are not owned from now on.
    void setAnimators(std::vector<TextAnimatorGroup*>& groups);
    void generateAnimationTypes();
    void setCurrentTime(double seconds) { mCurrentTime = seconds; }
    // How many times larger than laid out the layer shows the text. The text
    // is drawn into a texture larger by the power of two at or above it (at
    // most 8, lowered while a side would pass TextBuilder::kMaxAtlasSide), and
    // its atlas rasterised to match; the text rect stays in layout pixels.
    void setDisplayScale(float scale);
    float displayStep() const { return mDisplayStep; }
    // The step setDisplayScale takes for a scale: the power of two at or
    // above it, from 1 to 8 (within 1 % of a step takes that step).
    static float displayStepFor(float scale);
    // Destination pixels per layout pixel of the last drawn text: the display
    // step, lowered while the destination would pass the largest side.
    int drawnStep() const { return mDrawnStep; }
    uint32_t animationTypes() const { return mAnimationTypes; }
    uint32_t rebuildFlags() const { return mRebuildFlags; }
    const std::vector<float>& vertexData() const { return mVertexData; }
    unsigned int vertexArray() const { return mVertexArray.id(); }

    void markTextAnimChanged() { mRebuildFlags |= kTextAnimChanged; }
    void markRebuildTextMap() { mRebuildFlags |= kRebuildTextMap; }
    void markRebuildTextLayout() { mRebuildFlags |= kRebuildTextLayout; }
    void markRebuildShader() { mRebuildFlags |= kRebuildShader; }

protected:
    // Where the text lands in its destination: the floored rect corner and the size.
    struct DrawTarget {
        int x0 = 0;
        int y0 = 0;
        int width = 0;
        int height = 0;
    };

    bool opacitySwitch() const { return mAnimationTypes & 0x40; }
    bool fillSwitch() const { return mAnimationTypes & 0x80; }
    bool strokeSwitch() const;
    bool hasStroke() const { return mBuilder && mBuilder->look().strokeWidth() > 0.0f; }
    // Characters whose colours or opacity differ: they are blended
    // premultiplied into a scratch target and divided out into the
    // destination, so that no edge mixes in a colour that is not the text's.
    bool mixesColours() const;
    // Half of what a character's atlas cell adds to its advance: the stroke margin of every cell.
    float strokeMargin() const;
    // The atlas raster scale: the power of two at or above the display step
    // times the largest character scale (at most 8; the builder lowers it
    // while the atlas would pass its largest side).
    float rasterStep() const;
    // Character transform of layout record L with its animation values: the
    // skew (turned a quarter first for vertical text), then anchor, position,
    // scale and rotation about the character's origin. `cell` receives the
    // character's cell in layout pixels. With capUpright the origin of an
    // upright character in vertical text sits at most half its height from
    // the cell's left edge.
    Affine characterTransform(const TextBuilder::LayoutData& L, const AnimationData& a, float margin, bool capUpright,
                              Rect& cell) const;
    // Bounds of the transformed character corners.
    struct Bounds {
        double minX = 2147483647.0;
        double minY = 2147483647.0;
        double maxX = -2147483647.0;
        double maxY = -2147483647.0;
        void add(const Vec2& p);
    };
    // Empties the quad data and counts the records; false when there is nothing
    // to build (no record, layout or atlas): the text rect is then kept.
    bool startVertexData(const std::vector<AnimationData>& records);
    // Appends the switched-on per-character values: opacity, fill colour, stroke colour.
    void appendAnimatedValues(const AnimationData& a);
    // Where a character may be drawn: the text as laid out (its characters
    // placed without animation), grown equally on every side up to the
    // largest picture that may be drawn. A character moved out of it is
    // left out alone (named once), not the whole text.
    Rect characterWindow(float margin, bool capUpright) const;
    bool insideWindow(const Rect& window, const Vec2 corners[4]);
    // Logs the characters left out of the last build, once.
    void noteCharactersLeftOut();
    // Stores the bounds as the text rect.
    void setTextBounds(const Bounds& bounds);
    // Vertex shader lines of the switched-on per-character values: their
    // attributes and varyings, and the copies from one into the other.
    std::string animatedAttributeDeclarations() const;
    std::string animatedVaryingCopies() const;
    // The generated fragment shader for the current switches and stroke style.
    std::string fragmentShaderSource() const;

    // Steps of a drawing update shared by the providers. An update with no
    // rebuild bit hands back the previous texture.
    bool handBackUnchanged(GLTexture* texture) const;
    // Sizes, pushes and clears the destination; false when nothing can be
    // drawn into. A picture larger than a picture may be is not drawn (logged
    // once) and empties `texture`.
    bool pushTarget(DrawTarget& target, GLTexture* texture);
    bool hasCharactersToDraw() const;
    // The atlas texture (uploaded again after a new atlas) and the text
    // blending; false (named in an error once) when the atlas is refused.
    bool prepareAtlasAndBlend();
    void useShaderWithUniforms(const DrawTarget& target);
    void endDraw();
    // Hands out the destination's texture, pops it, clears the bits and the user data.
    bool finishUpdate(GLTexture* texture, bool result);
    // Pops the scratch target of mixed colours (when pushed) and draws it
    // into the destination as straight colour.
    void resolveMixedColours();

    RenderManager* mRenderManager = nullptr;
    GLFrameBufferManager* mFrameBufferManager = nullptr;
    std::string mFilePath;
    uint32_t mAnimationTypes = 0;
    bool mOwnsBuilder = true;
    bool mOwnsAnimators = true;
    bool mEmbeddedAnimation = false;
    uint32_t mRebuildFlags = kRebuildAll;
    unsigned long long mPicturesDrawn = 0;  // pictures drawn into mDestination
    UserTextData mUserTextData;
    AnimateDocument* mDocument = nullptr;
    TextBuilder* mBuilder = nullptr;
    std::vector<TextAnimatorGroup*> mAnimatorGroups;
    TextBuilder::ImageDataS* mTextImage = nullptr;
    std::vector<TextBuilder::LayoutData> mLayoutData;
    Rect mTextRect{0.0f, 0.0f, 0.0f, 0.0f};
    GLShader* mShader = nullptr;
    GLVertexArray mVertexArray;
    GLBuffer mQuadBuffer;
    GLBuffer mInstanceBuffer;
    unsigned int mTexture = 0;
    GLRenderDestination* mDestination = nullptr;
    int mInstanceCount = 0;
    double mCurrentTime = 2.2250738585072014e-308;
    Mat4 mProjection;
    std::vector<float> mVertexData;

private:
    void releaseImage();
    // Rasterises the atlas and lays the text out (without animation); false
    // when there is no atlas or no character.
    bool buildAtlas();
    // Whether the laid-out text, without animation, makes a picture within
    // the picture limits; `cause` receives why not.
    bool pictureFits(std::string* cause) const;
    // Hands the user data's changed values to the builder.
    void applyUserTextData();
    void clearAnimations();
    // Whether the builder's stroke width is above 0, as last seen.
    void noteStrokePresence();

    GLRenderDestination* mScratch = nullptr;
    GLShader* mResolveShader = nullptr;
    GLQuad mResolveQuad;
    bool mScratchPushed = false;
    int mLeftOut = 0;
    bool mLeftOutLogged = false;
    bool mHadStroke = false;
    bool mMissingEntryLogged = false;
    float mDisplayStep = 1.0f;
    // The largest character scale of the animators' last values.
    float mLargestCharacterScale = 1.0f;
    // Layout size of the last drawn target: an empty rect keeps it.
    int mTargetWidth = 0;
    int mTargetHeight = 0;
    int mDrawnStep = 1;
    bool mSizeRefusedLogged = false;
    // The last picture was refused: nothing is drawn again until the text changes.
    bool mPictureRefused = false;
    // The atlas atlasFits built for the overrides it was given: the next
    // frame takes it unless they changed since.
    bool mAtlasAhead = false;
    UserTextData mAheadUserData;
    bool mAtlasRefusedLogged = false;
};

}  // namespace Core
}  // namespace Quorvane
