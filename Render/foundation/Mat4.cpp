/*
 * Builds, combines and takes apart 4x4 transforms held in the flat array m, stored column by
 * column. The set methods overwrite the matrix, while translate, scale and rotate multiply on the
 * right and so act in the axes the matrix already has. Products go through the static mult, which
 * finishes its result before writing and so allows an operand as output. compose and decompose
 * convert between a matrix and position, rotation and scale. The composition and GL conversions at
 * the end wrap a matrix between two frame changes.
 */
#include "foundation/Mat4.h"

#include <cmath>
#include <cstring>

namespace Quorvane {
namespace Core {

Mat4::Mat4() { setIdentity(); }

Mat4::Mat4(bool identity) {
    if (identity) {
        setIdentity();
    } else {
        setZero();
    }
}

Mat4::Mat4(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7,
           float e8, float e9, float e10, float e11, float e12, float e13, float e14, float e15,
           bool columnOrder) {
    const float v[16] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15};
    for (int i = 0; i < 16; ++i) m[i] = v[i];
    // The values went in as storage order, so row-by-row input is put right by transposing. With
    // columnOrder false, e3, the end of the first row, moves from m[3] to m[12], the x
    // translation.
    if (!columnOrder) setTranspose();
}

Mat4::Mat4(const float* p, bool columnOrder) {
    for (int i = 0; i < 16; ++i) m[i] = p[i];
    if (!columnOrder) setTranspose();
}

Mat4::Mat4(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& d, bool rows) {
    setColumn(0, a);
    setColumn(1, b);
    setColumn(2, c);
    setColumn(3, d);
    if (rows) setTranspose();
}

// The digits in the names are row and column, both from 1, so e14, e24 and e34 are the translation
// and land in m[12], m[13] and m[14].
void Mat4::set(float e11, float e12, float e13, float e14, float e21, float e22, float e23,
               float e24, float e31, float e32, float e33, float e34, float e41, float e42,
               float e43, float e44) {
    *this = Mat4(e11, e12, e13, e14, e21, e22, e23, e24, e31, e32, e33, e34, e41, e42, e43, e44,
                 false);
}

bool Mat4::operator==(const Mat4& o) const {
    for (int i = 0; i < 16; ++i) {
        // Written as a negated <= so that a NaN on either side makes the matrices unequal; a plain
        // > test would let it pass. The tolerance is absolute, whatever the size of the values.
        if (!(fabsf(m[i] - o.m[i]) <= 1e-6f)) return false;
    }
    return true;
}

bool Mat4::operator!=(const Mat4& o) const { return !(*this == o); }

void Mat4::setZero() {
    for (float& v : m) v = 0.0f;
}

void Mat4::setIdentity() {
    setZero();
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Resets this matrix and returns it for chaining; it is not a getter for a constant.
Mat4& Mat4::identity() {
    setIdentity();
    return *this;
}

// Elements of one row lie four apart in storage, those of a column side by side. Neither this nor
// the other row and column accessors check i, which must be 0 to 3.
void Mat4::setRow(int i, const Vec4& v) {
    m[i] = v.x;
    m[4 + i] = v.y;
    m[8 + i] = v.z;
    m[12 + i] = v.w;
}

Vec4 Mat4::getRow(int i) const { return Vec4(m[i], m[4 + i], m[8 + i], m[12 + i]); }

void Mat4::setColumn(int i, const Vec4& v) {
    m[4 * i] = v.x;
    m[4 * i + 1] = v.y;
    m[4 * i + 2] = v.z;
    m[4 * i + 3] = v.w;
}

Vec4 Mat4::getColumn(int i) const { return Vec4(m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]); }

void Mat4::position(const Vec3& p) {
    m[12] = p.x;
    m[13] = p.y;
    m[14] = p.z;
}

void Mat4::setTranspose() {
    for (int r = 0; r < 4; ++r) {
        // Starts right of the diagonal so that each pair is swapped once; going over the full
        // square would swap every pair back.
        for (int c = r + 1; c < 4; ++c) {
            float t = m[4 * c + r];
            m[4 * c + r] = m[4 * r + c];
            m[4 * r + c] = t;
        }
    }
}

void Mat4::transpose(Mat4& out) const {
    // Works on a copy, so out may be this matrix and this one is otherwise left alone.
    Mat4 t(*this);
    t.setTranspose();
    out = t;
}

// The affine's m0, m1, m2 form the top row and m3, m4, m5 the second, with m2 and m5 as
// translation. The z axis passes through unchanged.
void Mat4::setWithAffine(const Affine& a) {
    setZero();
    m[0] = a.m0;
    m[4] = a.m1;
    m[12] = a.m2;
    m[1] = a.m3;
    m[5] = a.m4;
    m[13] = a.m5;
    m[10] = 1.0f;
    m[15] = 1.0f;
}

// Keeps only the x and y parts of the x, y and translation columns. Depth, tilt out of the plane
// and the bottom row are lost, so only a flat transform survives the round trip.
Affine Mat4::getAffine() const { return Affine(m[0], m[1], m[4], m[5], m[12], m[13]); }

Mat4 Mat4::operator+(const Mat4& b) const {
    Mat4 r(false);
    add(*this, b, r);
    return r;
}

Mat4 Mat4::operator-(const Mat4& b) const {
    Mat4 r(false);
    subtract(*this, b, r);
    return r;
}

Mat4 Mat4::operator*(float s) const {
    Mat4 r(*this);
    // Scales m[15] and the rest of the bottom row too, so multAndProject gives the same point as
    // before, apart from rounding. Use setScale or scale to resize geometry.
    for (float& v : r.m) v *= s;
    return r;
}

void Mat4::add(const Mat4& b) { add(*this, b, *this); }

void Mat4::subtract(const Mat4& b) { subtract(*this, b, *this); }

void Mat4::add(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int i = 0; i < 16; ++i) out.m[i] = a.m[i] + b.m[i];
}

