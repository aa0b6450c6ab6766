// Per-frame transforms of a layer and the conversions of matrices between
// composition space (origin top-left, y down, z into the screen) and the GL
// frame of a composition (origin at the centre, y up, z toward the viewer).
//
// Row i holds the transform at frame i of the layer's parent composition; a
// frame outside the rows (past the end or negative) takes the last row.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "foundation/Mat4.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class TransformManager {
public:
    // One row: anchor, position, scale, rotation (stored in radians) and
    // opacity, with its matrices cached until a setter changes the row.
    class TransformData {
    public:
        TransformData();
        // Reads "a", "p", "s" (2 or 3 numbers), "r" (z degrees, or [x, y, z]) and "t".
        explicit TransformData(const rapidjson::Value& json);
        TransformData(const TransformData& other);
        TransformData& operator=(const TransformData&) = delete;
        ~TransformData();

        Vec3& anchor() { return mAnchor; }
        Vec3& position() { return mPosition; }
        Vec3& scale() { return mScale; }
        // Degrees.
        Vec3 rotation() const;
        float alpha() const { return mAlpha; }

        void setAnchor(const Vec3& v);
        void setPosition(const Vec3& v);
        void setScale(const Vec3& v);
        // Degrees.
        void setRotation(const Vec3& degrees);
        // Opacity does not touch the cached matrices.
        void setAlpha(float alpha) { mAlpha = alpha; }
        // Marks the row dirty; with deleteNow the cached matrices go at once.
        void resetTransformCache(bool deleteNow);
        // Every value equal, bit for bit.
        bool sameValues(const TransformData& other) const;

        // T(position) * R * S(scale) * T(-anchor). The full form is cached; the
        // 2-D form (z rotation, x/y of anchor, position and scale) is not.
        Mat4 aeTransform(bool is2D);
        // The AE matrix converted to the GL frame of a w x h composition; the
        // full form is cached with the w and h of its first call.
        Mat4 transform(float width, float height, bool is2D);

    private:
        void read(const rapidjson::Value& json);

        bool mDirty = true;
        Vec3 mAnchor;
        Vec3 mPosition;
        Vec3 mScale{1.0f, 1.0f, 1.0f};
        Vec3 mRotation;
        float mAlpha = 1.0f;
        Mat4* mGLTransform = nullptr;
        Mat4* mAETransform = nullptr;
    };

    TransformManager();
    TransformManager(const TransformManager& other);
    TransformManager& operator=(const TransformManager&) = delete;
    virtual ~TransformManager();

    // K * m * K^-1, where K maps composition points of a width x height
    // composition to its GL frame: x' = x - w/2, y' = h/2 - y, z' = -z.
    static Mat4 ConvertCoordinateFrom2DTo3D(const Mat4& m, float width, float height);
    // The reverse: K^-1 * m * K.
    static Mat4 ConvertCoordinateFrom3DTo2D(const Mat4& m, float width, float height);

    static const Mat4 mIdentity;

    // The rows; rows appended by a caller are owned by the manager.
    std::vector<TransformData*>& transforms() { return mTransforms; }

    // Values at a frame; without rows: zero vectors (scale too), opacity 1.
    const Vec3& anchor(long long t) const;
    const Vec3& position(long long t) const;
    const Vec3& scale(long long t) const;
    Vec3 rotation(long long t) const;
    float alpha(long long t) const;
    // The rows of frames t0 and t1 hold the same values.
    bool sameAt(long long t0, long long t1) const;

    Mat4 aetransform(long long t, bool is2D);
    Mat4 aetransformWithAnchorOffset(long long t, bool is2D);
    // w, h: size of the parent composition.
    Mat4 transform(long long t, float width, float height, bool is2D);
    Mat4 transformWithAnchorOffset(long long t, float width, float height, bool is2D);

    // The anchor-offset matrix becomes a translation by minus the offset.
    void setAnchorOffset(const Vec3& offset);
    const Mat4& anchorOffsetTransform() const { return mAnchorOffsetTransform; }
    // Subtracts a non-zero offset from the anchor of every row.
    void removeAnchorOffsetFrameData(const Vec3& offset);

    // The row of frame t, appending copies of the last row (or a default row)
    // up to it; null for a negative frame.
    TransformData* createDataAtTime(long long t);
    void setAnchorAtTime(const Vec3& v, long long t);
    void setPositionAtTime(const Vec3& v, long long t);
    void setScaleAtTime(const Vec3& v, long long t);
    void setRotationAtTime(const Vec3& degrees, long long t);
    void setAlphaAtTime(float alpha, long long t);

    // Replaces the rows: an array gives one row per element, an object one row.
    void load(const rapidjson::Value& json);
    // Reads a data file (plain or packed) holding an array of rows; anything
    // unreadable leaves the rows as they were and returns false, with the
    // reason in `why` when given.
    bool load(const std::string& path, std::string* why = nullptr);
    // Replacement rows from frame t on (t <= 0 replaces everything).
    void loadNewData(const rapidjson::Value& json, long long t);

    void clear();
    // Drops every row's cached matrices.
    void unprepare();

private:
    TransformData* row(long long t) const;

    Mat4 mAnchorOffsetTransform;
    std::vector<TransformData*> mTransforms;
};

}  // namespace Core
}  // namespace Quorvane
