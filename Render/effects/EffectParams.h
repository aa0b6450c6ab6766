// The parameters of an effect whose "data" is either an inline array of the
// current values or the name of a data file in "datas/" whose root object maps
// keys to per-frame tables {"index": first frame, "value": [row, ...]} (keyed
// parameters: {"value": [{"index": frame, "value": integer}, ...]}).
// Each parameter is declared once: its key in the file, its position in the
// array, the value it sets, the track it animates from, its format and scale.
// The inline array sets every value or, when any element does not fit its
// format, none; the file loads the tables of the keys it holds.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/BakedTrack.h"
#include "foundation/Color.h"
#include "foundation/JsonFields.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class Config;
struct FrameEdges;

// How one value is read: from `width` consecutive inline elements, and from
// one row of a table (false: the row is skipped). Numbers are divided by the
// parameter's divisor.
// `note`, when set, names a value read under a key that is read but
// questionable (a colour outside 0..1).
template <class T>
struct ParamFormat {
    rapidjson::SizeType width;
    bool (*fromInline)(const rapidjson::Value* elements, double divisor, T& out);
    bool (*fromRow)(const rapidjson::Value& row, double divisor, T& out);
    void (*note)(const char* key, const T& value);
};

// A number; rows that are not numbers are skipped.
extern const ParamFormat<float> kNumberParam;
// An integer of any width (its low 32 bits); other rows are skipped.
extern const ParamFormat<int32_t> kIntegerParam;
// As kIntegerParam inline; a row that is no integer reads 0.
extern const ParamFormat<int32_t> kIntegerOrZeroParam;
// As kIntegerParam inline; in a file, an integer within 32 bits.
extern const ParamFormat<int32_t> kInt32Param;
// Three numbers; a row is an array whose missing or non-number elements read 0.
extern const ParamFormat<Vec3> kTripleParam;
// Two numbers; a row as for kTripleParam.
extern const ParamFormat<Vec2> kPointParam;
// Four numbers; a row is an array whose missing or non-number elements read 1.
extern const ParamFormat<Color> kColorParam;
// Four integers (top, bottom, left, right); a row is an array whose missing or
// non-integer elements read 0.
extern const ParamFormat<FrameEdges> kEdgesParam;
// A string.
extern const ParamFormat<std::string> kTextParam;

// Reads a keyed list {"value": [{"index": frame, "value": integer}, ...]}
// into `track` (emptied first): an element without an integer "index" or
// "value" repeats the previous element's, the first element given for a frame
// wins. True, with `first` set to the first element's value, when that element
// has an integer "value"; a first element without one gives no keys.
bool loadKeyedTrack(const rapidjson::Value& object, BakedTrack<int32_t>& track, int32_t& first);

// Values: the struct holding the current values; Tracks: the one holding
// their tracks (often both the effect itself).
template <class Values, class Tracks = Values>
class EffectParams {
public:
    enum class Form { kNone, kInline, kFile };

    // Every track of the file form follows `rule` and needs `minimum` rows;
    // with `firstRowCurrent` a loaded table's first row becomes the current
    // value at once.
    EffectParams(TrackRule rule, size_t minimum, bool firstRowCurrent)
        : mRule(rule), mMinimum(minimum), mFirstRowCurrent(firstRowCurrent) {}

    // A value taken per frame from the table under `key`.
    template <class T>
    EffectParams& track(const char* key, rapidjson::SizeType position, T Values::*value, BakedTrack<T> Tracks::*track,
                        const ParamFormat<T>& format, double divisor = 1.0) {
        mParams.emplace_back(new Tracked<T>(key, position, value, track, format, divisor));
        return *this;
    }
    // As track(), with a table of one row `initial` until the file gives one.
    template <class T>
    EffectParams& trackFrom(const char* key, rapidjson::SizeType position, T Values::*value, BakedTrack<T> Tracks::*track,
                        const ParamFormat<T>& format, const T& initial) {
        mParams.emplace_back(new Tracked<T>(key, position, value, track, format, 1.0, &initial));
        return *this;
    }
    // An integer taken per frame from the keyed list under `key`.
    EffectParams& keyed(const char* key, rapidjson::SizeType position, int32_t Values::*value,
                        BakedTrack<int32_t> Tracks::*track) {
        mParams.emplace_back(new Keyed(key, position, value, track));
        return *this;
    }
    // A value the file gives once, under `key`.
    template <class T>
    EffectParams& constant(const char* key, rapidjson::SizeType position, T Values::*value,
                           const ParamFormat<T>& format) {
        mParams.emplace_back(new Constant<T>(key, position, value, format));
        return *this;
    }

    // Sets the tracks' rule and initial rows.
    void init(Tracks& tracks) const {
        for (const auto& p : mParams) p->init(tracks, *this);
    }

    // Reads the effect object's "data" in either form.
    Form load(const rapidjson::Value& effect, Config* config, Values& values, Tracks& tracks) const;

    // Moves every tracked value to the frame's row; true when one changed
    // (compared with the value's ==). With `onlyChanges` a value equal to its
    // row is left as it is.
    bool pick(long long frame, Values& values, const Tracks& tracks, bool onlyChanges = false) const {
        bool changed = false;
        for (const auto& p : mParams) changed |= p->pick(frame, values, tracks, onlyChanges);
        return changed;
    }

private:
    struct Param {
        Param(const char* k, rapidjson::SizeType p, rapidjson::SizeType w) : key(k), position(p), width(w) {}
        virtual ~Param() = default;
        virtual bool fromInline(const rapidjson::Value& array, Values* values) const = 0;
        virtual void fromFile(const rapidjson::Value& v, Values& values, Tracks& tracks,
                              const EffectParams& params) const = 0;
        virtual void init(Tracks&, const EffectParams&) const {}
        virtual bool pick(long long, Values&, const Tracks&, bool) const { return false; }
        const char* key;
        rapidjson::SizeType position, width;
    };

