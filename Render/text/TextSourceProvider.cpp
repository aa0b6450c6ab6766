/*
 * Lays out a text, turns its characters into per-instance vertex data and draws them from a glyph
 * atlas into a picture that is handed out as a texture. readNextFrame does the CPU half:
 * overrides, document and animators change the builder, then atlas, layout and vertex data are
 * redone as far as needed. updateTextureWithCurrentFrameData does the GL half and has to follow
 * it. The two halves talk through mRebuildFlags, which collects what is stale and is cleared once
 * a picture is drawn or refused. The animation type mask and the presence of a stroke decide
 * vertex layout, shader and blending together, so these must change together.
 */
#include "text/TextSourceProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Affine.h"
#include "foundation/Color.h"
#include "foundation/FileManager.h"
#include "foundation/Numbers.h"
#include "gl/Driver.h"
#include "gl/DrawingPlace.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/GLTexture.h"
#include "gl/ShaderFaults.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "text/AnimateDocument.h"
#include "text/TextAnimationApply.h"
#include "text/TextAnimatorGroup.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

// Marks mCurrentTime as not set, and is compared for exact equality. It is the smallest normal
// double rather than 0, so that time 0 stays usable as a real time.
const double kUnsetTime = 2.2250738585072014e-308;

// Corners in triangle fan order. The vertex shader uses them twice: as the place inside a
// character's cell and, scaled, as the place inside its atlas cell.
const float kUnitQuad[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};

// Transform B of a character's skew: shear about the anchor point along the skew axis.
Affine skewTransform(const Vec2& anchorPoint, const Vec2& skew) {
    // q brings the anchor to the origin and turns by skew.y, h shears there, and the inverse of q
    // undoes the turn and the move. With skew.x at 0 the shear changes nothing and q cancels out,
    // whatever skew.y is.
    Affine q;
    q.set(anchorPoint, Vec2(0.0f, 0.0f), Vec2(1.0f, 1.0f), skew.y);
    Affine h;
    h.setSkewX(-skew.x);
    Affine b = q;
    b.multiply(h);
    b.multiply(q.getInverse());
    return b;
}

// The power of two at or above a scale, from 1 to 8; a scale within 1 % of a
// step takes that step.
float powerOfTwoStep(float scale) {
    // 1.005 stays at 1, 1.5 gives 2, 2.01 gives 2 and 3 gives 4; beyond 8 the result stays 8.
    // Zero, negative and NaN scales fail the comparison and give 1.
    float step = 1.0f;
    while (step < 8.0f && scale > step * 1.01f) step *= 2.0f;
    return step;
}

}  // namespace

TextSourceProvider::TextSourceProvider(const std::string& path, RenderManager* manager, bool embeddedAnimation)
    : mRenderManager(manager), mFilePath(path), mEmbeddedAnimation(embeddedAnimation),
      mBuilder(new TextBuilder(TextBuilder::kLoadEachTime)) {
    // The name is set before anything is loaded, so that the builder already has it while it reads
    // the description.
    mBuilder->setName(path);
    char* data = nullptr;
    unsigned long size = 0;
    // A path ending in '/' is an asset that names no data file: nothing to say.
    const bool named = !path.empty() && path.back() != '/';
    if (FileManager::readFile(path, &data, &size) && data) {
        rapidjson::Document document;
        JsonParseError error;
        if (Json::parse(document, data, size, path, &error) && document.IsObject())
            loadFromJson(document);
        else if (named)
            VELogWarn("Text data file %s is not a JSON object; the text shows nothing%s%s", path.c_str(),
                      error.input.empty() ? "" : ": ", error.input.empty() ? "" : error.describe().c_str());
    } else if (named) {
        VELogWarn("Text data file %s cannot be read; the text shows nothing", path.c_str());
    }
    // The buffer belongs to this constructor and is released with free, whether or not it was
    // parsed. After a failed read data may still be null, which free accepts.
    free(data);
    // Has to come after loading, since the description decides whether there is a stroke.
    noteStrokePresence();
}

TextSourceProvider::TextSourceProvider(const rapidjson::Value& json, RenderManager* manager, bool embeddedAnimation)
    : mRenderManager(manager), mEmbeddedAnimation(embeddedAnimation),
      mBuilder(new TextBuilder(TextBuilder::kLoadEachTime)) {
    // JSON that is not an object leaves the builder in its initial state, without a message.
    if (json.IsObject()) loadFromJson(json);
    noteStrokePresence();
}

// The builder is borrowed: the destructor leaves it alone, so it must outlive this provider or be
// replaced through setBuilder. No animators are loaded here; they come through setAnimators.
TextSourceProvider::TextSourceProvider(TextBuilder* builder, RenderManager* manager, bool embeddedAnimation)
    : mRenderManager(manager), mOwnsBuilder(false), mEmbeddedAnimation(embeddedAnimation), mBuilder(builder) {
    noteStrokePresence();
}

// Builder and animator groups are deleted just when owned, as tracked by two separate flags,
// because either can be swapped for a borrowed one on its own. The atlas texture is a bare GL
// name, so its deletion depends on a GL table being there.
TextSourceProvider::~TextSourceProvider() {
    if (mOwnsBuilder) delete mBuilder;
    delete mDocument;
    releaseImage();
    delete mShader;
    delete mResolveShader;
    delete mDestination;
    delete mScratch;
    if (mOwnsAnimators) {
        for (TextAnimatorGroup* group : mAnimatorGroups) delete group;
    }
    if (mTexture != 0 && Driver::GL()) deleteTextures2D(1, &mTexture);
}

// Pixels and record were allocated differently, hence free for the one and delete for the other.
// The pointer is nulled so that a second call, or a rebuild that fails afterwards, finds no stale
// image.
void TextSourceProvider::releaseImage() {
    if (!mTextImage) return;
    free(mTextImage->pixels);
    delete mTextImage;
    mTextImage = nullptr;
}

// Borrowed groups are merely dropped from the list. Ownership returns to this provider because
// loadFromJson fills the list next with a group it makes itself.
void TextSourceProvider::clearAnimations() {
    delete mDocument;
    mDocument = nullptr;
    if (mOwnsAnimators) {
        for (TextAnimatorGroup* group : mAnimatorGroups) delete group;
    }
    mAnimatorGroups.clear();
    mOwnsAnimators = true;
}