void Mat4::subtract(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int i = 0; i < 16; ++i) out.m[i] = a.m[i] - b.m[i];
}

void Mat4::mult(const Mat4& a, const Mat4& b, Mat4& out) {
    // Collected in a local array because out may be a or b: writing straight to out would change
    // elements that later columns still read.
    float r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[4 * c + row] = a.m[row] * b.m[4 * c] + a.m[4 + row] * b.m[4 * c + 1] +
                             a.m[8 + row] * b.m[4 * c + 2] + a.m[12 + row] * b.m[4 * c + 3];
        }
    }
    memcpy(out.m, r, sizeof(r));
}

void Mat4::mult(const Mat4& b) { mult(*this, b, *this); }

Mat4 Mat4::operator*(const Mat4& b) const {
    Mat4 r(false);
    mult(*this, b, r);
    return r;
}

Vec4 Mat4::mult(const Vec4& v) const {
    return Vec4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
}

Vec4 Mat4::operator*(const Vec4& v) const { return mult(v); }

// Takes w as 1 and ignores the bottom row, so it suits affine matrices; points under a perspective
// matrix need multAndProject.
Vec3 Mat4::mult(const Vec3& v) const {
    return Vec3(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12],
                m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]);
}

Vec3 Mat4::operator*(const Vec3& v) const { return mult(v); }

