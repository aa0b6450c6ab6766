/*
 * Supplies the readers that turn effect JSON into typed parameters, grouped into one ParamFormat
 * constant per type. Each constant pairs a reader of consecutive elements, starting at a pointer,
 * with a reader of a single value, which for the compound types is an array. The element readers
 * refuse a wrong kind, while the array readers fill gaps with defaults. Below them, loadKeyedTrack
 * reads integer keyframes, and effectParamsData finds an effect's parameters inline or in a data
 * file.
 */
#include "effects/EffectParams.h"

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/NineSliceMesh.h"
#include "foundation/JsonFields.h"

namespace Quorvane {
namespace Core {

namespace {

// The division is done in double and narrowed afterwards: 51 with divisor 255 gives 0.2. On
// failure `out` keeps its value.
bool number(const rapidjson::Value& v, double divisor, float& out) {
    double d = 0.0;
    if (!Json::readNumber(v, d)) return false;
    out = static_cast<float>(d / divisor);
    return true;
}

// The element readers don't test `e`: it must point at as many elements as the format's count
// says.
bool numberAt(const rapidjson::Value* e, double divisor, float& out) { return number(*e, divisor, out); }

bool integer(const rapidjson::Value& v, double, int32_t& out) { return EffectJson::readInt32(&v, out); }

bool integerAt(const rapidjson::Value* e, double divisor, int32_t& out) { return integer(*e, divisor, out); }

// Succeeds for every value, so an unusable one becomes a 0 row where `integer` would refuse it.
bool integerOrZero(const rapidjson::Value& v, double, int32_t& out) {
    out = EffectJson::int32(&v);
    return true;
}

bool int32Row(const rapidjson::Value& v, double, int32_t& out) {
    int i = 0;
    if (!Json::readInt(v, i)) return false;
    out = i;
    return true;
}

// Up to n numbers of an array row, the missing ones `fill`.
template <size_t n>
bool numbersRow(const rapidjson::Value& v, double divisor, float fill, float (&c)[n]) {
    if (!v.IsArray()) return false;
    for (float& x : c) x = fill;
    // A missing element keeps `fill`, undivided, but one that is present and not a number reads 0.
    // As a colour with divisor 255, [255, 0] becomes (1, 0, 1, 1). Elements past n are ignored.
    for (rapidjson::SizeType i = 0; i < v.Size() && i < n; ++i)
        c[i] = static_cast<float>(EffectJson::number(v[i]) / divisor);
    return true;
}

// Strict counterpart of numbersRow: one element that isn't a number fails the whole group. `c` may
// then be partly written, so callers copy it to their output only after success.
template <size_t n>
bool numbersAt(const rapidjson::Value* e, double divisor, float (&c)[n]) {
    for (size_t i = 0; i < n; ++i)
        if (!number(e[i], divisor, c[i])) return false;
    return true;
}

bool tripleAt(const rapidjson::Value* e, double divisor, Vec3& out) {
    float c[3];
    if (!numbersAt(e, divisor, c)) return false;
    out.set(c[0], c[1], c[2]);
    return true;
}

bool tripleRow(const rapidjson::Value& v, double divisor, Vec3& out) {
    float c[3];
    if (!numbersRow(v, divisor, 0.0f, c)) return false;
    out.set(c[0], c[1], c[2]);
    return true;
}

bool pointAt(const rapidjson::Value* e, double divisor, Vec2& out) {
    float c[2];
    if (!numbersAt(e, divisor, c)) return false;
    out = Vec2(c[0], c[1]);
    return true;
}

bool pointRow(const rapidjson::Value& v, double divisor, Vec2& out) {
    float c[2];
    if (!numbersRow(v, divisor, 0.0f, c)) return false;
    out = Vec2(c[0], c[1]);
    return true;
}

bool colorAt(const rapidjson::Value* e, double divisor, Color& out) {
    float c[4];
    if (!numbersAt(e, divisor, c)) return false;
    out = Color(c[0], c[1], c[2], c[3]);
    return true;
}

// The fill of 1 makes a three-number colour opaque.
bool colorRow(const rapidjson::Value& v, double divisor, Color& out) {
    float c[4];
    if (!numbersRow(v, divisor, 1.0f, c)) return false;
    out = Color(c[0], c[1], c[2], c[3]);
    return true;
}

// Edges are whole numbers, so the divisor is ignored here and in edgesRow.
bool edgesAt(const rapidjson::Value* e, double, FrameEdges& out) {
    int32_t c[4];
    for (int i = 0; i < 4; ++i)
        if (!EffectJson::readInt32(&e[i], c[i])) return false;
    out = FrameEdges{c[0], c[1], c[2], c[3]};
    return true;
}

bool edgesRow(const rapidjson::Value& v, double, FrameEdges& out) {
    if (!v.IsArray()) return false;
    int32_t c[4] = {0, 0, 0, 0};
    for (rapidjson::SizeType i = 0; i < v.Size() && i < 4; ++i) c[i] = EffectJson::int32(&v[i]);
    out = FrameEdges{c[0], c[1], c[2], c[3]};
    return true;
}

bool text(const rapidjson::Value& v, double, std::string& out) {
    if (!v.IsString()) return false;
    out = v.GetString();
    return true;
}

bool textAt(const rapidjson::Value* e, double divisor, std::string& out) { return text(*e, divisor, out); }

}  // namespace

// The leading count equals the number of elements the first reader consumes, and the two must be
// changed together.
const ParamFormat<float> kNumberParam{1, numberAt, number, nullptr};
// The three integer formats share the element reader and differ only in how a single value is
// read.
const ParamFormat<int32_t> kIntegerParam{1, integerAt, integer, nullptr};
const ParamFormat<int32_t> kIntegerOrZeroParam{1, integerAt, integerOrZero, nullptr};
const ParamFormat<int32_t> kInt32Param{1, integerAt, int32Row, nullptr};
const ParamFormat<Vec3> kTripleParam{3, tripleAt, tripleRow, nullptr};
const ParamFormat<Vec2> kPointParam{2, pointAt, pointRow, nullptr};
const ParamFormat<Color> kColorParam{4, colorAt, colorRow, noteColourOutsideUnit};
const ParamFormat<FrameEdges> kEdgesParam{4, edgesAt, edgesRow, nullptr};
const ParamFormat<std::string> kTextParam{1, textAt, text, nullptr};

// `frame` and `value` live outside the loop, so an element lacking one inherits it: {index 0,
// value 3}, {index 10}, {index 20, value 7} adds 3 at 0, 3 at 10 and 7 at 20. Elements that aren't
// objects are skipped and don't count as the first. The track is emptied even when the result is
// false.
bool loadKeyedTrack(const rapidjson::Value& object, BakedTrack<int32_t>& track, int32_t& first) {
    track.clear();
    if (!object.IsObject()) return false;
    const rapidjson::Value* list = EffectJson::member(object, "value");
    if (!list || !list->IsArray() || list->Empty()) return false;
    int32_t frame = 0, value = 0;
    bool isFirst = true;
    for (const rapidjson::Value& element : list->GetArray()) {
        if (!element.IsObject()) continue;
        EffectJson::readInt32(EffectJson::member(element, "index"), frame);
        // The read runs for each object element, since it also stores the value; a failure ends
        // the load only before the first key is added.
        if (!EffectJson::readInt32(EffectJson::member(element, "value"), value) && isFirst) return false;
        track.addKey(frame, value);
        if (isFirst) first = value;
        isFirst = false;
    }
    return !isFirst;
}

// The result points into `effect` or into `file`, so both must outlive its use. An array means
// inline parameters and an object means a file's. A missing "data" gives null without a message,
// unlike one of the wrong kind.
const rapidjson::Value* effectParamsData(const rapidjson::Value& effect, Config* config, rapidjson::Document& file) {
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    if (!data || data->IsArray()) return data;
    if (!data->IsString()) {
        Json::unusable("data", *data, "an inline list of parameters or the name of a data file of them");
        return nullptr;
    }
    if (!EffectJson::loadDataDocument(config, data->GetString(), file) || !file.IsObject()) {
        Json::unusable("data", *data, "the name of a data file holding an object of parameters");
        return nullptr;
    }
    return &file;
}

// Empty when the parameters are inline or absent, so a caller can tell whether a file was named.
std::string effectParamsFile(const rapidjson::Value& effect, Config* config) {
    const rapidjson::Value* data = EffectJson::member(effect, "data");
    return data && data->IsString() ? EffectJson::dataFilePath(config, data->GetString()) : std::string();
}

}  // namespace Core
}  // namespace Quorvane