// Old animations go first, even when the JSON then turns out not to be an object. The document
// member and the animators are read just when mEmbeddedAnimation is set; otherwise the text
// description alone is taken.
void TextSourceProvider::loadFromJson(const rapidjson::Value& json) {
    clearAnimations();
    if (!json.IsObject()) return;
    for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        if (name == "text_property" && member->value.IsObject()) {
            mBuilder->loadFromJson(member->value);
            mBuilder->font().setFontFromFile(mBuilder->font().registeredFont(mFilePath), "", "");
        } else if (mEmbeddedAnimation && name == "document" && member->value.IsObject()) {
            // JSON may repeat a member name; the last document object then wins and the earlier
            // one is released.
            delete mDocument;
            mDocument = new AnimateDocument(member->value);
        }
    }
    if (mEmbeddedAnimation) {
        // The group gets the whole object, not one member, and is added even if it holds nothing
        // to animate. Later steps therefore ask isValid before using it.
        mAnimatorGroups.push_back(new TextAnimatorGroup(json));
        generateAnimationTypes();
    }
}

// Merges the groups' bits into one mask; a document adds bit 1. The mask decides which values
// become vertex attributes, so whoever changes it after a shader exists must also set
// kRebuildShader, as setAnimators does.
void TextSourceProvider::generateAnimationTypes() {
    mAnimationTypes = 0;
    for (TextAnimatorGroup* group : mAnimatorGroups) {
        if (group) mAnimationTypes |= static_cast<uint32_t>(group->generateAnimationTypes());
    }
    if (mDocument) mAnimationTypes |= 1;
}

// These are the atlas pixels, not the drawn picture. The pointer is borrowed and dies with the
// next releaseImage, thus with any atlas rebuild.
unsigned char* TextSourceProvider::getCurrentFrameData() {
    if (mTextImage && mTextImage->valid) return static_cast<unsigned char*>(mTextImage->pixels);
    return nullptr;
}

// Records the state that readNextFrame compares against to notice a stroke that appears or
// disappears.
void TextSourceProvider::noteStrokePresence() { mHadStroke = hasStroke(); }

// Animated opacity alone does not count: without a stroke every character has the same colour, so
// overlaps can differ in alpha only. With a stroke, fill and stroke colours meet at varying
// opacity and need the scratch target.
bool TextSourceProvider::mixesColours() const {
    return fillSwitch() || strokeSwitch() || (opacitySwitch() && hasStroke());
}

// Stroke colour is a vertex attribute only if a stroke exists and bit 0x100 is set; a stroke
// without that bit takes its colour from a uniform.
bool TextSourceProvider::strokeSwitch() const {
    return hasStroke() && (mAnimationTypes & 0x100);
}

void TextSourceProvider::setUserTextData(const UserTextData* data) {
    if (!data) return;
    // Compared before the copy below overwrites the old values. The overrides reach the builder
    // later, through applyUserTextData; here just the atlas and animation work is requested. Null
    // means no new data and changes nothing.
    if (*data != mUserTextData) mRebuildFlags |= kTextAnimChanged | kRebuildTextMap;
    mUserTextData = *data;
}

void TextSourceProvider::setBuilder(TextBuilder* builder) {
    if (mOwnsBuilder) delete mBuilder;
    mBuilder = builder;
    mOwnsBuilder = false;
    // The image at hand came from the previous builder, so the next frame has to make a new atlas
    // and layout from this one.
    mRebuildFlags |= kRebuildTextMap;
}

void TextSourceProvider::setAnimators(std::vector<TextAnimatorGroup*>& groups) {
    if (mOwnsAnimators) {
        for (TextAnimatorGroup* group : mAnimatorGroups) delete group;
    }
    // The list of pointers is copied but the groups stay the caller's, who must keep them alive
    // while they are set here.
    mAnimatorGroups = groups;
    mOwnsAnimators = false;
    // Other animators may switch attributes on or off, which changes both the vertex layout and
    // the shader source.
    mRebuildFlags |= kTextAnimChanged | kRebuildShader;
    generateAnimationTypes();
}

Rect TextSourceProvider::getTextRect() const {
    // Whole pixels around the text: layout pixel (x, y) is picture pixel (x - left, y - top).
    const float left = std::floor(mTextRect.getLeft()), top = std::floor(mTextRect.getTop());
    // A text from 10.3 to 20.6 gives left 10 and width 21 - 10 = 11. A width of zero takes the
    // plain ceil instead and stays 0; rounding the edges outward would make it 11 - 10 = 1 and
    // hide that the text is empty.
    const float w = mTextRect.getSize().x, h = mTextRect.getSize().y;
    return Rect(left, top, w > 0.0f ? std::ceil(mTextRect.getRight()) - left : std::ceil(w),
                h > 0.0f ? std::ceil(mTextRect.getBottom()) - top : std::ceil(h));
}

// Measures the text as laid out, before animation and without the stroke margin. It takes the
// extent of each line, shifts it for the alignment and joins the lines. pictureFits relies on this
// to judge a size before any vertex data exists.
Rect TextSourceProvider::getPureTextRectWithoutAnim() const {
    if (!mBuilder || mLayoutData.empty()) return Rect();
    const bool vertical = mBuilder->geometry().textDirection() != TextBuilder::kHorizontalText;
    // The length along the line: vertical text runs down the box, so its height takes the place of
    // the width.
    const double boxLength = vertical ? mBuilder->geometry().boxHeight() : mBuilder->geometry().boxWidth();
    double totalLeft = 2147483647.0, totalTop = 2147483647.0;
    double totalRight = -2147483647.0, totalBottom = -2147483647.0;
    size_t first = 0;
    while (first < mLayoutData.size()) {
        size_t end = first;
        double left = 2147483647.0, top = 2147483647.0, right = -2147483647.0, bottom = -2147483647.0;
        // Records of one line must lie next to each other, as the layout order gives them; a line
        // number that came back later would be aligned as a separate line.
        while (end < mLayoutData.size() && mLayoutData[end].line == mLayoutData[first].line) {
            const Rect& r = mLayoutData[end].layoutRect;
            left = std::min(left, static_cast<double>(r.getLeft()));
            top = std::min(top, static_cast<double>(r.getTop()));
            right = std::max(right, static_cast<double>(r.getRight()));
            bottom = std::max(bottom, static_cast<double>(r.getBottom()));
            ++end;
        }
        double shift = 0.0;
        const double span = mBuilder->geometry().textType() == TextBuilder::kBoxText ? boxLength - (right - left) : left - right;
        if (mBuilder->geometry().alignment() == TextBuilder::kAlignRight) shift = span;
        if (mBuilder->geometry().alignment() == TextBuilder::kAlignCenter) shift = span * 0.5;
        totalLeft = std::min(totalLeft, left + shift);
        totalRight = std::max(totalRight, right + shift);
        totalTop = std::min(totalTop, top);
        totalBottom = std::max(totalBottom, bottom);
        first = end;
    }
    // Vertical text is laid out along x and turned afterwards. The turn swaps which corner is the
    // smaller one, hence the minimum and the absolute differences.
    if (mBuilder->geometry().textDirection() == TextBuilder::kVerticalText) {
        Affine rotate;
        rotate.setRotate(90.0f);
        const Vec2 a = rotate.getTransform(Vec2(static_cast<float>(totalLeft), static_cast<float>(totalTop)));
        const Vec2 b = rotate.getTransform(Vec2(static_cast<float>(totalRight), static_cast<float>(totalBottom)));
        return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
    }
    return Rect(static_cast<float>(totalLeft), static_cast<float>(totalTop), static_cast<float>(totalRight - totalLeft),
                static_cast<float>(totalBottom - totalTop));
}

