/*
 * Keeps a transform as a list of rows, one per frame, and turns a row into a matrix in composition
 * or GL coordinates on request. Rows come from JSON through the load methods or from the setters
 * for a frame, which repeat the last row until that frame exists. Readers go through row(), where
 * frames past the end get the last row, so a single row acts as a constant transform. The manager
 * owns the rows, and each row owns two cached matrices that are rebuilt after a change. A matrix
 * request therefore writes to the row, too.
 */
#include "renderer/TransformManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <rapidjson/error/en.h>

#include "foundation/Euler.h"
#include "foundation/JsonFields.h"
#include "foundation/Quaternion.h"
#include "log/corelog.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

namespace {

// Rotations are stored in radians but read, set and returned in degrees.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// [x, y] or [x, y, z] of numbers; z takes `z2` for two values. False (v untouched)
// for any other form.
bool readVector(const rapidjson::Value& json, float z2, Vec3& v) {
    if (!json.IsArray()) return false;
    const rapidjson::SizeType n = json.Size();
    if (n != 2 && n != 3) return false;
    // All elements are tested before the first is read, because GetFloat() requires a number.
    for (rapidjson::SizeType i = 0; i < n; ++i)
        if (!json[i].IsNumber()) return false;
    v.set(json[0].GetFloat(), json[1].GetFloat(), n == 3 ? json[2].GetFloat() : z2);
    return true;
}

// The accessors return a reference to this when there are no rows, so it must outlive the calls.
const Vec3 kZero;

// An opacity factor within 0..1 (NaN gives 0).
float opacityWithin(float alpha) { return alpha > 1.0f ? 1.0f : alpha >= 0.0f ? alpha : 0.0f; }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// "[160, 90, 1e+39]": numbers as written.
std::string numbersText(const rapidjson::Value& json) {
    // Reads doubles, so a number too large for a float is shown as 1e+39 and not as infinity. An
    // element that is no number is shown as 0.
    if (json.IsNumber()) return Json::describe(json);
    std::string text = "[";
    for (rapidjson::SizeType i = 0; json.IsArray() && i < json.Size(); ++i) {
        char number[32];
        snprintf(number, sizeof number, "%g", json[i].IsNumber() ? json[i].GetDouble() : 0.0);
        text += (i ? ", " : "") + std::string(number);
    }
    return text + "]";
}

// A value beyond what a float holds moves the layer out of every picture.
const char kFiniteExpected[] = "numbers between -3.4e38 and 3.4e38";

// [x, y] or [x, y, z] of numbers a float holds into `v`; any other value is
// named and leaves `v` as it is.
void readFiniteVector(const char* key, const rapidjson::Value& json, float z2, Vec3& v) {
    // Read into a local first, so a rejected value cannot leave `v` half changed. 1e+39 is a valid
    // JSON number but becomes infinite as a float, which the second test catches.
    Vec3 read;
    if (!readVector(json, z2, read)) {
        Json::unusable(key, json, "[x, y] or [x, y, z] numbers");
    } else if (!finite(read)) {
        Json::unusable(key, numbersText(json), kFiniteExpected, "ignored");
    } else {
        v = read;
    }
}

// Rows are added up to a frame a caller names: at most this many, 2 hours at 60 frames per second.
constexpr long long kMaxRows = 2LL * 3600LL * 60LL;

// The limit is 432000 rows: frame 431999 passes and 432000 is refused with a warning.
bool rowCountAllowed(long long frame) {
    if (frame < kMaxRows) return true;
    VELogWarn("Transform rows up to frame %lld refused: more than %lld rows", frame, kMaxRows);
    return false;
}

Mat4 compose(const Vec3& anchor, const Vec3& position, const Euler& euler, const Vec3& scale) {
    Quaternion q;
    q.setWithEuler(euler);
    Mat4 m;
    m.compose(anchor, position, q, scale);
    return m;
}

}  // namespace

// Serves as the result when there are no rows and as the mark for "no anchor offset".
const Mat4 TransformManager::mIdentity;

Mat4 TransformManager::ConvertCoordinateFrom2DTo3D(const Mat4& m, float width, float height) {
    return Mat4::compositionToGLFrame(m, width, height);
}

Mat4 TransformManager::ConvertCoordinateFrom3DTo2D(const Mat4& m, float width, float height) {
    return Mat4::glFrameToComposition(m, width, height);
}

// ---- TransformData ----

TransformManager::TransformData::TransformData() = default;

// Members that the JSON does not give keep their defaults; a value that is no object gives a
// default row.
TransformManager::TransformData::TransformData(const rapidjson::Value& json) { read(json); }

