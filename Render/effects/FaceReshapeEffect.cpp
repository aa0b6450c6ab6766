/*
 * Stores the caller's faces and warps the picture around them in a single fragment shader. addFace
 * checks the points and lets FaceInfo derive the eye centres and the eye distance, which sets the
 * reach of the cheek, jaw, chin and eye warps. The shader's text is put together once per effect,
 * in the constructor, with one warp function per face number. drawSelf then picks the copy program
 * when the list is empty, or sends the strengths and the faces that have 68 points to the warp
 * program.
 */
#include "effects/FaceReshapeEffect.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/CallerValues.h"
#include "gl/GLPassState.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// (x, y, s, t) of a triangle strip over the whole target.
const float kStripQuad[16] = {1, 1, 1, 1, 1, -1, 1, 0, -1, 1, 0, 1, -1, -1, 0, 0};

const char kCopyFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 textureCoords;
uniform sampler2D texture;
void main() { gl_FragColor = texture2D(texture, textureCoords); }
)";

// Positions are pixels of the picture, y down from its top row. Each warp moves the sampled
// position; radii and weights are kept away from 0 so that no strength writes
// NaN into the picture.
const char kWarpHead[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 textureCoords;
uniform sampler2D texture;
uniform vec2 viewPort;
uniform float topRowFirst;
uniform float faceShaveStrength;
uniform float faceSlimStrength;
uniform float chinChangeStrength;
uniform float eyeEnlargeStrength;
uniform float mouthAdjustStrength;
uniform float noseLengthStrength;
uniform float noseWidthStrength;
uniform int numFaces;
uniform vec2 landmarks1[68];
uniform vec2 landmarks2[68];
uniform vec2 landmarks3[68];
uniform float eyeDistance1;
uniform float eyeDistance2;
uniform float eyeDistance3;
uniform vec2 leftEyeCenter1;
uniform vec2 leftEyeCenter2;
uniform vec2 leftEyeCenter3;
uniform vec2 rightEyeCenter1;
uniform vec2 rightEyeCenter2;
uniform vec2 rightEyeCenter3;

// The picture around o moves toward d, fading to nothing at distance r.
vec2 curveWarp(vec2 p, vec2 o, vec2 d, float r) {
    return p - (d - o) * clamp(1.0 - length(p - o) / max(r, 1e-6), 0.0, 1.0);
}
vec2 pushToward(vec2 p, vec2 from, vec2 to, float k, float r) {
    return curveWarp(p, from, from + (to - from) * k, r);
}
vec2 scaleAbout(vec2 p, vec2 c, float w, float strength) {
    return strength >= 0.0 ? c + (p - c) * w : c + (p - c) / max(w, 1e-6);
}
vec2 eyeScale(vec2 p, vec2 c, float radius, float strength) {
    float k = abs(strength) * 0.12;
    float x = length(p - c) / max(radius, 1e-6);
    return scaleAbout(p, c, clamp(1.0 - k * (1.0 - x * x), 0.0, 1.0), strength);
}
// Relative signed distance to the ellipse of semi-axes ab about c: 1 near the
// centre, 0 on the ellipse, -1 at twice its size along an axis.
float ellipseDistance(vec2 pos, vec2 ab, vec2 c) {
    vec2 p = abs(pos - c);
    if (p.x > p.y) {
        p = p.yx;
        ab = ab.yx;
    }
    float l = ab.y * ab.y - ab.x * ab.x;
    float m = ab.x * p.x / l;
    float n = ab.y * p.y / l;
    float M = m * m;
    float N = n * n;
    float K = (M + N - 1.0) / 3.0;
    float K3 = K * K * K;
    float q = K3 + 2.0 * M * N;
    float d = K3 + M * N;
    float g = m + m * N;
    float co;
    if (d < 0.0) {
        float h = acos(clamp(q / K3, -1.0, 1.0)) / 3.0;
        float s = cos(h);
        float t = sin(h) * sqrt(3.0);
        float rx = sqrt(-K * (s + t + 2.0) + M);
        float ry = sqrt(-K * (s - t + 2.0) + M);
        co = (ry + sign(l) * rx + abs(g) / (rx * ry) - m) / 2.0;
    } else {
        float h = 2.0 * m * n * sqrt(d);
        float s = sign(q + h) * pow(abs(q + h), 1.0 / 3.0);
        float u = sign(q - h) * pow(abs(q - h), 1.0 / 3.0);
        float rx = -s - u - 4.0 * K + 2.0 * M;
        float ry = sqrt(3.0) * (s - u);
        float rm = sqrt(rx * rx + ry * ry);
        co = (ry / sqrt(rm - rx) + 2.0 * g / rm - m) / 2.0;
    }
    vec2 r = vec2(ab.x * co, ab.y * sqrt(1.0 - co * co));
    return length(r - p) / length(r) * sign(r.y - p.y);
}
)";