// Ignores the frame numbers and answers whether anything could make the next picture differ. One
// pending flag, a set time, an override, an animated document or a valid animator group is enough
// to say no, even if the result would happen to look the same.
bool TextSourceProvider::sameFrame(long, long) {
    if (!mBuilder || !mTextImage || mRebuildFlags != 0 || mCurrentTime != kUnsetTime || mUserTextData.anyChanged() ||
        mBuilder->showsLosses())
        return false;
    if (mDocument && (mDocument->isAnimated() || mDocument->changed())) return false;
    for (TextAnimatorGroup* group : mAnimatorGroups)
        if (group && group->isValid()) return false;
    return true;
}

// May run more than once for the same overrides, since the change bits stay set until the picture
// is drawn or refused; atlasFits and the first readNextFrame both call it. Each step must
// therefore give the same result when repeated.
void TextSourceProvider::applyUserTextData() {
    // The user's overrides, each applied while its change bit is set.
    if (mUserTextData.fontFileChanged()) mBuilder->font().setFontFromFile(mUserTextData.getFontFile(), "", "");
    if (mUserTextData.fontSizeChanged()) mBuilder->look().setFontSize(static_cast<float>(mUserTextData.getFontSize()));
    if (mUserTextData.fillColorChanged()) {
        const Color c = mUserTextData.getFillColor();
        mBuilder->look().setFontColor(TextLook::convertColor(c.a(), c.r(), c.g(), c.b()));
    }
    if (mUserTextData.strokeColorChanged()) {
        const Color c = mUserTextData.getStrokeColor();
        mBuilder->look().setStrokeColor(TextLook::convertColor(c.a(), c.r(), c.g(), c.b()));
    }
    if (mUserTextData.strokeWidthChanged()) mBuilder->look().setStrokeWidth(mUserTextData.getStrokeWidth());
    if (mUserTextData.strokeStyleChanged()) {
        mBuilder->look().setStrokeStyle(mUserTextData.strokeOverFill() ? TextBuilder::kStrokeOverFill
                                                                : TextBuilder::kFillOverStroke);
        // The order of stroke and fill is written into the fragment shader source, unlike colours,
        // which are uniforms or attributes.
        mRebuildFlags |= kRebuildShader;
    }
    if (mUserTextData.contentChanged()) {
        mBuilder->setContent(mUserTextData.getContent());
        // The document gets the text too, because readNextFrame replaces the builder's content
        // with the document's value whenever the document reports a change.
        if (mDocument) mDocument->setContent(mUserTextData.getContent());
        mRebuildFlags |= kTextAnimChanged | kRebuildTextMap;
    }
}

// The cheaper question goes to the builder first; only then is the text laid out and the picture
// size tested. A text that yields no atlas or no characters counts as fitting, since it needs no
// picture. pending may be null, and cause is optional where this class writes it.
bool TextSourceProvider::atlasFits(const UserTextData* pending, std::string* cause) {
    if (!mBuilder) return true;
    setUserTextData(pending);
    applyUserTextData();
    if (!mBuilder->atlasFits(cause)) return false;
    // Laid out once here, and taken by the first frame.
    mAtlasAhead = buildAtlas();
    // Remembered so that readNextFrame can tell whether the overrides changed after this layout;
    // if they did, the atlas made here is not used.
    mAheadUserData = mUserTextData;
    return !mAtlasAhead || pictureFits(cause);
}

// Replaces image and layout together, as the atlas rectangles in mLayoutData refer to this very
// image. False means no image or no characters; the caller must then not go on to build vertices.
bool TextSourceProvider::buildAtlas() {
    releaseImage();
    // A new atlas is rasterised at the step known so far.
    if (mRebuildFlags & kTextAnimChanged) mBuilder->atlas().setRasterScale(rasterStep());
    mTextImage = mBuilder->cacheTextureAndLayout(mLayoutData);
    if (!mTextImage || mLayoutData.empty()) return false;
    mRebuildFlags |= kRebuildTextLayout;
    return true;
}

bool TextSourceProvider::pictureFits(std::string* cause) const {
    const Rect laid = getPureTextRectWithoutAnim();
    // The stroke margin counts on both sides, and a negative one, from a cell narrower than its
    // advance, counts as 0. A width of 100.2 with a margin of 3 gives ceil(106.2) + 1 = 108.
    const double margin = 2.0 * std::max(0.0f, strokeMargin());
    // One more pixel for a corner between whole pixels.
    const long long w = static_cast<long long>(std::ceil(laid.getSize().x + margin)) + 1;
    const long long h = static_cast<long long>(std::ceil(laid.getSize().y + margin)) + 1;
    if (pictureSizeAllowed(w, h)) return true;
    if (cause)
        *cause = "its " + std::to_string(mLayoutData.size()) + " characters at size " +
                 std::to_string(static_cast<long long>(std::lround(mBuilder->look().fontSize()))) + " make a picture of " +
                 std::to_string(w) + " x " + std::to_string(h) + ", not within the picture limits (" +
                 pictureLimitsText() + ")";
    return false;
}