// The matrices are copied, not shared, because each row deletes its own. The dirty flag goes
// along, so the copy's cache is exactly as current as the original's.
TransformManager::TransformData::TransformData(const TransformData& other)
    : mDirty(other.mDirty),
      mAnchor(other.mAnchor),
      mPosition(other.mPosition),
      mScale(other.mScale),
      mRotation(other.mRotation),
      mAlpha(other.mAlpha),
      mGLTransform(other.mGLTransform ? new Mat4(*other.mGLTransform) : nullptr),
      mAETransform(other.mAETransform ? new Mat4(*other.mAETransform) : nullptr) {}

TransformManager::TransformData::~TransformData() {
    delete mGLTransform;
    delete mAETransform;
}

// Takes over the members that are present and leaves the others as they were. Unusable values are
// named and ignored, except for opacity, which is brought into range.
void TransformManager::TransformData::read(const rapidjson::Value& json) {
    if (!json.IsObject()) return;
    for (auto it = json.MemberBegin(); it != json.MemberEnd(); ++it) {
        const std::string key(it->name.GetString(), it->name.GetStringLength());
        const rapidjson::Value& v = it->value;
        if (key == "a") {
            readFiniteVector("a", v, 0.0f, mAnchor);
        } else if (key == "p") {
            readFiniteVector("p", v, 0.0f, mPosition);
        } else if (key == "s") {
            // Two values leave the depth scale at 1; a 0 would flatten the layer along z.
            readFiniteVector("s", v, 1.0f, mScale);
        } else if (key == "r") {
            // A single number turns about z: 90 is stored as (0, 0, 1.5708). Arrays need at least
            // three numbers, and further elements are ignored.
            Vec3 degrees;
            const bool number = v.IsNumber();
            if (number)
                degrees.set(0.0f, 0.0f, v.GetFloat());
            else if (v.IsArray() && v.Size() >= 3 && v[0].IsNumber() && v[1].IsNumber() && v[2].IsNumber())
                degrees.set(v[0].GetFloat(), v[1].GetFloat(), v[2].GetFloat());
            // An array of the wrong form leaves `degrees` at zero, passes this test and is named
            // in the last branch.
            if ((number || v.IsArray()) && !finite(degrees * kDegToRad)) {
                Json::unusable("r", numbersText(v), kFiniteExpected, "ignored");
            } else if (number || (v.IsArray() && v.Size() >= 3 && v[0].IsNumber() && v[1].IsNumber() &&
                                  v[2].IsNumber())) {
                mRotation = degrees * kDegToRad;
            } else {
                Json::unusable("r", v, "degrees or [x, y, z] degrees");
            }
        } else if (key == "t") {
            if (!v.IsNumber()) {
                Json::unusable("t", v, "a number");
            } else {
                mAlpha = opacityWithin(v.GetFloat());
                // The comparison shows whether the value was cut: 1.5 is stored as 1 and reported,
                // while 0.5 passes silently.
                if (mAlpha != v.GetFloat())
                    Json::unusable("t", v, "an opacity from 0 to 1", mAlpha == 0.0f ? "drawn as 0" : "drawn as 1");
            }
        }
    }
    mDirty = true;
}

Vec3 TransformManager::TransformData::rotation() const { return mRotation * kRadToDeg; }

// The setters only mark the row. The old matrices are deleted at the next matrix request, so
// several changes in a row cost one rebuild.
void TransformManager::TransformData::setAnchor(const Vec3& v) {
    mAnchor = v;
    mDirty = true;
}

void TransformManager::TransformData::setPosition(const Vec3& v) {
    mPosition = v;
    mDirty = true;
}

void TransformManager::TransformData::setScale(const Vec3& v) {
    mScale = v;
    mDirty = true;
}

void TransformManager::TransformData::setRotation(const Vec3& degrees) {
    mRotation = degrees * kDegToRad;
    mDirty = true;
}

// Without deleteNow the matrices stay allocated until the next request; with it their memory is
// freed at once.
void TransformManager::TransformData::resetTransformCache(bool deleteNow) {
    mDirty = true;
    if (deleteNow) {
        delete mGLTransform;
        delete mAETransform;
        mGLTransform = nullptr;
        mAETransform = nullptr;
    }
}

// The one place where the dirty flag is cleared. The full matrix is cached, while the 2D one is
// built on each call from x, y and the z rotation, with depth 0 and depth scale 1.
Mat4 TransformManager::TransformData::aeTransform(bool is2D) {
    if (mDirty) {
        resetTransformCache(true);
        mDirty = false;
    }
    if (!mAETransform)
        mAETransform = new Mat4(compose(mAnchor, mPosition,
                                        Euler(mRotation.x, mRotation.y, mRotation.z,
                                              Euler::kRotationOrderXyz),
                                        mScale));
    if (!is2D) return *mAETransform;
    return compose(Vec3(mAnchor.x, mAnchor.y, 0.0f), Vec3(mPosition.x, mPosition.y, 0.0f),
                   Euler(0.0f, 0.0f, mRotation.z, Euler::kRotationOrderXyz),
                   Vec3(mScale.x, mScale.y, 1.0f));
}

