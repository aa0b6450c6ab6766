/*
 * Places each character's quad on the CPU and draws the whole text with a single indexed call.
 * buildVertexBuffer turns the animation records into mVertexData and mIndices. On a pending
 * rebuild, updateTextureWithCurrentFrameData pushes the target, uploads those vertices through
 * buildVBO, builds the shader when needed and draws. The opacity, fill and stroke switches decide
 * the vertex layout, so floatsPerVertex, buildVBO, buildShader and the clean-up after the draw
 * have to agree on their order and sizes.
 */
#include "text/TextSourceProvider2.h"

#include <algorithm>

#include "gl/GLBuffer.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/GLVertexArray.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

TextSourceProvider2::TextSourceProvider2(const std::string& path, RenderManager* manager, bool embeddedAnimation)
    : TextSourceProvider(path, manager, embeddedAnimation) {}

TextSourceProvider2::TextSourceProvider2(const rapidjson::Value& json, RenderManager* manager, bool embeddedAnimation)
    : TextSourceProvider(json, manager, embeddedAnimation) {}

TextSourceProvider2::TextSourceProvider2(TextBuilder* builder, RenderManager* manager, bool embeddedAnimation)
    : TextSourceProvider(builder, manager, embeddedAnimation) {}

TextSourceProvider2::~TextSourceProvider2() = default;

// Two floats of position and two of atlas coordinate come first, then one for opacity and four
// each for fill and stroke. With opacity and fill on, a vertex has 4 + 1 + 4 = 9 floats, a stride
// of 36 bytes in buildVBO.
int TextSourceProvider2::floatsPerVertex() const {
    return 4 + (opacitySwitch() ? 1 : 0) + (fillSwitch() ? 4 : 0) + (strokeSwitch() ? 4 : 0);
}

void TextSourceProvider2::buildVertexBuffer(std::vector<AnimationData>& records) {
    // Cleared before the early return, so a failed start leaves no indices from the previous text.
    mIndices.clear();
    if (!startVertexData(records)) return;
    const float e = strokeMargin();
    const float atlasW = static_cast<float>(mTextImage->width);
    const float atlasH = static_cast<float>(mTextImage->height);
    const size_t count = static_cast<size_t>(mInstanceCount);
    mVertexData.reserve(count * 4 * static_cast<size_t>(floatsPerVertex()));
    mIndices.reserve(count * 6);
    Bounds bounds;
    const Rect window = characterWindow(e, false);
    // The old value is kept in count as the loop limit; from here the member counts only the
    // characters that are kept.
    mInstanceCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const TextBuilder::LayoutData& L = mLayoutData[i];
        const AnimationData& a = records[i];
        Rect R;
        // Also fills R, the character's rectangle, which the corners below are taken from.
        const Affine t = characterTransform(L, a, e, false, R);
        // Top left, bottom left, bottom right, top right.
        const Vec2 placed[4] = {t.getTransform(R.getPoint()), t.getTransform(Vec2(R.getLeft(), R.getBottom())),
                                t.getTransform(Vec2(R.getRight(), R.getBottom())),
                                t.getTransform(Vec2(R.getRight(), R.getTop()))};
        // A skipped character adds no vertices, indices or bounds, so the kept ones stay
        // contiguous in the buffer.
        if (!insideWindow(window, placed)) continue;
        // Atlas pixels become fractions of the atlas size: a left edge at 128 in an atlas 512 wide
        // gives u = 0.25.
        const float u = L.atlasRect.getLeft() / atlasW;
        const float v = L.atlasRect.getTop() / atlasH;
        const float du = L.atlasRect.getSize().x / atlasW;
        const float dv = L.atlasRect.getSize().y / atlasH;
        const Vec2 uvs[4] = {Vec2(u, v), Vec2(u, v + dv), Vec2(u + du, v + dv), Vec2(u + du, v)};
        for (int k = 0; k < 4; ++k) {
            const Vec2& p = placed[k];
            bounds.add(p);
            const float vertex[4] = {p.x, p.y, uvs[k].x, uvs[k].y};
            mVertexData.insert(mVertexData.end(), vertex, vertex + 4);
            // Without instancing the values can't be shared by a quad, so they are repeated for
            // each of its four corners.
            appendAnimatedValues(a);
        }
        // Counts kept characters, not i: the third one kept gets base 8 and the indices 8, 9, 10,
        // 10, 8, 11.
        const int base = 4 * mInstanceCount++;
        const int quad[6] = {base, base + 1, base + 2, base + 2, base, base + 3};
        mIndices.insert(mIndices.end(), quad, quad + 6);
    }
    setTextBounds(bounds);
    noteCharactersLeftOut();
}