// Order matters here: overrides first, then the document, which may replace the content, then the
// animators, then the atlas and layout, which need the final content, and last the vertices.
// Returns true if the text has an area to draw.
bool TextSourceProvider::readNextFrame(RenderManager*, long frameIndex) {
    if (!mBuilder) return false;
    // What the text loses is named once for the layer, at its first frame.
    mBuilder->setFrame(frameIndex);
    applyUserTextData();
    // Vertex layout and shader depend on whether a stroke exists.
    const bool strokeNow = hasStroke();
    if (strokeNow != mHadStroke) {
        mHadStroke = strokeNow;
        mRebuildFlags |= kRebuildShader;
    }

    if (mDocument) {
        mDocument->prepareForFrame(frameIndex);
        if (mDocument->changed()) {
            mBuilder->setContent(mDocument->readValue());
            mRebuildFlags |= kTextAnimChanged | kRebuildTextMap;
            // The atlas laid out ahead holds the old content, so it must not be taken.
            mAtlasAhead = false;
        }
    }
    for (TextAnimatorGroup* group : mAnimatorGroups) {
        if (!group || !group->isValid()) continue;
        // An explicit time, once set, takes precedence over the frame number for all groups.
        if (mCurrentTime == kUnsetTime) {
            group->prepareForFrame(frameIndex);
        } else {
            group->prepareForTime(mCurrentTime);
        }
        if (group->changed()) mRebuildFlags |= kTextAnimChanged;
    }

    // An atlas from atlasFits serves one frame at most. Its flags still ask for a new text map, so
    // without this test the same atlas would be built twice; the flag is left standing so that the
    // texture gets uploaded.
    const bool ahead = mAtlasAhead && !(mUserTextData != mAheadUserData);
    mAtlasAhead = false;
    if (ahead) {
        if (!mTextImage || mLayoutData.empty()) return false;
    } else if (!mTextImage || (mRebuildFlags & kRebuildTextMap)) {
        if (!buildAtlas()) return false;
    }

    // One record per laid-out character, matched by index. Without animators the records keep
    // their defaults.
    std::vector<AnimationData> records(mLayoutData.size());
    TextAnimationChanges changes;
    if (mRebuildFlags & kTextAnimChanged) {
        // Starts at 1, so characters that are shrunk do not lower the atlas resolution. Absolute
        // values are taken because a mirrored character has a negative scale but needs just as
        // many pixels.
        mLargestCharacterScale = 1.0f;
        if (!mAnimatorGroups.empty()) {
            changes = applyTextAnimators(mAnimatorGroups, records, mBuilder->look().fontSize(),
                                         Color(mBuilder->look().fontColor()), Color(mBuilder->look().strokeColor()));
            if (changes.layoutChanged) mRebuildFlags |= kRebuildTextLayout;
            for (const AnimationData& a : records)
                mLargestCharacterScale =
                    std::max({mLargestCharacterScale, std::fabs(a.scale.x), std::fabs(a.scale.y)});
        }
        // Characters shown larger than laid out get an atlas rasterised larger.
        const float step = rasterStep();
        // Exact comparison works because both sides are powers of two. The new image also refills
        // mLayoutData with other atlas rectangles, so texture and layout are both marked stale.
        if (step != mBuilder->atlas().rasterScale()) {
            mBuilder->atlas().setRasterScale(step);
            releaseImage();
            mTextImage = mBuilder->cacheTextureAndLayout(mLayoutData);
            if (!mTextImage || mLayoutData.empty()) return false;
            mRebuildFlags |= kRebuildTextMap | kRebuildTextLayout;
        }
    }

    if (!mTextImage) return false;
    const bool rebuild = (mRebuildFlags & (kRebuildTextMap | kRebuildTextLayout)) || changes.valuesChanged ||
                         changes.selectorsChanged;
    // layoutWithAnim has to run before the vertices are built, since they are taken from the frame
    // rectangles. If only values such as colour or position changed, the layout stands and the
    // vertices alone are redone.
    if (mRebuildFlags & kRebuildTextLayout) {
        mBuilder->layoutWithAnim(mLayoutData, records);
        buildVertexBuffer(records);
    } else if (rebuild) {
        buildVertexBuffer(records);
    }
    return !mTextRect.isEmpty();
}

// The cell is wider than the advance by one margin on each side. A cell of 52 atlas pixels at
// scale 2 is 26 wide; with an advance of 20 the margin is (26 - 20) / 2 = 3. The first character
// stands for the whole text.
float TextSourceProvider::strokeMargin() const {
    if (mLayoutData.empty()) return 0.0f;
    const double cell = mLayoutData[0].atlasRect.getSize().x / mBuilder->atlas().atlasScale();
    return static_cast<float>((cell - mLayoutData[0].advance) * 0.5);
}

// A display step of 2 and a largest character scale of 1.5 multiply to 3, which gives step 4.
float TextSourceProvider::rasterStep() const { return powerOfTwoStep(mDisplayStep * mLargestCharacterScale); }

float TextSourceProvider::displayStepFor(float scale) { return powerOfTwoStep(scale); }

void TextSourceProvider::setDisplayScale(float scale) {
    // Steps are compared rather than scales, so a zoom that stays within one step causes no new
    // atlas and no redraw.
    const float step = powerOfTwoStep(scale);
    if (step == mDisplayStep) return;
    mDisplayStep = step;
    // The atlas step follows at the next frame, the destination at the next update.
    mRebuildFlags |= kTextAnimChanged;
}

// Returns the map from layout space to the picture's space for one character, and in cell the
// frame rectangle grown by e on all sides. For vertical text the quarter turn comes first, then
// the skew, then scale, rotation and position.
Affine TextSourceProvider::characterTransform(const TextBuilder::LayoutData& L, const AnimationData& a, float e,
                                              bool capUpright, Rect& cell) const {
    cell = Rect(L.frameRect.getLeft() - e, L.frameRect.getTop() - e, L.frameRect.getSize().x + 2.0f * e,
                L.frameRect.getSize().y + 2.0f * e);
    const bool vertical = mBuilder->geometry().textDirection() != TextBuilder::kHorizontalText;
    Affine turn;
    turn.setRotate(90.0f);
    Vec2 origin;
    if (!vertical) {
        // The pivot is the middle of the cell on the baseline. Adding e back undoes the growth of
        // the cell, so a wider stroke does not move the pivot.
        origin = Vec2(cell.getLeft() + 0.5f * cell.getSize().x, cell.getTop() + e + L.ascent);
    } else {
        Vec2 c = cell.getCenter();
        // A character of more than one byte pivots no further right than half its ascent plus
        // descent, if the caller asks for the cap.
        if (capUpright && L.byteCount > 1) c.x = std::min(c.x, cell.getLeft() + 0.5f * (L.ascent + L.descent));
        // Skew and main transform act after the turn, so their pivot has to be given in turned
        // coordinates.
        origin = turn.getTransform(c);
    }
    Affine main;
    // The point at the anchor lands on the animated position; scale and rotation act around it.
    main.set(origin + a.anchor, origin + a.position, a.scale, a.rotation);
    Affine t = skewTransform(origin + a.anchor, a.skew);
    if (vertical) {
        Affine turned = turn;
        turned.multiply(t);
        t = turned;
    }
    t.multiply(main);
    return t;
}