Mat4 TransformManager::TransformData::transform(float width, float height, bool is2D) {
    // Must come first: this call drops both cached matrices of a changed row, and without it the
    // GL matrix from before the change would be returned.
    Mat4 ae = aeTransform(false);
    if (!mGLTransform) mGLTransform = new Mat4(ConvertCoordinateFrom2DTo3D(ae, width, height));
    if (!is2D) return *mGLTransform;
    return ConvertCoordinateFrom2DTo3D(aeTransform(true), width, height);
}

// ---- TransformManager ----

TransformManager::TransformManager() = default;

TransformManager::TransformManager(const TransformManager& other)
    : mAnchorOffsetTransform(other.mAnchorOffsetTransform) {
    mTransforms.reserve(other.mTransforms.size());
    for (TransformData* d : other.mTransforms) mTransforms.push_back(new TransformData(*d));
}

TransformManager::~TransformManager() { clear(); }

// Null only when there are no rows. With three rows, frame 1 gives the second and frame 7 the
// last. A negative frame becomes a huge unsigned index and gives the last row as well.
TransformManager::TransformData* TransformManager::row(long long t) const {
    if (mTransforms.empty()) return nullptr;
    const unsigned long long index = static_cast<unsigned long long>(t);
    if (index < mTransforms.size()) return mTransforms[static_cast<size_t>(index)];
    return mTransforms.back();
}

// Compares the stored bytes, so 0 and -0 count as different and equal NaN bits as the same. The
// cached matrices play no part.
bool TransformManager::TransformData::sameValues(const TransformData& other) const {
    auto same = [](const Vec3& a, const Vec3& b) { return memcmp(&a, &b, sizeof(Vec3)) == 0; };
    return same(mAnchor, other.mAnchor) && same(mPosition, other.mPosition) && same(mScale, other.mScale) &&
           same(mRotation, other.mRotation) && memcmp(&mAlpha, &other.mAlpha, sizeof(float)) == 0;
}

// Two frames past the end share the last row and are equal without a comparison; with no rows, any
// two frames are equal.
bool TransformManager::sameAt(long long t0, long long t1) const {
    const TransformData* a = row(t0);
    const TransformData* b = row(t1);
    if (a == b) return true;
    return a && b && a->sameValues(*b);
}

// The reference must not be kept across load() or clear(), which delete the rows.
const Vec3& TransformManager::anchor(long long t) const {
    TransformData* d = row(t);
    return d ? d->anchor() : kZero;
}

const Vec3& TransformManager::position(long long t) const {
    TransformData* d = row(t);
    return d ? d->position() : kZero;
}

const Vec3& TransformManager::scale(long long t) const {
    TransformData* d = row(t);
    return d ? d->scale() : kZero;
}

Vec3 TransformManager::rotation(long long t) const {
    TransformData* d = row(t);
    return d ? d->rotation() : Vec3();
}

// Without rows the layer is fully opaque.
float TransformManager::alpha(long long t) const {
    TransformData* d = row(t);
    return d ? d->alpha() : 1.0f;
}

Mat4 TransformManager::aetransform(long long t, bool is2D) {
    TransformData* d = row(t);
    return d ? d->aeTransform(is2D) : mIdentity;
}

// The offset is multiplied on the right of the row's matrix; swapping the factors would give
// another result once the row rotates or scales.
Mat4 TransformManager::aetransformWithAnchorOffset(long long t, bool is2D) {
    if (mAnchorOffsetTransform == mIdentity) return aetransform(t, is2D);
    TransformData* d = row(t);
    if (!d) return mAnchorOffsetTransform;
    return d->aeTransform(is2D) * mAnchorOffsetTransform;
}

Mat4 TransformManager::transform(long long t, float width, float height, bool is2D) {
    TransformData* d = row(t);
    return d ? d->transform(width, height, is2D) : mIdentity;
}

Mat4 TransformManager::transformWithAnchorOffset(long long t, float width, float height,
                                                 bool is2D) {
    if (mAnchorOffsetTransform == mIdentity) return transform(t, width, height, is2D);
    // The offset is converted with the same width and height, so both factors are in GL
    // coordinates before they are multiplied.
    const Mat4 offset = ConvertCoordinateFrom2DTo3D(mAnchorOffsetTransform, width, height);
    TransformData* d = row(t);
    if (!d) return offset;
    return d->transform(width, height, is2D) * offset;
}

// Starts from the identity, so a second call replaces the offset and does not add to it. An offset
// of (10, 0, 0) is stored as a shift by -10.
void TransformManager::setAnchorOffset(const Vec3& offset) {
    mAnchorOffsetTransform.setIdentity();
    mAnchorOffsetTransform.setTranslate(-offset.x, -offset.y, -offset.z);
}