// One face's warps in their fixed order; '#' stands for the face number.
const char kFaceWarps[] = R"(
vec2 warpFace#(vec2 p) {
    float E = eyeDistance#;
    if (mouthAdjustStrength != 0.0) {
        vec2 c = vec2((landmarks#[48].x + landmarks#[54].x) * 0.5, (landmarks#[51].y + landmarks#[57].y) * 0.5);
        vec2 axes = vec2(0.6 * length(c - landmarks#[54]), length(c - landmarks#[51]));
        float e = clamp(ellipseDistance(p, axes, c), -2.0, 2.0);
        float w = clamp(1.0 - abs(mouthAdjustStrength) * 0.12 * (1.0 - e * e), 0.0, 1.0);
        p = scaleAbout(p, c, w, mouthAdjustStrength);
    }
    float scale = noseWidthStrength * 0.12;
    float radius = length(landmarks#[31] - landmarks#[35]) * 0.8;
    vec2 noseCentre = (landmarks#[30] + landmarks#[33]) * 0.5;
    p = pushToward(p, landmarks#[31], noseCentre, scale, radius);
    p = pushToward(p, landmarks#[35], noseCentre, scale, radius);
    scale = noseLengthStrength * 0.2;
    radius = 1.2 * max(length(landmarks#[29] - landmarks#[31]), length(landmarks#[29] - landmarks#[33]));
    p = pushToward(p, landmarks#[30], landmarks#[29], scale, radius);
    scale = faceSlimStrength * 0.05;
    p = pushToward(p, landmarks#[2], landmarks#[28], scale, E);
    p = pushToward(p, landmarks#[14], landmarks#[28], scale, E);
    p = pushToward(p, landmarks#[5], landmarks#[30], 0.6 * scale, 0.8 * E);
    p = pushToward(p, landmarks#[11], landmarks#[30], 0.6 * scale, 0.8 * E);
    scale = faceShaveStrength * 0.12;
    vec2 chinCentre = (landmarks#[8] + landmarks#[57]) * 0.5;
    p = pushToward(p, landmarks#[6], chinCentre, scale, E);
    p = pushToward(p, landmarks#[10], chinCentre, scale, E);
    p = pushToward(p, landmarks#[8], landmarks#[30], chinChangeStrength * 0.08, 1.25 * E);
    vec2 a = leftEyeCenter#;
    vec2 b = rightEyeCenter#;
    p = eyeScale(p, a + (b - a) * 0.05, 0.33 * E, eyeEnlargeStrength);
    p = eyeScale(p, b + (a - b) * 0.05, 0.33 * E, eyeEnlargeStrength);
    return p;
}
)";

const char kWarpMain[] = R"(
// Landmarks count rows from the picture's top, whichever way the input's
// rows are stored.
vec2 pictureCoords(vec2 t) { return vec2(t.x, topRowFirst > 0.5 ? t.y : 1.0 - t.y); }
void main() {
    vec2 p = pictureCoords(textureCoords) * viewPort;
    if (numFaces >= 1) p = warpFace1(p);
    if (numFaces >= 2) p = warpFace2(p);
    if (numFaces >= 3) p = warpFace3(p);
    gl_FragColor = sampleStraight(texture, pictureCoords(p / viewPort), texels);
}
)";

// Turns '#' into a digit in a fresh copy of the block, so "landmarks#[48]" becomes
// "landmarks2[48]" inside "warpFace2". The block must therefore hold no preprocessor line, whose
// '#' would be replaced too. The digits have to agree with kMaxFaces, the numbered uniforms in
// kWarpHead and the calls in kWarpMain. That last text uses sampleStraight and texels, which the
// joined texts do not declare, so the result goes through withStraightSampling.
std::string warpFragment() {
    std::string text = kWarpHead;
    for (char face : {'1', '2', '3'}) {
        std::string block = kFaceWarps;
        std::replace(block.begin(), block.end(), '#', face);
        text += block;
    }
    return withStraightSampling((text + kWarpMain).c_str());
}

// Both programs bind the same two attribute slots, as they are drawn with the one mQuad.
GLShader* makeProgram(const std::string& fragment) {
    GLShader* shader = new GLShader(kFlipQuadVertexShader, fragment);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

// A count of 0 leaves the old points in place and just clears the flag. Other counts than 136 are
// stored and marked valid, but the eye values stay as they were, 0 in a new FaceInfo; drawSelf
// goes by the number of floats, not by this flag.
void FaceReshapeEffect::FaceInfo::updateLandmark(const float* points, size_t count, float) {
    if (count == 0) {
        valid = false;
        return;
    }
    landmarks.assign(points, points + count);
    valid = true;
    if (count != kLandmarkFloats) return;
    // Points 36 and 39 are the corners of one eye, 42 and 45 those of the other. Corners at (100,
    // 200) and (140, 200) give the centre (120, 200); with the other centre at (200, 200) the
    // distance is 80, so the shader's cheek warps reach 80 pixels, the chin's 100 and the eyes'
    // 26.4.
    leftEyeCenter = (getLandmark(36) + getLandmark(39)) * 0.5f;
    rightEyeCenter = (getLandmark(42) + getLandmark(45)) * 0.5f;
    const Vec2 d = rightEyeCenter - leftEyeCenter;
    eyeDistance = std::sqrt(d.x * d.x + d.y * d.y);
}

Vec2 FaceReshapeEffect::FaceInfo::getLandmark(size_t index) const {
    // With 136 floats, index 67 reads floats 134 and 135, and index 68 already gives (0, 0).
    if (2 * index + 1 >= landmarks.size()) return Vec2(0.0f, 0.0f);
    return Vec2(landmarks[2 * index], landmarks[2 * index + 1]);
}

FaceReshapeEffect::FaceReshapeEffect(RenderLayer* layer)
    : RenderEffect(layer), mWarpShader(makeProgram(warpFragment())), mCopyShader(makeProgram(kCopyFragment)) {}

// Out of line: the copy constructor is exported.
FaceReshapeEffect::FaceReshapeEffect(const FaceReshapeEffect& other) = default;

FaceReshapeEffect::~FaceReshapeEffect() {
    mQuad.release();
    // The list holds plain pointers, so its own destruction would not free the faces.
    clearFaces();
}

// The change is noted even when the face is then refused. One unusable float refuses the whole
// face, while the number of floats is not checked here: a face of 10 floats is kept and listed by
// faces(), and drawSelf passes over it.
void FaceReshapeEffect::addFace(const float* points, size_t count) {
    noteChanged();
    if (count == 0 || !points) return;
    for (size_t i = 0; i < count; ++i) {
        if (std::isfinite(points[i]) && std::fabs(points[i]) <= kMaxCallerPixels) continue;
        VELogWarn("%s: face landmark float %zu of %zu (%g) is not a finite number within +-%g pixels; the face is "
                  "not added",
                  logPlace().c_str(), i, count, double(points[i]), double(kMaxCallerPixels));
        return;
    }
    FaceInfo* face = new FaceInfo();
    face->updateLandmark(points, count, static_cast<float>(height(false)));
    mFaces->push_back(face);
}

// Pointers taken from faces() before this call are dangling after it.
void FaceReshapeEffect::clearFaces() {
    noteChanged();
    for (FaceInfo* face : *mFaces) delete face;
    mFaces->clear();
}

void FaceReshapeEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    GLPassState state;
    state.blend = GLBlend::off();
    state.noDepth = true;
    GLPassScope pass(state);
    if (!mQuad.ready()) mQuad.upload(kStripQuad);
    const float flip = input.flipped ? -1.0f : 1.0f;
    if (mFaces->empty() || !parent()) {
        mCopyShader->useProgram();
        mCopyShader->setUniform1f("flip", flip);
        mCopyShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
        mQuad.draw(*mCopyShader, GL_TRIANGLE_STRIP);
        return;
    }
    // Must be in the same pixels as the landmarks, because the shader multiplies its 0 to 1
    // coordinates by it before comparing positions with them.
    const Vec2i size = context().size();
    GLShader& shader = *mWarpShader;
    shader.useProgram();
    shader.setUniform1f("flip", flip);
    shader.setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    setTexelsUniform(shader, "texels", input.id);
    shader.setUniform2f("viewPort", static_cast<float>(size.x), static_cast<float>(size.y));
    shader.setUniform1f("topRowFirst", input.flipped ? 1.0f : 0.0f);
    shader.setUniform1f("faceShaveStrength", mFaceShaveStrength);
    // The shader takes 0.05 of this: at strength 1, cheek points 2 and 14 move 5% of their way to
    // point 28, and jaw points 5 and 11 move 3% of theirs to point 30.
    shader.setUniform1f("faceSlimStrength", mFaceSlimStrength);
    shader.setUniform1f("chinChangeStrength", mChinChangeStrength);
    // At strength 1 the weight at the eye's centre is 1 - 0.12 = 0.88, so pixels read from 0.88 of
    // their distance and the eye grows. At -1 the distance is divided by 0.88 and the eye shrinks.
    shader.setUniform1f("eyeEnlargeStrength", mEyeEnlargeStrength);
    // The mouth's scaling is strongest on its ellipse, where the relative distance is 0, and fades
    // to none toward the centre and toward twice the ellipse's size.
    shader.setUniform1f("mouthAdjustStrength", mMouthAdjustStrength);
    shader.setUniform1f("noseLengthStrength", mNoseAdjustStrength);
    shader.setUniform1f("noseWidthStrength", mNoseWidthStrength);
    // Only faces of 68 points are warped; the warp reads exactly that many.
    int sent = 0;
    // A face that is passed over uses up no number: faces of 136, 10 and 136 floats become 1 and
    // 2. The numbers must have no gaps, since the shader compares them with numFaces. Faces after
    // the third usable one are left out.
    for (const FaceInfo* face : *mFaces) {
        if (sent == kMaxFaces) break;
        if (face->landmarks.size() != kLandmarkFloats) continue;
        const std::string n = std::to_string(++sent);
        shader.setUniform2f("leftEyeCenter" + n, face->leftEyeCenter);
        shader.setUniform2f("rightEyeCenter" + n, face->rightEyeCenter);
        shader.setUniform2fv("landmarks" + n, face->landmarks.data(), static_cast<int>(kLandmarkFloats / 2));
        shader.setUniform1f("eyeDistance" + n, face->eyeDistance);
    }
    // Uniforms of higher numbers may still hold an earlier draw's face; this count keeps the
    // shader from using them. At 0 no position moves.
    shader.setUniform1i("numFaces", sent);
    mQuad.draw(shader, GL_TRIANGLE_STRIP);
}

}  // namespace Core
}  // namespace Quorvane