void TextSourceProvider::Bounds::add(const Vec2& p) {
    // The old limit is the first argument, so a NaN coordinate loses each comparison and leaves
    // the limits as they are.
    minX = std::min(minX, static_cast<double>(p.x));
    maxX = std::max(maxX, static_cast<double>(p.x));
    minY = std::min(minY, static_cast<double>(p.y));
    maxY = std::max(maxY, static_cast<double>(p.y));
}

bool TextSourceProvider::startVertexData(const std::vector<AnimationData>& records) {
    mVertexData.clear();
    mLeftOut = 0;
    // An empty layout keeps the previous rect and draws nothing.
    if (records.empty() || mLayoutData.empty() || !mTextImage) {
        mInstanceCount = 0;
        return false;
    }
    // Layout and records are walked with one index, so the shorter of the two sets the count.
    mInstanceCount = static_cast<int>(std::min(records.size(), mLayoutData.size()));
    return true;
}

// These floats follow the ten fixed ones of each character. Their order of opacity, fill, stroke
// and the switches that include them must match the attribute list in buildShader, or each later
// character is read from the wrong place.
void TextSourceProvider::appendAnimatedValues(const AnimationData& a) {
    if (opacitySwitch()) mVertexData.push_back(a.opacity);
    if (fillSwitch()) {
        const float f[4] = {a.fillColor.r(), a.fillColor.g(), a.fillColor.b(), a.fillColor.a()};
        mVertexData.insert(mVertexData.end(), f, f + 4);
    }
    if (strokeSwitch()) {
        const float s[4] = {a.strokeColor.r(), a.strokeColor.g(), a.strokeColor.b(), a.strokeColor.a()};
        mVertexData.insert(mVertexData.end(), s, s + 4);
    }
}

// The region animated characters may occupy, centred on the text at rest. It is at least as large
// as that text, so characters that do not move stay inside, and otherwise as large as the picture
// limits allow.
Rect TextSourceProvider::characterWindow(float margin, bool capUpright) const {
    Bounds laid;
    const AnimationData still;
    for (const TextBuilder::LayoutData& L : mLayoutData) {
        Rect R;
        const Affine t = characterTransform(L, still, margin, capUpright, R);
        // Two opposite corners bound the cell as long as its sides stay parallel to the axes,
        // which the quarter turn of vertical text preserves.
        laid.add(t.getTransform(R.getPoint()));
        laid.add(t.getTransform(Vec2(R.getRight(), R.getBottom())));
    }
    // Two pixels kept for the whole-pixel rounding of the picture.
    const double budgetSide = std::sqrt(static_cast<double>(pictureMemoryBudget()) / 4.0);
    // The budget is divided by four bytes per pixel above. With 64 MiB that is 16777216 pixels, a
    // square of 4096, so the side becomes 4094 unless kMaxPictureSide is smaller.
    const double side = std::min(static_cast<double>(kMaxPictureSide), std::floor(budgetSide)) - 2.0;
    const double w = std::max(laid.maxX - laid.minX, side), h = std::max(laid.maxY - laid.minY, side);
    const double cx = 0.5 * (laid.minX + laid.maxX), cy = 0.5 * (laid.minY + laid.maxY);
    return Rect(static_cast<float>(cx - 0.5 * w), static_cast<float>(cy - 0.5 * h), static_cast<float>(w),
                static_cast<float>(h));
}

// One corner outside drops the whole character. This keeps a single far-flung character from
// growing the bounds until the entire picture is refused.
bool TextSourceProvider::insideWindow(const Rect& window, const Vec2 corners[4]) {
    for (int k = 0; k < 4; ++k) {
        const Vec2& p = corners[k];
        // A NaN corner is outside too.
        if (!(p.x >= window.getLeft() && p.x <= window.getRight() && p.y >= window.getTop() &&
              p.y <= window.getBottom())) {
            ++mLeftOut;
            return false;
        }
    }
    return true;
}

void TextSourceProvider::noteCharactersLeftOut() {
    if (mLeftOut == 0 || mLeftOutLogged) return;
    // One message for the life of the provider; an animation could otherwise log at every frame.
    mLeftOutLogged = true;
    VELogWarn("Text %s: %d character(s) moved past the picture limits are not drawn (%s)%s", mFilePath.c_str(),
              mLeftOut, pictureLimitsText().c_str(), DrawingPlace::suffix().c_str());
}

void TextSourceProvider::setTextBounds(const Bounds& b) {
    mTextRect = Rect(static_cast<float>(b.minX), static_cast<float>(b.minY), static_cast<float>(b.maxX - b.minX),
                     static_cast<float>(b.maxY - b.minY));
}

// Writes one run of floats per drawn character: four for the atlas cell, six for the affine map,
// then the animated values. The text rectangle comes from the same corners, so picture size and
// vertices agree.
void TextSourceProvider::buildVertexBuffer(std::vector<AnimationData>& records) {
    if (!startVertexData(records)) return;
    const float e = strokeMargin();
    const float atlasW = static_cast<float>(mTextImage->width);
    const float atlasH = static_cast<float>(mTextImage->height);
    Bounds bounds;
    const Rect window = characterWindow(e, true);
    const size_t count = static_cast<size_t>(mInstanceCount);
    // Counted again from zero, since characters outside the window write no floats and the
    // instance count must equal the number of runs written.
    mInstanceCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const TextBuilder::LayoutData& L = mLayoutData[i];
        const AnimationData& a = records[i];
        Rect R;
        const Affine t = characterTransform(L, a, e, true, R);
        const Vec2 corners[4] = {t.getTransform(R.getPoint()), t.getTransform(Vec2(R.getRight(), R.getTop())),
                                 t.getTransform(Vec2(R.getLeft(), R.getBottom())),
                                 t.getTransform(Vec2(R.getRight(), R.getBottom()))};
        if (!insideWindow(window, corners)) continue;
        ++mInstanceCount;
        for (const Vec2& corner : corners) bounds.add(corner);
        const Rect& atlasCell = L.atlasRect;
        // Atlas pixels become texture coordinates: a cell starting at 512 in an atlas 1024 wide
        // starts at 0.5.
        mVertexData.push_back(atlasCell.getLeft() / atlasW);
        mVertexData.push_back(atlasCell.getTop() / atlasH);
        mVertexData.push_back(atlasCell.getSize().x / atlasW);
        mVertexData.push_back(atlasCell.getSize().y / atlasH);

        // U maps the unit square onto the cell R.
        Affine m;
        m.m0 = R.getSize().x;
        m.m1 = 0.0f;
        m.m2 = R.getLeft();
        m.m3 = 0.0f;
        m.m4 = R.getSize().y;
        m.m5 = R.getTop();
        // The product takes the unit square to the cell and then to the character's final place,
        // so the shader needs a single 2 x 3 map per instance.
        m.multiply(t);
        const float affine[6] = {m.m0, m.m1, m.m2, m.m3, m.m4, m.m5};
        mVertexData.insert(mVertexData.end(), affine, affine + 6);
        appendAnimatedValues(a);
    }
    setTextBounds(bounds);
    noteCharactersLeftOut();
}

