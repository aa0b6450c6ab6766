/*
 * Draws two pictures, a frame and a content, into the effect's target as textured triangle strips.
 * The per-frame values are picked first; the draw then fetches both pictures, works out their
 * rectangles in unscaled layer pixels and runs the two passes in the chosen order. Both passes
 * fill the same vertex list and end in one routine that scales the positions, uploads them and
 * draws. The rectangle of the frame depends on the size of the content, so both pictures are
 * fetched before either is drawn.
 */
#include "effects/SuperFrame.h"

#include <algorithm>

#include "effects/EffectJson.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Positions arrive in render-scaled layer pixels, y down; the projection maps
// the layer's centre to the target's.
const char kVertexShader[] = R"(
attribute vec3 position;
attribute vec3 input_uv;
uniform vec2 viewPort;
uniform mat4 uxform;
uniform lowp float flip;
varying vec2 uv;
void main() {
    vec2 vertex = vec2(position.x - viewPort.x * 0.5, viewPort.y * 0.5 - position.y);
    uv = vec2(input_uv.x, input_uv.y * sign(flip) + step(flip, 0.0));
    gl_Position = uxform * vec4(vertex, 0.0, 1.0);
}
)";

// Samples colour that is not multiplied by alpha and multiplies it again on output, giving (rgb *
// a, a), the form that the premultiplied blending in drawSelf expects.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D tex;
varying vec2 uv;
void main() {
    vec4 colourOut = sampleStraight(tex, uv, texels);
    gl_FragColor = vec4(colourOut.rgb, 1.0) * colourOut.a;
}
)";

// The bindings 0 and 1 must stay in step with the attribute indices that drawStrip sets and
// disables.
GLShader* newProgram() {
    GLShader* shader = new GLShader(kVertexShader, withStraightSampling(kFragmentShader));
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("input_uv", 1);
    return shader;
}

}  // namespace

// Built once on first use and shared by the instances: the entries hold pointers to members, so
// load and pick write into the effect passed to them.
const EffectParams<SuperFrame>& SuperFrame::params() {
    static const EffectParams<SuperFrame> params = [] {
        using S = SuperFrame;
        EffectParams<S> p(TrackRule::kUnsignedStart, 1, false);
        p.trackFrom("f_scale_t", 0, &S::mFrameScaleType, &S::mFrameScaleTrack, kIntegerOrZeroParam, 1);
        p.constant("frame_id", 1, &S::mFrameLayerId, kTextParam);
        p.constant("content_id", 2, &S::mContentLayerId, kTextParam);
        // Four edges take four places of the inline array, so the margin fills 3 to 6 and the next
        // entry starts at 7; in the same way the inset fills 8 to 11 and the order sits at 12.
        p.trackFrom("margin", 3, &S::mMargin, &S::mMarginTrack, kEdgesParam, FrameEdges());
        p.trackFrom("c_scale_t", 7, &S::mContentScaleType, &S::mContentScaleTrack, kIntegerOrZeroParam, 1);
        p.trackFrom("c_inset", 8, &S::mContentInset, &S::mContentInsetTrack, kEdgesParam, FrameEdges());
        p.trackFrom("c_order", 12, &S::mContentOrder, &S::mContentOrderTrack, kIntegerOrZeroParam, 1);
        return p;
    }();
    return params;
}

SuperFrame::SuperFrame(RenderLayer* layer) : RenderEffect(layer), mShader(newProgram()) { params().init(*this); }

SuperFrame::~SuperFrame() = default;

void SuperFrame::loadFromJson(const rapidjson::Value& json, Config* config) {
    // Only the data file form has values that change by frame; after an inline array
    // prepareForFrame leaves the loaded values alone.
    mHasAnimation = params().load(json, config, *this, *this) == EffectParams<SuperFrame>::Form::kFile;
}

void SuperFrame::prepareForFrame(long long frame) {
    if (mHasAnimation) params().pick(frame, *this, *this);
    RenderEffect::prepareForFrame(frame);
}

// One layer found is enough, because drawSelf skips the pass of the other and still draws this
// one.
bool SuperFrame::isValid() {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp) return false;
    return comp->layer(mContentLayerId) != nullptr || comp->layer(mFrameLayerId) != nullptr;
}

void SuperFrame::calculateVertexAndTextureCoords(const Rect& rect, const Vec2i& pictureSize,
                                                 std::vector<float>& vertices) const {
    NineSliceMesh::build(rect, pictureSize, mMargin, mFrameScaleType, vertices);
}