    template <class T>
    static bool take(const T* row, T& current, bool onlyChanges) {
        if (!row) return false;
        const bool changed = !(*row == current);
        if (changed || !onlyChanges) current = *row;
        return changed;
    }

    template <class T>
    struct Tracked : Param {
        Tracked(const char* k, rapidjson::SizeType p, T Values::*v, BakedTrack<T> Tracks::*t,
                const ParamFormat<T>& f, double d, const T* initial = nullptr)
            : Param(k, p, f.width), value(v), track(t), format(f), divisor(d), hasInitial(initial != nullptr) {
            if (initial) first = *initial;
        }
        bool fromInline(const rapidjson::Value& array, Values* values) const override {
            T v{};
            if (!format.fromInline(&array[this->position], divisor, v)) return false;
            if (values) {
                values->*value = v;
                if (format.note) format.note("data", v);
            }
            return true;
        }
        void fromFile(const rapidjson::Value& v, Values& values, Tracks& tracks,
                      const EffectParams& params) const override {
            if (!v.IsObject()) return;
            BakedTrack<T>& t = tracks.*track;
            t.clear();
            loadBakedTrack(v, t, [this](const rapidjson::Value& row, T& out) {
                if (!format.fromRow(row, divisor, out)) return false;
                if (format.note) format.note(this->key, out);
                return true;
            });
            if (params.mFirstRowCurrent && !t.empty()) values.*value = t.values.front();
        }
        void init(Tracks& tracks, const EffectParams& params) const override {
            BakedTrack<T>& t = tracks.*track;
            t.rule = params.mRule;
            t.minimum = params.mMinimum;
            if (hasInitial) t.values = {first};
        }
        bool pick(long long frame, Values& values, const Tracks& tracks, bool onlyChanges) const override {
            return take((tracks.*track).at(frame), values.*value, onlyChanges);
        }
        T Values::*value;
        BakedTrack<T> Tracks::*track;
        const ParamFormat<T>& format;
        double divisor;
        bool hasInitial;
        T first{};
    };

    struct Keyed : Param {
        Keyed(const char* k, rapidjson::SizeType p, int32_t Values::*v, BakedTrack<int32_t> Tracks::*t)
            : Param(k, p, kIntegerParam.width), value(v), track(t) {}
        bool fromInline(const rapidjson::Value& array, Values* values) const override {
            int32_t v = 0;
            if (!kIntegerParam.fromInline(&array[this->position], 1.0, v)) return false;
            if (values) values->*value = v;
            return true;
        }
        void fromFile(const rapidjson::Value& v, Values& values, Tracks& tracks, const EffectParams&) const override {
            if (v.IsObject()) loadKeyedTrack(v, tracks.*track, values.*value);
        }
        void init(Tracks& tracks, const EffectParams&) const override {
            (tracks.*track).rule = TrackRule::kKeyed;
            (tracks.*track).minimum = 2;
        }
        bool pick(long long frame, Values& values, const Tracks& tracks, bool onlyChanges) const override {
            return take((tracks.*track).at(frame), values.*value, onlyChanges);
        }
        int32_t Values::*value;
        BakedTrack<int32_t> Tracks::*track;
    };

    template <class T>
    struct Constant : Param {
        Constant(const char* k, rapidjson::SizeType p, T Values::*v, const ParamFormat<T>& f)
            : Param(k, p, f.width), value(v), format(f) {}
        bool fromInline(const rapidjson::Value& array, Values* values) const override {
            T v{};
            if (!format.fromInline(&array[this->position], 1.0, v)) return false;
            if (values) values->*value = v;
            return true;
        }
        void fromFile(const rapidjson::Value& v, Values& values, Tracks&, const EffectParams&) const override {
            format.fromRow(v, 1.0, values.*value);
        }
        T Values::*value;
        const ParamFormat<T>& format;
    };

    TrackRule mRule;
    size_t mMinimum;
    bool mFirstRowCurrent;
    std::vector<std::unique_ptr<Param>> mParams;
};

// The effect object's "data": an array, or the parsed data file it names when
// that holds an object (null otherwise; a value present is named as unusable).
const rapidjson::Value* effectParamsData(const rapidjson::Value& effect, Config* config,
                                         rapidjson::Document& file);
// The path of the data file that the effect object's "data" names.
std::string effectParamsFile(const rapidjson::Value& effect, Config* config);

template <class Values, class Tracks>
typename EffectParams<Values, Tracks>::Form EffectParams<Values, Tracks>::load(const rapidjson::Value& effect,
                                                                              Config* config, Values& values,
                                                                              Tracks& tracks) const {
    rapidjson::Document file;
    const rapidjson::Value* data = effectParamsData(effect, config, file);
    if (!data) return Form::kNone;
    if (data->IsArray()) {
        for (const auto& p : mParams) {
            if (data->Size() < p->position + p->width || !p->fromInline(*data, nullptr)) {
                Json::unusable("data", *data, "an inline row of the effect's parameters");
                return Form::kNone;
            }
        }
        for (const auto& p : mParams) p->fromInline(*data, &values);
        return Form::kInline;
    }
    Json::ReadPlace place(effectParamsFile(effect, config));
    for (auto it = data->MemberBegin(); it != data->MemberEnd(); ++it)
        for (const auto& p : mParams)
            if (it->name == p->key) p->fromFile(it->value, values, tracks, *this);
    return Form::kFile;
}

}  // namespace Core
}  // namespace Quorvane