void TextSourceProvider::buildVBO() {
    // The quad is the same for every text and is uploaded once; the instance data is replaced at
    // each draw.
    if (!mQuadBuffer.ready()) {
        mQuadBuffer.upload(kUnitQuad, sizeof(kUnitQuad));
        mQuadBuffer.unbind();
    }
    mInstanceBuffer.upload(mVertexData.empty() ? nullptr : mVertexData.data(), mVertexData.size() * sizeof(float),
                           GL_DYNAMIC_DRAW);
    mInstanceBuffer.unbind();
}

// The attribute names here must be the ones buildShader binds, and the varying names the ones
// fragmentShaderSource reads.
std::string TextSourceProvider::animatedAttributeDeclarations() const {
    std::string lines;
    if (opacitySwitch()) lines += "attribute float opacity;\nvarying float alpha;\n";
    if (fillSwitch()) lines += "attribute vec4 fill;\nvarying vec4 fill_color;\n";
    if (strokeSwitch()) lines += "attribute vec4 stroke;\nvarying vec4 stroke_color;\n";
    return lines;
}

std::string TextSourceProvider::animatedVaryingCopies() const {
    std::string lines;
    if (opacitySwitch()) lines += "    alpha = opacity;\n";
    if (fillSwitch()) lines += "    fill_color = fill;\n";
    if (strokeSwitch()) lines += "    stroke_color = stroke;\n";
    return lines;
}

// Each value is declared under the same name whether it is a varying or a uniform, so the body
// below serves both cases. What is a uniform here must be set in useShaderWithUniforms.
std::string TextSourceProvider::fragmentShaderSource() const {
    const bool stroke = hasStroke();
    std::string fs = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
    fs += opacitySwitch() ? "varying float alpha;\n" : "uniform float alpha;\n";
    fs += fillSwitch() ? "varying vec4 fill_color;\n" : "uniform vec4 fill_color;\n";
    if (strokeSwitch()) {
        fs += "varying vec4 stroke_color;\n";
    } else if (stroke) {
        fs += "uniform vec4 stroke_color;\n";
    }
    fs += "varying vec2 uv;\nuniform sampler2D texture;\nvoid main() {\n    vec4 color = texture2D(texture, uv);\n";
    // The atlas holds fill coverage in alpha and, for stroked text, stroke coverage in blue.
    if (!stroke) {
        fs += "    gl_FragColor = vec4(fill_color.rgb, color.a * fill_color.a * alpha);\n";
    } else {
        fs +=
            "    vec4 fill = vec4(fill_color.rgb, color.a * fill_color.a);\n"
            "    vec4 stroke = vec4(stroke_color.rgb, color.b * stroke_color.a);\n";
        // Both branches lay one straight-alpha colour over the other. With fill alpha 0.5 over
        // stroke alpha 1, the result has alpha 0.5 + 1 * 0.5 = 1 and k = 0.5, half of each colour.
        // The test on frag_alpha avoids dividing by zero where neither covers.
        if (mBuilder->look().strokeStyle() != TextBuilder::kStrokeOverFill) {
            fs +=
                "    float frag_alpha = fill.a + stroke.a * (1.0 - fill.a);\n"
                "    float k = frag_alpha > 0.0 ? fill.a / frag_alpha : 0.0;\n"
                "    vec3 rgb = (1.0 - k) * stroke.rgb + k * fill.rgb;\n";
        } else {
            fs +=
                "    float frag_alpha = stroke.a + fill.a * (1.0 - stroke.a);\n"
                "    float k = frag_alpha > 0.0 ? stroke.a / frag_alpha : 0.0;\n"
                "    vec3 rgb = (1.0 - k) * fill.rgb + k * stroke.rgb;\n";
        }
        fs += "    gl_FragColor = vec4(rgb, frag_alpha * alpha);\n";
    }
    // Mixed colours go to the scratch target, which is blended premultiplied; resolveMixedColours
    // divides the alpha out again.
    if (mixesColours()) fs += "    gl_FragColor.rgb *= gl_FragColor.a;\n";
    fs += "}\n";
    return fs;
}

