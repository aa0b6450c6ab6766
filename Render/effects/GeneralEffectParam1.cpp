/*
 * Decodes parameter objects into fixed-size byte records and reads them back for a frame. The
 * constructor passes each JSON value to ValueFromJson, which writes a record by stream type; the
 * LoadParamValueForFrame overloads pick a record with valueForFrame and read its bytes as the type
 * of `out`. A record does not remember what was written, so the overload has to match the stored
 * kind: an integer record read as a float gives reinterpreted bits, not a converted number.
 */
#include "effects/GeneralEffectParam1.h"

#include <cstring>

#include "effects/EffectJson.h"
#include "foundation/BakedTrack.h"

namespace Quorvane {
namespace Core {

// The zeros matter when less is stored than is read: a 2D record read as a Vec3 gets z = 0, and an
// untouched record reads as 0 or empty text.
ParameterValue::ParameterValue() { std::memset(mBytes, 0, sizeof(mBytes)); }

float ParameterValue::floatAt(int index) const {
    float value;
    // `index` counts floats, so index 3 starts at byte 12. It is not checked; the record has room
    // for indices 0 to 127.
    std::memcpy(&value, mBytes + index * sizeof(float), sizeof(float));
    return value;
}

void ParameterValue::setFloat(int index, float value) {
    std::memcpy(mBytes + index * sizeof(float), &value, sizeof(float));
}

int32_t ParameterValue::intValue() const {
    int32_t value;
    std::memcpy(&value, mBytes, sizeof(value));
    return value;
}

void ParameterValue::setInt(int32_t value) { std::memcpy(mBytes, &value, sizeof(value)); }

std::string ParameterValue::text() const {
    const char* begin = reinterpret_cast<const char*>(mBytes);
    return std::string(begin, strnlen(begin, kCapacity));
}

void ParameterValue::setText(const char* text, size_t length) {
    // Stopping at 511 bytes leaves the last one zero as terminator. The cut counts bytes, so it
    // can split a multi-byte UTF-8 character.
    if (length > kMaxTextLength) length = kMaxTextLength;
    // Clearing the whole record first keeps the tail of a longer earlier text from showing after
    // the new one.
    std::memset(mBytes, 0, sizeof(mBytes));
    std::memcpy(mBytes, text, length);
}

namespace {

// Writes the first `count` numbers of an array of at least that many elements;
// non-numbers read 0.
bool floatsFromArray(ParameterValue& out, const rapidjson::Value& json, rapidjson::SizeType count) {
    // The size is checked before anything is written, so a failure leaves `out` untouched. Extra
    // elements are ignored, but a colour with only three numbers fails.
    if (!json.IsArray() || json.Size() < count) return false;
    for (rapidjson::SizeType i = 0; i < count; ++i)
        out.setFloat(static_cast<int>(i), static_cast<float>(EffectJson::number(json[i])));
    return true;
}

}  // namespace

bool GeneralEffectParam1::ValueFromJson(ParameterValue& out, VE_AEGP_StreamType type,
                                        const rapidjson::Value& json) {
    switch (type) {
        case kStreamType3DSpatial:
        case kStreamType3D:
            return floatsFromArray(out, json, 3);
        case kStreamType2DSpatial:
        case kStreamType2D:
            return floatsFromArray(out, json, 2);
        case kStreamType1D:
            if (!json.IsNumber()) return false;
            out.setFloat(0, static_cast<float>(json.GetDouble()));
            return true;
        case kStreamTypeColor:
            return floatsFromArray(out, json, 4);
        case kStreamTypeText:
            if (!json.IsString()) return false;
            out.setText(json.GetString(), json.GetStringLength());
            return true;
        case kStreamTypeInt:
            if (!json.IsNumber()) return false;
            if (json.IsInt64() || json.IsUint64()) {
                out.setInt(EffectJson::int32(&json));
            } else {
                // A fractional number is truncated toward zero, within the int range.
                const double d = json.GetDouble();
                // The range is tested before the cast because converting a double outside the
                // int32_t range is undefined. 3000000000.5 becomes INT32_MAX and -2.7 becomes -2.
                out.setInt(d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d));
            }
            return true;
        default:
            // Types without a decoder still succeed, so the constructor keeps a zeroed record for
            // them.
            return true;
    }
}

GeneralEffectParam1::GeneralEffectParam1(const rapidjson::Value& json) {
    if (const rapidjson::Value* v = EffectJson::member(json, "name"))
        if (v->IsString()) name.assign(v->GetString(), v->GetStringLength());
    start_frame = EffectJson::uint32(EffectJson::member(json, "start_frame"));
    type = static_cast<VE_AEGP_StreamType>(EffectJson::int32(EffectJson::member(json, "type")));
    param_index = EffectJson::int32(EffectJson::member(json, "param_index"));
    const rapidjson::Value* framesValue = EffectJson::member(json, "frames");
    const double frames = framesValue ? EffectJson::number(*framesValue) : 0.0;
    const rapidjson::Value* value = EffectJson::member(json, "value");
    // A missing "frames" counts as 0. The parameter then has no values, and the loaders treat it
    // like a missing one.
    if (frames == 0.0 || !value) return;
    // A value whose kind does not fit the type is left out.
    if (frames == 1.0) {
        // With one frame the value itself is the record: [0.5, 0.2] of a 2D type is one point.
        // With any other count, each array element is a record of its own.
        ParameterValue record;
        if (ValueFromJson(record, type, *value)) values.push_back(record);
        return;
    }
    if (!value->IsArray()) return;
    // The array's length, not "frames", sets the number of records: 30 frames with 12 elements
    // give at most 12.
    values.reserve(value->Size());
    for (const rapidjson::Value& element : value->GetArray()) {
        ParameterValue record;
        // An element that does not decode takes no slot, so the following ones move up: [1, "x",
        // 3] as plain numbers gives two records, 1 and 3.
        if (ValueFromJson(record, type, element)) values.push_back(record);
    }
}

const ParameterValue* GeneralEffectParam1::valueForFrame(long long frame) const {
    if (values.empty()) return nullptr;
    // The pointer leads into `values` and holds only while that vector is unchanged.
    return &values[bakedIndex(TrackRule::kUnsignedStart, static_cast<int32_t>(start_frame), values.size(), frame)];
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame,
                                                 std::string* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    if (v && out) *out = v->text();
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, int* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    if (v && out) *out = v->intValue();
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, bool* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    // A flag is stored as a number and read as a float, so any non-zero value is true.
    if (out) *out = v ? v->floatAt(0) != 0.0f : false;
}

float GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame,
                                                  float* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    // Without a value the result is 0 but `out` keeps what it held, so a caller that relies on a
    // default has to read `out`, not the result.
    if (!v) return 0.0f;
    const float value = v->floatAt(0);
    if (out) *out = value;
    return value;
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Vec2* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    if (v && out) out->set(v->floatAt(0), v->floatAt(1));
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Vec3* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    if (v && out) out->set(v->floatAt(0), v->floatAt(1), v->floatAt(2));
}

void GeneralEffectParam1::LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Color* out) {
    const ParameterValue* v = param ? param->valueForFrame(frame) : nullptr;
    // The four floats go over in stored order, with no scaling or clamping here.
    if (v && out) out->set(v->floatAt(0), v->floatAt(1), v->floatAt(2), v->floatAt(3));
}

}  // namespace Core
}  // namespace Quorvane