void TextSourceProvider2::buildVBO() {
    mInstanceBuffer.upload(mVertexData.empty() ? nullptr : mVertexData.data(), mVertexData.size() * sizeof(float),
                           GL_DYNAMIC_DRAW);
    const int stride = 4 * floatsPerVertex();
    auto point = [&](unsigned int location, int size, int firstFloat) {
        GLVertexArray::pointFloats(location, size, stride, static_cast<size_t>(4 * firstFloat));
    };
    point(0, 2, 0);
    point(1, 2, 2);
    // Locations and offsets close up when a switch is off: with only fill on, fill is at location
    // 2 and starts at float 4, byte 16. buildShader numbers its attributes by the same rule.
    unsigned int location = 2;
    int first = 4;
    if (opacitySwitch()) {
        point(location++, 1, first);
        first += 1;
    }
    if (fillSwitch()) {
        point(location++, 4, first);
        first += 4;
    }
    if (strokeSwitch()) point(location, 4, first);
}

void TextSourceProvider2::buildShader() {
    delete mShader;
    mShader = nullptr;
    const bool opacity = opacitySwitch();
    const bool fill = fillSwitch();
    const bool stroke = strokeSwitch();
    std::string vs = "attribute vec2 position;\nattribute vec2 input_uv;\n";
    vs += animatedAttributeDeclarations();
    // Moves the origin to the middle of the source and turns y upwards. With no offset and a 200
    // by 100 source, position (0, 0) becomes (-100, 50) and (200, 100) becomes (100, -50).
    vs +=
        "uniform vec2 offset;\nuniform vec2 sourceSize;\nuniform mat4 projection;\nvarying vec2 uv;\n"
        "void main() {\n"
        "    uv = input_uv;\n"
        "    vec2 c = vec2(position.x - offset.x - sourceSize.x * 0.5, sourceSize.y * 0.5 - (position.y - "
        "offset.y));\n"
        "    gl_Position = projection * vec4(c.x, c.y, 0.0, 1.0);\n";
    vs += animatedVaryingCopies();
    vs += "}\n";

    mShader = new GLShader(vs, fragmentShaderSource());
    ShaderFaults::setOrigin(mShader, __FILE__);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("input_uv", 1);
    int location = 2;
    if (opacity) mShader->addAttributeBinding("opacity", location++);
    if (fill) mShader->addAttributeBinding("fill", location++);
    if (stroke) mShader->addAttributeBinding("stroke", location);
}

bool TextSourceProvider2::canDrawUnsignedIntIndices() {
    // Negative means not asked yet; the answer is then kept as 0 or 1, so later calls neither
    // query nor log again.
    if (mIndexSupport < 0) {
        const bool supported = GLLimits::uintIndices();
        mIndexSupport = supported ? 1 : 0;
        if (!supported) VELogError("TextSourceProvider2: 32-bit indices are not available, the text is not drawn");
    }
    return mIndexSupport == 1;
}

bool TextSourceProvider2::updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) {
    if (mRebuildFlags == 0) return handBackUnchanged(texture);
    DrawTarget target;
    if (!pushTarget(target, texture)) return false;
    bool result = false;
    // The order matters: a text with no characters to draw stops here before index support is
    // queried or an error logged.
    if (hasCharactersToDraw() && canDrawUnsignedIntIndices() && prepareAtlasAndBlend()) {
        // Client-memory indices and this attribute layout need the default vertex array and no element buffer.
        GLVertexArray::unbind();
        GLBuffer::bindNone(GL_ELEMENT_ARRAY_BUFFER);
        buildVBO();
        // The switches shape the shader's source and attribute locations, so an existing shader is
        // replaced when either flag is set.
        if (!mShader || (mRebuildFlags & (kRebuildTextMap | kRebuildShader))) buildShader();
        useShaderWithUniforms(target);
        GLPassScope::drawClientElements(GL_TRIANGLES, static_cast<int>(mIndices.size()), GL_UNSIGNED_INT,
                                        mIndices.data());
        mInstanceBuffer.unbind();
        const unsigned int enabled = 2 + (opacitySwitch() ? 1 : 0) + (fillSwitch() ? 1 : 0) + (strokeSwitch() ? 1 : 0);
        // Attribute arrays stay enabled in the default vertex array until disabled, and later
        // draws would still read through them. The count matches buildVBO: two fixed attributes
        // plus one per active switch, at most five.
        for (unsigned int location = 0; location < enabled; ++location) GLVertexArray::disableAttribute(location);
        endDraw();
        result = true;
    }
    // Reached with or without a draw once the target is pushed; result stays false when nothing
    // was drawn.
    return finishUpdate(texture, result);
}

}  // namespace Core
}  // namespace Quorvane