// Builds the vertex array and the shader from one attribute list, so that both see the same
// layout. The instance data must have been written under the same switches.
void TextSourceProvider::buildShader() {
    const bool opacity = opacitySwitch();
    const bool fill = fillSwitch();
    const bool strokeVarying = strokeSwitch();

    struct Attribute {
        const char* name;
        int size;
    };
    std::vector<Attribute> attributes = {{"offset_scale", 4}, {"affine_1", 4}, {"affine_2", 2}};
    if (opacity) attributes.push_back({"opacity", 1});
    if (fill) attributes.push_back({"fill", 4});
    if (strokeVarying) attributes.push_back({"stroke", 4});
    // Ten floats are fixed; opacity, fill and stroke add 1, 4 and 4. With all of them an instance
    // takes 19 floats, a stride of 76 bytes.
    int floats = 0;
    for (const Attribute& attribute : attributes) floats += attribute.size;

    mVertexArray.remake();
    mQuadBuffer.bind();
    GLVertexArray::pointFloats(0, 2, 8, 0);
    mInstanceBuffer.bind();
    int first = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
        // Location 0 is the quad corner, so the list starts at 1. The last argument makes these
        // attributes advance once per instance instead of once per corner.
        GLVertexArray::pointFloats(static_cast<unsigned int>(i + 1), attributes[i].size, 4 * floats,
                                   static_cast<size_t>(4 * first), 1);
        first += attributes[i].size;
    }
    GLVertexArray::unbind();
    mInstanceBuffer.unbind();
    delete mShader;
    mShader = nullptr;

    std::string vs =
        "attribute vec2 position;\nattribute vec4 offset_scale;\nattribute vec4 affine_1;\nattribute vec2 affine_2;\n";
    vs += animatedAttributeDeclarations();
    // The picture's corner is subtracted and the origin moved to its centre with y pointing up: in
    // a picture of 100 x 40, the layout point at that corner becomes (-50, 20).
    vs +=
        "uniform vec2 offset;\nuniform vec2 sourceSize;\nuniform mat4 projection;\nvarying vec2 uv;\n"
        "vec2 transform(vec2 p) {\n"
        "    return vec2(affine_1.x * p.x + affine_1.y * p.y + affine_1.z, affine_1.w * p.x + affine_2.x * p.y + "
        "affine_2.y);\n}\n"
        "void main() {\n"
        "    uv = position * offset_scale.zw + offset_scale.xy;\n"
        "    vec2 v = transform(position);\n"
        "    vec2 c = vec2(v.x - offset.x - sourceSize.x * 0.5, sourceSize.y * 0.5 - (v.y - offset.y));\n"
        "    gl_Position = projection * vec4(c.x, c.y, 0.0, 1.0);\n";
    vs += animatedVaryingCopies();
    vs += "}\n";

    const std::string fs = fragmentShaderSource();

    mShader = new GLShader(vs, fs);
    ShaderFaults::setOrigin(mShader, __FILE__);
    // The locations repeat the numbering given to the vertex array above; changing one side alone
    // would feed attributes with the wrong data.
    mShader->addAttributeBinding("position", 0);
    for (size_t i = 0; i < attributes.size(); ++i) {
        mShader->addAttributeBinding(attributes[i].name, static_cast<int>(i + 1));
    }
}

// Answers an update for which no flag is set. A refused picture stays refused with an empty
// texture; otherwise the last destination is handed out again without drawing.
bool TextSourceProvider::handBackUnchanged(GLTexture* texture) const {
    if (mPictureRefused) {
        if (texture) *texture = GLTexture();
        return false;
    }
    if (mDestination && texture) *texture = GLTexture(mDestination->grabTextureForRead(false));
    return true;
}

// Settles the picture size and makes the destination current and cleared. On false nothing has
// been pushed, so the caller must not pop; on true finishUpdate has to follow.
bool TextSourceProvider::pushTarget(DrawTarget& target, GLTexture* texture) {
    if (!Driver::GL() || !mFrameBufferManager) return false;
    // An empty rect never becomes a size: the previous (or a 10 x 10) target is cleared instead.
    const bool emptyRect = mTextRect.isEmpty();
    const Rect whole = getTextRect();
    target.x0 = emptyRect ? 0 : static_cast<int>(whole.getLeft());
    target.y0 = emptyRect ? 0 : static_cast<int>(whole.getTop());
    int w = emptyRect ? 0 : ceilToInt(whole.getSize().x);
    int h = emptyRect ? 0 : ceilToInt(whole.getSize().y);
    if (w <= 0) w = mTargetWidth > 0 ? mTargetWidth : 10;
    if (h <= 0) h = mTargetHeight > 0 ? mTargetHeight : 10;
    if (!pictureSizeAllowed(w, h)) {
        if (!mSizeRefusedLogged)
            VELogError("Text %s: picture of %d x %d not drawn: %s%s", mFilePath.c_str(), w, h,
                       pictureLimitsText().c_str(), DrawingPlace::suffix().c_str());
        mSizeRefusedLogged = true;
        // Remembered until the text changes: frames without a change do no work.
        mPictureRefused = true;
        mRebuildFlags = 0;
        mUserTextData.reset();
        if (texture) *texture = GLTexture();
        return false;
    }
    mPictureRefused = false;
    target.width = mTargetWidth = w;
    target.height = mTargetHeight = h;
    // One layout pixel on one picture pixel: the fraction of the text's
    // corner stays in the characters' places, never stretched away.
    mProjection.setOrtho(-w / 2.0f, w / 2.0f, h / 2.0f, -h / 2.0f, -1.0f, 100.0f);
    // The same text in destination pixels: the projection maps the layout onto
    // whatever size the destination has. Nothing to draw: nothing to enlarge.
    int step = emptyRect ? 1 : static_cast<int>(mDisplayStep);
    while (step > 1 && std::max(w, h) > TextBuilder::kMaxAtlasSide / step) step /= 2;
    mDrawnStep = step;
    const int dw = w * step, dh = h * step;
    if (!mDestination || mDestination->width() != dw || mDestination->height() != dh) {
        delete mDestination;
        mDestination = new GLRenderDestination(dw, dh);
    }
    mFrameBufferManager->pushDestination(mDestination);
    // Transparent texels carry the colour of the text's outer edge, so that
    // filtering the texture never mixes in another colour.
    const Color edge(hasStroke() ? mBuilder->look().strokeColor() : mBuilder->look().fontColor());
    GLPassScope clearing(GLPassState::clearTo(Color(edge.r(), edge.g(), edge.b(), 0.0f)));
    return true;
}

// The count can be zero although the text has characters, when all of them fell outside the
// window.
bool TextSourceProvider::hasCharactersToDraw() const {
    return mTextImage && !mTextRect.isEmpty() && mInstanceCount > 0;
}

// Gets the atlas texture and sets the blending that fits the shader's output. The scratch target
// is pushed after the atlas is known to exist, so a refusal leaves just the destination on the
// stack.
bool TextSourceProvider::prepareAtlasAndBlend() {
    if (mTexture != 0 && (mRebuildFlags & kRebuildTextMap)) {
        deleteTextures2D(1, &mTexture);
        mTexture = 0;
    }
    if (mTexture == 0) {
        // Made on unit 0, where the draw samples it.
        GLPassScope::unbindTexture(0);
        mTexture = createTexture2D(mTextImage->width, mTextImage->height, mTextImage->pixels);
        // Without its atlas no character is drawn (never an empty cell).
        if (mTexture == 0) {
            if (!mAtlasRefusedLogged)
                VELogError("Text %s is not drawn: its glyph atlas of %d x %d was refused", mFilePath.c_str(),
                           mTextImage->width, mTextImage->height);
            mAtlasRefusedLogged = true;
            return false;
        }
    }
    // Straight alpha out: text of one colour keeps that colour in every
    // texel (edges only lower the alpha); a fill and a stroke of fixed
    // colours blend over the stroke colour the target was cleared to;
    // characters of their own colours or opacity blend premultiplied in a
    // scratch target, divided out afterwards.
    if (mixesColours()) {
        const int w = mDestination->width(), h = mDestination->height();
        if (!mScratch || mScratch->width() != w || mScratch->height() != h) {
            delete mScratch;
            mScratch = new GLRenderDestination(w, h);
        }
        mFrameBufferManager->pushDestination(mScratch);
        // Tells resolveMixedColours that there is a target to pop; without it that call does
        // nothing.
        mScratchPushed = true;
        GLPassScope clearing(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f)));
        GLPassScope::setBlend(GLBlend::premultipliedOver());
    } else if (hasStroke()) {
        GLPassScope::setBlend(GLBlend::straightOver());
    } else {
        // Colour is overwritten and alpha accumulates: two overlapping edges of 0.5 give 0.5 + 0.5
        // * 0.5 = 0.75, in an unchanged colour.
        GLPassScope::setBlend(GLBlend{true, GL_ONE, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA});
    }
    return true;
}