// For directions and offsets, which must not move with the origin. The anchor form of decompose
// uses it to carry the anchor through rotation and scale.
Vec3 Mat4::multWithoutTranslate(const Vec3& v) const {
    return Vec3(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

Vec3 Mat4::multAndProject(const Vec3& v) const {
    Vec4 r = mult(Vec4(v, 1.0f));
    // The result is finite only if w is not 0. With a matrix from setPerspective w is -z, so
    // points at z = 0 have no projection.
    return Vec3(r.x / r.w, r.y / r.w, r.z / r.w);
}

namespace {
// Cofactor expansion shared by determinant() and getInverse().
struct Minors {
    // b00 to b05 are the 2x2 determinants of storage columns 0 and 1, b06 to b11 those of columns
    // 2 and 3. getInverse relies on this exact numbering.
    float b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11;
    explicit Minors(const float* a) {
        float a00 = a[0], a01 = a[1], a02 = a[2], a03 = a[3];
        float a10 = a[4], a11 = a[5], a12 = a[6], a13 = a[7];
        float a20 = a[8], a21 = a[9], a22 = a[10], a23 = a[11];
        float a30 = a[12], a31 = a[13], a32 = a[14], a33 = a[15];
        b00 = a00 * a11 - a01 * a10;
        b01 = a00 * a12 - a02 * a10;
        b02 = a00 * a13 - a03 * a10;
        b03 = a01 * a12 - a02 * a11;
        b04 = a01 * a13 - a03 * a11;
        b05 = a02 * a13 - a03 * a12;
        b06 = a20 * a31 - a21 * a30;
        b07 = a20 * a32 - a22 * a30;
        b08 = a20 * a33 - a23 * a30;
        b09 = a21 * a32 - a22 * a31;
        b10 = a21 * a33 - a23 * a31;
        b11 = a22 * a33 - a23 * a32;
    }
    float det() const {
        // Pairs each minor of the first two columns with the one on the complementary rows of the
        // last two. For setScale(2, 3, 4), b00 is 6 and b11 is 4, the other products are 0, and
        // the determinant is 24.
        return b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
    }
};
}  // namespace

float Mat4::determinant() const { return Minors(m).det(); }

bool Mat4::getInverse(Mat4& out) const {
    const float* a = m;
    Minors b(a);
    float det = b.det();
    if (det == 0.0f) {
        // When out is this matrix, the identity replaces the original values here, so a caller
        // that needs them after a failure must pass another matrix.
        out.setIdentity();
        return false;
    }
    float k = 1.0f / det;
    // The cofactors read a, which points at this matrix's own m, so they are gathered here and
    // copied out last. The bottom row is computed in full, which lets projections be inverted as
    // well. For setScale(2, 3, 4), r[0] is 3 * 4 / 24 = 0.5.
    float r[16];
    r[0] = (a[5] * b.b11 - a[6] * b.b10 + a[7] * b.b09) * k;
    r[1] = (a[2] * b.b10 - a[1] * b.b11 - a[3] * b.b09) * k;
    r[2] = (a[13] * b.b05 - a[14] * b.b04 + a[15] * b.b03) * k;
    r[3] = (a[10] * b.b04 - a[9] * b.b05 - a[11] * b.b03) * k;
    r[4] = (a[6] * b.b08 - a[4] * b.b11 - a[7] * b.b07) * k;
    r[5] = (a[0] * b.b11 - a[2] * b.b08 + a[3] * b.b07) * k;
    r[6] = (a[14] * b.b02 - a[12] * b.b05 - a[15] * b.b01) * k;
    r[7] = (a[8] * b.b05 - a[10] * b.b02 + a[11] * b.b01) * k;
    r[8] = (a[4] * b.b10 - a[5] * b.b08 + a[7] * b.b06) * k;
    r[9] = (a[1] * b.b08 - a[0] * b.b10 - a[3] * b.b06) * k;
    r[10] = (a[12] * b.b04 - a[13] * b.b02 + a[15] * b.b00) * k;
    r[11] = (a[9] * b.b02 - a[8] * b.b04 - a[11] * b.b00) * k;
    r[12] = (a[5] * b.b07 - a[4] * b.b09 - a[6] * b.b06) * k;
    r[13] = (a[0] * b.b09 - a[1] * b.b07 + a[2] * b.b06) * k;
    r[14] = (a[13] * b.b01 - a[12] * b.b03 - a[14] * b.b00) * k;
    r[15] = (a[8] * b.b03 - a[9] * b.b01 + a[10] * b.b00) * k;
    memcpy(out.m, r, sizeof(r));
    return true;
}

// The lengths of the three axis columns are compared squared, so one square root is enough. The
// sign is lost: a scale of -3 counts as 3.
float Mat4::getMaxScaleOnAxis() const {
    float sx = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    float sy = m[4] * m[4] + m[5] * m[5] + m[6] * m[6];
    float sz = m[8] * m[8] + m[9] * m[9] + m[10] * m[10];
    float mx = sx;
    if (sy > mx) mx = sy;
    if (sz > mx) mx = sz;
    return sqrtf(mx);
}

void Mat4::setTranslate(const Vec3& t) { setTranslate(t.x, t.y, t.z); }

void Mat4::setTranslate(float x, float y, float z) {
    setIdentity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

void Mat4::setScale(const Vec3& s) { setScale(s.x, s.y, s.z); }

void Mat4::setScale(float x, float y, float z) {
    setZero();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    m[15] = 1.0f;
}

// A positive quarter turn takes +y to +z. The Y version takes +z to +x and the Z version +x to +y.
void Mat4::setXRotation(float a) {
    float c = cosf(a);
    float s = sinf(a);
    setIdentity();
    m[5] = c;
    m[9] = -s;
    m[6] = s;
    m[10] = c;
}

void Mat4::setYRotation(float a) {
    float c = cosf(a);
    float s = sinf(a);
    setIdentity();
    m[0] = c;
    m[8] = s;
    m[2] = -s;
    m[10] = c;
}

void Mat4::setZRotation(float a) {
    float c = cosf(a);
    float s = sinf(a);
    setIdentity();
    m[0] = c;
    m[4] = -s;
    m[1] = s;
    m[5] = c;
}

// The axis-angle formula; about (0, 0, 1) it gives the same matrix as setZRotation. All sixteen
// elements are written, so nothing of the old matrix remains.
void Mat4::setRotation(float angle, float x, float y, float z) {
    Vec3 axis(x, y, z);
    axis.normalize();
    x = axis.x;
    y = axis.y;
    z = axis.z;
    float c = cosf(angle);
    float s = sinf(angle);
    float t = 1.0f - c;
    m[0] = t * x * x + c;
    m[4] = t * x * y - s * z;
    m[8] = t * x * z + s * y;
    m[1] = t * x * y + s * z;
    m[5] = t * y * y + c;
    m[9] = t * y * z - s * x;
    m[2] = t * x * z - s * y;
    m[6] = t * y * z + s * x;
    m[10] = t * z * z + c;
    m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void Mat4::setRotation(float angle, const Vec3& axis) { setRotation(angle, axis.x, axis.y, axis.z); }

// Expects a unit quaternion: nothing is normalised here, and another length would bring scale or
// skew into the columns. Translation and bottom row are reset.
void Mat4::setWithQuaternion(const Quaternion& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[4] = 2.0f * (x * y - w * z);
    m[8] = 2.0f * (x * z + w * y);
    m[1] = 2.0f * (x * y + w * z);
    m[5] = 1.0f - 2.0f * (x * x + z * z);
    m[9] = 2.0f * (y * z - w * x);
    m[2] = 2.0f * (x * z - w * y);
    m[6] = 2.0f * (y * z + w * x);
    m[10] = 1.0f - 2.0f * (x * x + y * y);
    m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void Mat4::compose(const Vec3& position, const Quaternion& q, const Vec3& scale) {
    // Must come first, since it clears the translation. scale may follow position because it
    // multiplies only the three axis columns.
    setWithQuaternion(q);
    this->position(position);
    this->scale(scale);
}

void Mat4::compose(const Vec3& anchor, const Vec3& position, const Quaternion& q,
                   const Vec3& scale) {
    // The anchor is scaled beforehand because translate runs before scale; the result equals R * S
    // * T(-anchor). With anchor x 10, scale 2, position 100 and no rotation, m[12] is 100 - 20 =
    // 80, and the anchor point lands on 2 * 10 + 80 = 100.
    Vec3 sa = anchor * scale;
    setWithQuaternion(q);
    this->position(position);
    translate(-sa.x, -sa.y, -sa.z);
    this->scale(scale);
}

void Mat4::decompose(Vec3& position, Quaternion& q, Vec3& scale) const {
    position.set(m[12], m[13], m[14]);
    float sx = Vec3(m[0], m[1], m[2]).length();
    float sy = Vec3(m[4], m[5], m[6]).length();
    float sz = Vec3(m[8], m[9], m[10]).length();
    // A rotation cannot hold a mirror, so a negative determinant is booked on x, whichever axis
    // was flipped. Scale (1, -1, 1) comes back as (-1, 1, 1) with a half turn about z; the product
    // is the same matrix.
    if (determinant() < 0.0f) sx = -sx;

    Mat4 r(*this);
    float s[3] = {sx, sy, sz};
    for (int c = 0; c < 3; ++c) {
        if (s[c] == 0.0f) {
            // A collapsed axis is reported as scale 1e-6 rather than 0, and its column is
            // multiplied instead of divided, which avoids a division by zero.
            s[c] = 1e-6f;
            for (int i = 0; i < 3; ++i) r.m[4 * c + i] *= 1000000.0f;
        } else {
            for (int i = 0; i < 3; ++i) r.m[4 * c + i] /= s[c];
        }
    }
    q.setWithMat4(r);
    scale.set(s[0], s[1], s[2]);
}

void Mat4::decompose(const Vec3& anchor, Vec3& position, Quaternion& q, Vec3& scale) const {
    decompose(position, q, scale);
    // The stored translation is position minus the transformed anchor, so adding that back
    // recovers the position given to compose: 80 + 2 * 10 = 100 in the example there.
    position += multWithoutTranslate(anchor);
}

// Depth runs from -1 at z = -near to 1 at z = -far. With near 1 and far 3, m[10] is -2 and m[14]
// is -3, so z = -3 gives (6 - 3) / 3 = 1. aspect must not be 0, and near and far must differ.
void Mat4::setPerspective(float fovy, float aspect, float near, float far) {
    float f = tanf(fovy * 0.5f);
    setZero();
    m[0] = 1.0f / f / aspect;
    m[5] = 1.0f / f;
    m[10] = (far + near) / (near - far);
    m[11] = -1.0f;
    m[14] = 2.0f * far * near / (near - far);
}

void Mat4::setFrustum(float left, float right, float bottom, float top, float near, float far) {
    setZero();
    m[0] = 2.0f * near / (right - left);
    m[5] = 2.0f * near / (top - bottom);
    // These two terms shift an off-centre window and become 0 when left = -right and bottom =
    // -top.
    m[8] = (right + left) / (right - left);
    m[9] = (top + bottom) / (top - bottom);
    m[10] = -(far + near) / (far - near);
    m[11] = -1.0f;
    m[14] = -2.0f * far * near / (far - near);
}

// Maps the box to -1..1 on each axis with w staying 1. For left 0 and right 200, m[0] is 0.01 and
// m[12] is -1, so x = 200 gives 1. Opposite sides must differ.
void Mat4::setOrtho(float left, float right, float top, float bottom, float near, float far) {
    setZero();
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = -2.0f / (far - near);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(far + near) / (far - near);
    m[15] = 1.0f;
}

void Mat4::setLookAt(const Vec3& eye, const Vec3& target, const Vec3& up) {
    Vec3 z = eye - target;
    // With the eye on the target there is no direction to normalise, so +z is taken as the
    // backward axis.
    if (z.lengthSquare() == 0.0f) z.set(0.0f, 0.0f, 1.0f);
    z.normalize();
    Vec3 x = up.cross(z);
    if (x.lengthSquare() == 0.0f) {
        z.z += 0.0001f;
        x = up.cross(z);
    }
    x.normalize();
    Vec3 y = z.cross(x);
    // The axes go into columns, so this is the camera's orientation in the world, not the inverse
    // that a view matrix needs. Elements outside the 3x3 part keep their values, so the matrix
    // should be initialised first.
    m[0] = x.x;
    m[1] = x.y;
    m[2] = x.z;
    m[4] = y.x;
    m[5] = y.y;
    m[6] = y.z;
    m[8] = z.x;
    m[9] = z.y;
    m[10] = z.z;
}

void Mat4::setLookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux,
                     float uy, float uz) {
    setLookAt(Vec3(ex, ey, ez), Vec3(tx, ty, tz), Vec3(ux, uy, uz));
}

Mat4& Mat4::getAEToGLConversionMatrix(float width, float height) {
    setIdentity();
    m[5] = -1.0f;
    m[10] = -1.0f;
    m[12] = -width * 0.5f;
    m[13] = height * 0.5f;
    return *this;
}

// Moves along the matrix's own axes: after setScale(2, 2, 2), translate(5, 0, 0) adds 10 to m[12].
// Row 3 is included so that projection matrices stay correct.
void Mat4::translate(float x, float y, float z) {
    for (int r = 0; r < 4; ++r) {
        m[12 + r] = x * m[r] + y * m[4 + r] + z * m[8 + r] + m[12 + r];
    }
}

void Mat4::translate(const Vec3& t) { translate(t.x, t.y, t.z); }

void Mat4::translate(const Vec4& t) { translate(t.x, t.y, t.z); }

// Scales the axis columns and leaves the translation alone, so the object grows about its own
// origin.
void Mat4::scale(float x, float y, float z) {
    for (int r = 0; r < 4; ++r) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
}

void Mat4::scale(const Vec3& s) { scale(s.x, s.y, s.z); }

void Mat4::scale(const Vec4& s) { scale(s.x, s.y, s.z); }

void Mat4::rotateX(float a) {
    Mat4 r;
    r.setXRotation(a);
    mult(r);
}

void Mat4::rotateY(float a) {
    Mat4 r;
    r.setYRotation(a);
    mult(r);
}

void Mat4::rotateZ(float a) {
    Mat4 r;
    r.setZRotation(a);
    mult(r);
}

// The turn is applied before what the matrix already does, so it is about the local origin and the
// translation stays.
void Mat4::rotate(float angle, float x, float y, float z) {
    Mat4 r;
    r.setRotation(angle, x, y, z);
    mult(r);
}

void Mat4::rotate(float angle, const Vec3& axis) { rotate(angle, axis.x, axis.y, axis.z); }

void Mat4::rotate(float angle, const Vec4& axis) { rotate(angle, axis.x, axis.y, axis.z); }

namespace {
// Composition space to the GL frame of a width x height composition.
Mat4 compositionFrame(float width, float height) {
    Mat4 k;
    // Given row by row: the last value of each of the first three rows is the translation.
    k.set(1, 0, 0, -width / 2, 0, -1, 0, height / 2, 0, 0, -1, 0, 0, 0, 0, 1);
    return k;
}

// The GL frame back to composition space (the inverse of compositionFrame).
Mat4 glFrame(float width, float height) {
    Mat4 k;
    k.set(1, 0, 0, width / 2, 0, -1, 0, height / 2, 0, 0, -1, 0, 0, 0, 0, 1);
    return k;
}
}  // namespace

// For a composition of 100 x 100, a scale by 2 about the top-left corner becomes a scale by 2 with
// translation (50, -50), since the GL origin is the centre. A pure move of (10, 20, 0) becomes
// (10, -20, 0).
Mat4 Mat4::compositionToGLFrame(const Mat4& m, float width, float height) {
    Mat4 out;
    mult(compositionFrame(width, height), m, out);
    mult(out, glFrame(width, height), out);
    return out;
}

Mat4 Mat4::glFrameToComposition(const Mat4& m, float width, float height) {
    Mat4 out;
    mult(glFrame(width, height), m, out);
    // out is both operand and result here, which mult allows.
    mult(out, compositionFrame(width, height), out);
    return out;
}

}  // namespace Core
}  // namespace Quorvane
