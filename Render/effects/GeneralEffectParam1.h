// One indexed parameter of a GeneralEffectBase effect: a run of per-frame
// values of one stream type, starting at `start_frame`.
//
// Parameter object: {"name": text, "start_frame": int, "type": stream type,
// "param_index": int, "frames": 1 for a single "value", any other non-zero
// number for an array of values (one per frame), "value": ...}.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

// Kinds of parameter values, numbered as After Effects stream types.
enum VE_AEGP_StreamType : int32_t {
    kStreamTypeNoData = 0,
    kStreamType3DSpatial = 1,  // [x, y, z, ...]
    kStreamType3D = 2,
    kStreamType2DSpatial = 3,  // [x, y, ...]
    kStreamType2D = 4,
    kStreamType1D = 5,         // number
    kStreamTypeColor = 6,      // [r, g, b, a]
    kStreamTypeArbitrary = 7,
    kStreamTypeMarker = 8,
    kStreamTypeText = 9,       // string (layer references hold the layer id)
    kStreamTypeInt = 10,       // integer
};

// One value record: 512 zero-filled bytes holding a float, Vec2, Vec3, Color,
// int32 or text of at most 511 bytes, all starting at the first byte.
struct ParameterValue {
    static constexpr size_t kCapacity = 512;
    static constexpr size_t kMaxTextLength = kCapacity - 1;

    ParameterValue();

    float floatAt(int index) const;
    void setFloat(int index, float value);
    int32_t intValue() const;
    void setInt(int32_t value);
    // The text up to the first zero byte.
    std::string text() const;
    // Cut to kMaxTextLength bytes.
    void setText(const char* text, size_t length);

private:
    alignas(4) unsigned char mBytes[kCapacity];
};

class GeneralEffectParam1 {
public:
    explicit GeneralEffectParam1(const rapidjson::Value& json);
    GeneralEffectParam1(const GeneralEffectParam1& other) = default;
    GeneralEffectParam1& operator=(const GeneralEffectParam1&) = delete;

    // Decodes one JSON value by `type`; false (nothing written) when the
    // value's kind does not fit the type. Types that store nothing succeed.
    static bool ValueFromJson(ParameterValue& out, VE_AEGP_StreamType type, const rapidjson::Value& json);

    // The value for `frame`: the first up to start_frame, then one per frame,
    // the last after the run. A null parameter or one without values leaves
    // `out` unchanged (the bool form writes false).
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, std::string* out);
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, int* out);
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, bool* out);
    // Returns the value written, 0 when none.
    static float LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, float* out);
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Vec2* out);
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Vec3* out);
    static void LoadParamValueForFrame(GeneralEffectParam1* param, long long frame, Color* out);

    // The record for `frame`; null without values.
    const ParameterValue* valueForFrame(long long frame) const;

    std::string name;
    uint32_t start_frame = 0;
    std::vector<ParameterValue> values;
    int32_t param_index = 0;
    VE_AEGP_StreamType type = kStreamTypeNoData;
};

}  // namespace Core
}  // namespace Quorvane