namespace {

// Premultiplied texels as straight colour; a transparent texel takes the
// colour of its visible neighbours (or the edge colour), so that filtering
// the picture mixes no other colour into its edges.
const char kResolveShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\nuniform sampler2D texture;\nuniform vec2 texelStep;\nuniform vec3 edge;\n"
    "void main() {\n"
    "    vec4 p = texture2D(texture, textureCoords);\n"
    "    if (p.a > 0.0) {\n"
    "        gl_FragColor = vec4(min(p.rgb / p.a, vec3(1.0)), p.a);\n"
    "        return;\n"
    "    }\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int dy = -1; dy <= 1; ++dy)\n"
    "        for (int dx = -1; dx <= 1; ++dx)\n"
    "            sum += texture2D(texture, textureCoords + vec2(float(dx), float(dy)) * texelStep);\n"
    "    gl_FragColor = vec4(sum.a > 0.0 ? min(sum.rgb / sum.a, vec3(1.0)) : edge, 0.0);\n"
    "}\n";

}  // namespace

void TextSourceProvider::resolveMixedColours() {
    if (!mScratchPushed) return;
    mScratchPushed = false;
    // The scratch target has to leave the stack first: this makes the destination current again,
    // and the scratch texture is then read rather than drawn to.
    mFrameBufferManager->popDestination(false);
    if (!mResolveShader) {
        mResolveShader = new GLShader(kFlipQuadVertexShader, kResolveShader);
        ShaderFaults::setOrigin(mResolveShader, __FILE__);
        mResolveShader->addAttributeBinding("position", 0);
        mResolveShader->addAttributeBinding("inCoords", 1);
    }
    if (!mResolveQuad.ready()) mResolveQuad.upload(kFullTargetQuad);
    // The shader writes finished texels, transparent ones with a colour included, so they must
    // replace the destination instead of blending with it.
    GLPassScope::setBlend(GLBlend::off());
    const unsigned int scratch = mScratch->grabTextureForRead(false);
    const Color edge(hasStroke() ? mBuilder->look().strokeColor() : mBuilder->look().fontColor());
    mResolveShader->useProgram();
    mResolveShader->setUniformTexture("texture", GL_TEXTURE_2D, scratch, 0);
    mResolveShader->setUniform1f("flip", 1.0f);
    mResolveShader->setUniform2f("texelStep", 1.0f / static_cast<float>(mScratch->width()),
                                 1.0f / static_cast<float>(mScratch->height()));
    mResolveShader->setUniform3f("edge", edge.r(), edge.g(), edge.b());
    {
        // Scratch and destination have the same size, so each texel is read exactly; linear
        // sampling could mix neighbours in before the division.
        ScopedNearestSampling nearest(0, scratch);
        mResolveQuad.draw(*mResolveShader, GL_TRIANGLE_FAN);
    }
    mResolveShader->unuseProgram();
}

// Sets as uniforms just those values that are not vertex attributes under the current switches,
// mirroring the declarations in fragmentShaderSource.
void TextSourceProvider::useShaderWithUniforms(const DrawTarget& target) {
    mShader->useProgram();
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, mTexture, 0);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform2f("sourceSize", static_cast<float>(target.width), static_cast<float>(target.height));
    mShader->setUniform2f("offset", static_cast<float>(target.x0), static_cast<float>(target.y0));
    if (!opacitySwitch()) mShader->setUniform1f("alpha", 1.0f);
    if (!fillSwitch()) mShader->setUniform4f("fill_color", Color(mBuilder->look().fontColor()));
    if (hasStroke() && !(mAnimationTypes & 0x100)) {
        mShader->setUniform4f("stroke_color", Color(mBuilder->look().strokeColor()));
    }
}

void TextSourceProvider::endDraw() {
    mShader->unuseProgram();
    GLPassScope::setBlend(GLBlend::off());
}

// Also runs when no character was drawn, so the cleared picture is handed out and the target is
// popped in either case. The resolve comes first because it draws into the destination that is
// grabbed next.
bool TextSourceProvider::finishUpdate(GLTexture* texture, bool result) {
    resolveMixedColours();
    if (texture) *texture = GLTexture(mDestination->grabTextureForRead(false));
    mFrameBufferManager->popDestination(false);
    ++mPicturesDrawn;
    // The frame's changes are now in the picture. Clearing flags and change bits lets the next
    // update hand the picture back without work.
    mRebuildFlags = 0;
    mUserTextData.reset();
    return result;
}

bool TextSourceProvider::updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) {
    if (mRebuildFlags == 0) return handBackUnchanged(texture);
    DrawTarget target;
    if (!pushTarget(target, texture)) return false;
    const bool haveEntries = GLVertexArray::available();
    if (!haveEntries && !mMissingEntryLogged) {
        VELogError("TextSourceProvider: instanced drawing is not available, the text is not drawn");
        mMissingEntryLogged = true;
    }
    bool result = false;
    // prepareAtlasAndBlend stands last because it changes GL state and may push the scratch
    // target, which makes sense only when a draw follows.
    if (hasCharactersToDraw() && haveEntries && prepareAtlasAndBlend()) {
        buildVBO();
        // The buffers are filled first, as buildShader ties them into the vertex array. The shader
        // is kept across frames until kRebuildShader is set.
        if (!mShader || (mRebuildFlags & kRebuildShader)) buildShader();
        useShaderWithUniforms(target);
        mVertexArray.drawInstanced(GL_TRIANGLE_FAN, 0, 4, mInstanceCount);
        endDraw();
        result = true;
    }
    return finishUpdate(texture, result);
}

}  // namespace Core
}  // namespace Quorvane