// Takes the offset out of the stored anchors themselves, so calling it twice subtracts twice.
// mAnchorOffsetTransform is not touched.
void TransformManager::removeAnchorOffsetFrameData(const Vec3& offset) {
    if (offset.isZero()) return;
    for (TransformData* d : mTransforms) d->setAnchor(d->anchor() - offset);
}

// Gives the row of a frame for writing and adds the missing ones. With two rows, frame 4 adds
// three copies of the second, which makes five. Null for a negative or refused frame, and the
// setters then change nothing.
TransformManager::TransformData* TransformManager::createDataAtTime(long long t) {
    if (t < 0 || !rowCountAllowed(t)) return nullptr;
    const size_t index = static_cast<size_t>(t);
    if (index < mTransforms.size()) return mTransforms[index];
    while (mTransforms.size() <= index)
        mTransforms.push_back(mTransforms.empty() ? new TransformData()
                                                  : new TransformData(*mTransforms.back()));
    return mTransforms[index];
}

// Changing a frame inside the list affects that frame alone. Changing the last row also affects
// all later frames, because row() repeats it.
void TransformManager::setAnchorAtTime(const Vec3& v, long long t) {
    if (TransformData* d = createDataAtTime(t)) d->setAnchor(v);
}

void TransformManager::setPositionAtTime(const Vec3& v, long long t) {
    if (TransformData* d = createDataAtTime(t)) d->setPosition(v);
}

void TransformManager::setScaleAtTime(const Vec3& v, long long t) {
    if (TransformData* d = createDataAtTime(t)) d->setScale(v);
}

void TransformManager::setRotationAtTime(const Vec3& degrees, long long t) {
    if (TransformData* d = createDataAtTime(t)) d->setRotation(degrees);
}

void TransformManager::setAlphaAtTime(float alpha, long long t) {
    if (TransformData* d = createDataAtTime(t)) d->setAlpha(opacityWithin(alpha));
}

// Replaces all rows: an array gives one row per element, an object a single row. Any other value
// leaves the list empty.
void TransformManager::load(const rapidjson::Value& json) {
    clear();
    if (json.IsArray()) {
        mTransforms.reserve(json.Size());
        for (const rapidjson::Value& element : json.GetArray())
            mTransforms.push_back(new TransformData(element));
    } else if (json.IsObject()) {
        mTransforms.push_back(new TransformData(json));
    }
}

// Unlike the JSON overload, this one refuses a single object. The old rows are deleted only after
// the file has been read and found to be an array, so a failure keeps them. `why` may be null.
bool TransformManager::load(const std::string& path, std::string* why) {
    rapidjson::Document doc;
    std::string reason;
    if (!readTemplateJsonFile(path, doc, reason)) {
        if (why) *why = reason;
        return false;
    }
    if (!doc.IsArray()) {
        if (why) *why = "does not hold an array of rows";
        return false;
    }
    load(static_cast<const rapidjson::Value&>(doc));
    return true;
}

// Adds rows from frame `t` on; at 0 or below it replaces everything. With two rows, frame 5 and an
// array of three, rows 2 to 4 repeat the second row and the new ones become 5 to 7.
void TransformManager::loadNewData(const rapidjson::Value& json, long long t) {
    if (t <= 0) {
        load(json);
        return;
    }
    const long long added = json.IsArray() ? static_cast<long long>(json.Size()) : 1;
    // Checked before anything is added, so a refused call leaves the rows as they were.
    if (!rowCountAllowed(t + added)) return;
    const size_t frame = static_cast<size_t>(t);
    // Without rows there is no last row to repeat: start from a default one.
    if (mTransforms.empty()) mTransforms.push_back(new TransformData());
    while (mTransforms.size() < frame)
        mTransforms.push_back(new TransformData(*mTransforms.back()));
    if (json.IsArray()) {
        for (const rapidjson::Value& element : json.GetArray())
            mTransforms.push_back(new TransformData(element));
        return;
    }
    TransformData* d = new TransformData(json);
    // After the filling above the list has at least `frame` rows, so the row is either appended or
    // put in the place of an old one, which is deleted first.
    if (mTransforms.size() == frame) {
        mTransforms.push_back(d);
    } else {
        delete mTransforms[frame];
        mTransforms[frame] = d;
    }
}

// The anchor offset is kept; only the rows go.
void TransformManager::clear() {
    for (TransformData* d : mTransforms) delete d;
    mTransforms.clear();
}

// Frees the matrices but keeps the rows, so the next request builds them again.
void TransformManager::unprepare() {
    for (TransformData* d : mTransforms) d->resetTransformCache(true);
}

}  // namespace Core
}  // namespace Quorvane
