// 4x4 float matrix stored column by column: m[4 * c + r] is row r, column c;
// the translation is m[12], m[13], m[14]. Acts on column vectors; A * B applies
// B first. Angles are in radians.
#pragma once

#include "common/QVCommon.h"
#include "foundation/Affine.h"
#include "foundation/Quaternion.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT Mat4 {
public:
    // The identity.
    Mat4();
    // The identity when true, all zeros when false.
    explicit Mat4(bool identity);
    // columnOrder: values in storage order; otherwise read row by row.
    Mat4(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8,
         float e9, float e10, float e11, float e12, float e13, float e14, float e15,
         bool columnOrder);
    Mat4(const float* p, bool columnOrder);
    // rows: a..d are rows 0..3; otherwise columns 0..3.
    Mat4(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& d, bool rows);
    Mat4(const Mat4& other) = default;
    Mat4& operator=(const Mat4& other) = default;

    // Values read row by row.
    void set(float e11, float e12, float e13, float e14, float e21, float e22, float e23,
             float e24, float e31, float e32, float e33, float e34, float e41, float e42,
             float e43, float e44);
    // All sixteen values within 1e-6 each.
    bool operator==(const Mat4& o) const;
    bool operator!=(const Mat4& o) const;

    void setZero();
    void setIdentity();
    Mat4& identity();

    void setRow(int i, const Vec4& v);
    Vec4 getRow(int i) const;
    void setColumn(int i, const Vec4& v);
    Vec4 getColumn(int i) const;
    // Sets the translation only.
    void position(const Vec3& p);
    void setTranspose();
    void transpose(Mat4& out) const;
    void setWithAffine(const Affine& a);
    Affine getAffine() const;

    Mat4 operator+(const Mat4& b) const;
    Mat4 operator-(const Mat4& b) const;
    Mat4 operator*(float s) const;
    void add(const Mat4& b);
    void subtract(const Mat4& b);
    static void add(const Mat4& a, const Mat4& b, Mat4& out);
    static void subtract(const Mat4& a, const Mat4& b, Mat4& out);
    // out = a * b; out may be a or b.
    static void mult(const Mat4& a, const Mat4& b, Mat4& out);
    // this = this * b
    void mult(const Mat4& b);
    // K * m * K^-1, where K maps composition points of a width x height
    // composition to its GL frame: x' = x - w/2, y' = h/2 - y, z' = -z.
    static Mat4 compositionToGLFrame(const Mat4& m, float width, float height);
    // The reverse: K^-1 * m * K.
    static Mat4 glFrameToComposition(const Mat4& m, float width, float height);
    Mat4 operator*(const Mat4& b) const;
    Vec4 mult(const Vec4& v) const;
    Vec4 operator*(const Vec4& v) const;
    // x, y, z of M * (v, 1), without division by w.
    Vec3 mult(const Vec3& v) const;
    Vec3 operator*(const Vec3& v) const;
    // x, y, z of M * (v, 0).
    Vec3 multWithoutTranslate(const Vec3& v) const;
    // x, y, z of M * (v, 1) divided by its w.
    Vec3 multAndProject(const Vec3& v) const;
    float determinant() const;
    // False and out = identity when the determinant is exactly 0; out may be this.
    bool getInverse(Mat4& out) const;
    float getMaxScaleOnAxis() const;

    void setTranslate(const Vec3& t);
    void setTranslate(float x, float y, float z);
    void setScale(const Vec3& s);
    void setScale(float x, float y, float z);
    void setXRotation(float a);
    void setYRotation(float a);
    void setZRotation(float a);
    // Rotation about the normalised axis (a zero axis becomes (1, 0, 0)).
    void setRotation(float angle, float x, float y, float z);
    void setRotation(float angle, const Vec3& axis);
    void setWithQuaternion(const Quaternion& q);
    // T(position) * R(q) * S(scale)
    void compose(const Vec3& position, const Quaternion& q, const Vec3& scale);
    // The layer transform T(position) * R(q) * S(scale) * T(-anchor).
    void compose(const Vec3& anchor, const Vec3& position, const Quaternion& q,
                 const Vec3& scale);
    void decompose(Vec3& position, Quaternion& q, Vec3& scale) const;
    void decompose(const Vec3& anchor, Vec3& position, Quaternion& q, Vec3& scale) const;
    // fovy is the full vertical field of view.
    void setPerspective(float fovy, float aspect, float near, float far);
    void setFrustum(float left, float right, float bottom, float top, float near, float far);
    // Note: top comes before bottom.
    void setOrtho(float left, float right, float top, float bottom, float near, float far);
    // Writes the rotation part only.
    void setLookAt(const Vec3& eye, const Vec3& target, const Vec3& up);
    void setLookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                   float uz);
    // Composition space (top-left origin, y down, z into the screen) to the GL
    // frame (centred, y up, z toward the viewer).
    Mat4& getAEToGLConversionMatrix(float width, float height);

    // this = this * X
    void translate(float x, float y, float z);
    void translate(const Vec3& t);
    void translate(const Vec4& t);
    void scale(float x, float y, float z);
    void scale(const Vec3& s);
    void scale(const Vec4& s);
    void rotateX(float a);
    void rotateY(float a);
    void rotateZ(float a);
    void rotate(float angle, float x, float y, float z);
    void rotate(float angle, const Vec3& axis);
    void rotate(float angle, const Vec4& axis);

    float m[16];
};

}  // namespace Core
}  // namespace Quorvane