// Takes margins and insets off each side, then for fit centres the scaled content in what remains.
// A 200x100 layer with margins of 10 and no insets leaves 180x80; content of 100x100 gets the
// scale min(1.8, 0.8) = 0.8 and lands at (60, 10) with size 80x80. Fit divides by contentSize, so
// both sides must be above zero.
Rect SuperFrame::contentRect(const Vec2i& layerSize, const Vec2i& contentSize) const {
    const FrameEdges& m = mMargin;
    const FrameEdges& i = mContentInset;
    const float x = static_cast<float>(m.left + i.left), y = static_cast<float>(m.top + i.top);
    const float aw = static_cast<float>(layerSize.x - (m.left + i.left + m.right + i.right));
    const float ah = static_cast<float>(layerSize.y - (m.top + i.top + m.bottom + i.bottom));
    const float cw = static_cast<float>(contentSize.x), ch = static_cast<float>(contentSize.y);
    if (mContentScaleType == 2) {
        const float s = std::min(aw / cw, ah / ch);
        return Rect(x + (aw - cw * s) / 2.0f, y + (ah - ch * s) / 2.0f, cw * s, ch * s);
    }
    return Rect(x, y, aw, ah);
}

// Repeats the fit of contentRect and adds margins and insets back around the result, so the two
// must change together. With the numbers there the frame is at (50, 0) with size 100x100, exactly
// 10 outside the content on each side.
Rect SuperFrame::frameRect(const Vec2i& layerSize, const Vec2i& contentSize) const {
    const Rect whole(0.0f, 0.0f, static_cast<float>(layerSize.x), static_cast<float>(layerSize.y));
    if (mContentScaleType != 2 || contentSize.x <= 0 || contentSize.y <= 0) return whole;
    const FrameEdges& m = mMargin;
    const FrameEdges& i = mContentInset;
    const float A = static_cast<float>(layerSize.x - i.left - m.left - i.right - m.right);
    const float B = static_cast<float>(layerSize.y - i.top - m.top - i.bottom - m.bottom);
    const float cw = static_cast<float>(contentSize.x), ch = static_cast<float>(contentSize.y);
    const float s = std::min(B / ch, A / cw);
    return Rect((A - cw * s) / 2.0f, (B - ch * s) / 2.0f,
                cw * s + static_cast<float>(m.left + i.left + m.right + i.right),
                ch * s + static_cast<float>(m.top + i.top + m.bottom + i.bottom));
}

// Returns true only for a picture with a texture and a positive size. On false the outputs may
// already hold part of an answer, so callers must go by the result.
bool SuperFrame::layerPicture(const std::string& id, GLTexture incoming, const Vec2i& layerSize, long long frame,
                              GLTexture& picture, Vec2i& size) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    RenderLayer* layer = comp ? comp->layer(id) : nullptr;
    if (!layer) return false;
    if (layer == parent()) {
        picture = incoming;
        size = layerSize;
    } else {
        // The other layer has to be brought to this frame before its source picture is read, or it
        // could show the state of another frame.
        layer->prepareForFrame(frame);
        picture = layer->getSourceTexture();
        size = Vec2i(layer->width(false), layer->height(false));
    }
    return picture.id != 0 && size.x > 0 && size.y > 0;
}

void SuperFrame::drawSelf(GLTexture texture, long long frame) {
    if (!parent()) return;
    const Vec2i layerSize = context().size();
    const Vec2i renderSize = context().scaled(layerSize);
    if (renderSize.x <= 0 || renderSize.y <= 0) return;

    // A layer that is missing or has no picture skips its pass: its size would
    // divide by zero in the mesh and the placement.
    GLTexture frameTexture, contentTexture;
    Vec2i frameSize, contentSize;
    const bool hasFrame = layerPicture(mFrameLayerId, texture, layerSize, frame, frameTexture, frameSize);
    const bool hasContent = layerPicture(mContentLayerId, texture, layerSize, frame, contentTexture, contentSize);
    // A content that failed is passed as size zero, whatever layerPicture wrote, so the frame
    // covers the whole layer instead of hugging a picture that is not drawn.
    const Rect rect = frameRect(layerSize, hasContent ? contentSize : Vec2i(0, 0));

    GLPassScope pass(GLPassState{nullptr, GLBlend::premultipliedOver()});
    // The projection is rebuilt only when the render size changes. It is centred on zero to match
    // the vertex shader, which subtracts half the viewport: at a width of 200, x = 0 becomes -100
    // and x = 200 becomes 100.
    if (renderSize.x != mViewportSize.x || renderSize.y != mViewportSize.y) {
        const float W = static_cast<float>(renderSize.x), H = static_cast<float>(renderSize.y);
        mProjection.setOrtho(-W / 2.0f, W / 2.0f, H / 2.0f, -H / 2.0f, -1.0f, 100.0f);
        mViewportSize = renderSize;
    }
    auto framePass = [&] {
        if (hasFrame) drawFrame(frameTexture, mProjection, layerSize, rect, frameSize);
    };
    auto contentPass = [&] {
        if (hasContent) drawContent(contentTexture, mProjection, layerSize, contentSize);
    };
    if (mContentOrder == 1) {
        framePass();
        contentPass();
    } else if (mContentOrder == 2) {
        contentPass();
        framePass();
    }
}

void SuperFrame::drawFrame(GLTexture texture, Mat4& projection, const Vec2i& layerSize, const Rect& frameRect,
                           const Vec2i& frameSize) {
    calculateVertexAndTextureCoords(frameRect, frameSize, mVertices);
    drawStrip(texture, projection, layerSize, mVertices);
}

void SuperFrame::drawContent(GLTexture texture, Mat4& projection, const Vec2i& layerSize, const Vec2i& contentSize) {
    // Four vertices of six floats each, three for position and three for texture coordinates; this
    // replaces whatever strip the frame pass left in the list.
    mVertices.assign(24, 0.0f);
    const Rect area = contentRect(layerSize, contentSize);
    const float x0 = area.getLeft(), y0 = area.getTop();
    const float x1 = x0 + area.getSize().x, y1 = y0 + area.getSize().y;
    float du = 0.0f, dv = 0.0f;
    switch (mContentScaleType) {
        case 1: {
            // Cover: the overflow is cropped through the texture coordinates.
            const float aw = area.getSize().x, ah = area.getSize().y;
            const float cw = static_cast<float>(contentSize.x), ch = static_cast<float>(contentSize.y);
            // The larger ratio fills the area in both directions. For 100x100 content in 180x80, s
            // is 1.8, so du is 0 and dv is (1 - 80/180) / 2, about 0.28: the middle 44 percent of
            // the height shows.
            const float s = std::max(aw / cw, ah / ch);
            du = (1.0f - aw / (cw * s)) / 2.0f;
            dv = (1.0f - ah / (ch * s)) / 2.0f;
            break;
        }
        // contentRect has already applied fit or stretch, so the whole picture is used with no
        // crop. A type outside 1 to 3 draws no content.
        case 2:
        case 3:
            break;
        default:
            return;
    }
    // Strip order: top left, top right, bottom left, bottom right. Positions run downwards and v
    // runs upwards, so the top edge takes 1 - dv.
    DeSet2DBufferVertex(mVertices, 0, Vec2(x0, y0), Vec2(du, 1.0f - dv));
    DeSet2DBufferVertex(mVertices, 1, Vec2(x1, y0), Vec2(1.0f - du, 1.0f - dv));
    DeSet2DBufferVertex(mVertices, 2, Vec2(x0, y1), Vec2(du, dv));
    DeSet2DBufferVertex(mVertices, 3, Vec2(x1, y1), Vec2(1.0f - du, dv));
    drawStrip(texture, projection, layerSize, mVertices);
}

void SuperFrame::drawStrip(GLTexture texture, const Mat4& projection, const Vec2i& layerSize,
                           std::vector<float>& vertices) {
    if (vertices.empty()) return;
    const EffectContext& c = context();
    // Scales x and y in place and leaves the texture coordinates alone. A strip must therefore be
    // built anew for each draw; passing the same one twice would scale it twice.
    if (c.settings) {
        for (size_t i = 0; i + 1 < vertices.size(); i += 6) {
            vertices[i] = c.scaled(vertices[i]);
            vertices[i + 1] = c.scaled(vertices[i + 1]);
        }
    }
    const Vec2i viewPort = c.scaled(layerSize);
    mVertexBuffer.upload(vertices.data(), vertices.size() * sizeof(float));
    mShader->useProgram();
    mShader->setAttribute3fv(0, nullptr, 24);
    // With a buffer bound the pointer is a byte offset: the texture coordinates start 12 bytes in,
    // after three position floats, and a vertex is 24 bytes long.
    mShader->setAttribute3fv(1, reinterpret_cast<const float*>(12), 24);
    // A negative value makes the vertex shader turn v into 1 - v; a positive one keeps v.
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("tex", GL_TEXTURE_2D, texture.id, 0);
    setTexelsUniform(*mShader, "texels", texture.id);
    mShader->setUniform2f("viewPort", static_cast<float>(viewPort.x), static_cast<float>(viewPort.y));
    mShader->setUniformMatrix4f("uxform", projection);
    GLPassScope::drawArrays(GL_TRIANGLE_STRIP, 0, static_cast<int>(vertices.size() / 6));
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
    mVertexBuffer.unbind();
}

}  // namespace Core
}  // namespace Quorvane
