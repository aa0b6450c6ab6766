// Base of the effects whose settings arrive as a list of indexed parameters,
// each with its own run of per-frame values (GeneralEffectParam1).
//
// Effect object: {"name": match name, "define_version": number,
// "data": [parameter objects] or the name of a data file in "datas/" holding
// such an array}. A subclass declares the parameters it reads in one table
// (IndexedParams) and the base reads them for each frame in prepareForFrame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "effects/GeneralEffectParam1.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GeneralEffectBase;

// The indexed parameters an effect reads for a frame.
class IndexedParamTable {
public:
    virtual ~IndexedParamTable() = default;
    virtual void read(GeneralEffectBase& effect, long long frame) const = 0;
};

class VE_EXPORT GeneralEffectBase : public RenderEffect {
public:
    explicit GeneralEffectBase(RenderLayer* layer);
    GeneralEffectBase(RenderManager* manager, bool ownDestination);
    // Copies the name, the define version and every parameter with its values.
    GeneralEffectBase(const GeneralEffectBase& other) = default;
    GeneralEffectBase& operator=(const GeneralEffectBase&) = delete;

    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // Reads the declared parameters, then the effect's own preparation.
    void prepareForFrame(long long frame) override;
    // Two or more parameters (not frames).
    bool hasAnimation() override final;
    // A parameter with more than one value, or a text one (it may name a layer).
    bool changesOverTime() override;
    // The JSON "name".
    std::string matchName() const override final;
    float defineVersion() const { return mDefineVersion; }

    // The first parameter with that index / name; null when none.
    GeneralEffectParam1* paramForIndex(int index);
    const GeneralEffectParam1* paramForIndex(int index) const;
    GeneralEffectParam1* paramForName(const std::string& name);
    const std::vector<GeneralEffectParam1>& params() const { return mParams; }

    // Layer `index` of the parent composition counted from the top (0 is the
    // topmost); null outside the list.
    RenderLayer* getLayerFromParam(int index) const;
    // The parent composition's layer with that id; null for an empty id.
    RenderLayer* getLayerFromParam(const std::string& id) const;

protected:
    // A float parameter read as an integer: truncated toward zero, NaN as 0,
    // values beyond the int range held at its ends.
    static int truncatedInt(float value);

    // Sets the declared parameters' members for the frame.
    void readParams(long long frame);

    float mDefineVersion = 0.0f;
    std::string mEffectName;
    std::vector<GeneralEffectParam1> mParams;
    // The subclass's table (static); none reads nothing.
    const IndexedParamTable* mDeclaredParams = nullptr;

private:
    void appendParams(const rapidjson::Value& array);
};

// The indexed parameters of an effect E, declared once: each names its index,
// the member it sets and how a value becomes the member's. Parameters are
// looked up by index for every frame, so a copy of the effect reads its own.
template <class E>
class IndexedParams final : public IndexedParamTable {
public:
    // The value by LoadParamValueForFrame's rules: a missing parameter keeps
    // the member, except a flag, which reads false.
    template <class T>
    IndexedParams& value(int index, T E::*member) {
        return add(index, [member](E& e, GeneralEffectParam1* p, long long frame) {
            GeneralEffectParam1::LoadParamValueForFrame(p, frame, &(e.*member));
        });
    }
    // A number divided by `divisor`, into the member or one of its fields;
    // kept without a parameter.
    IndexedParams& number(int index, float E::*member, float divisor) {
        return take<float>(index, [member, divisor](E& e, const float& v) { e.*member = v / divisor; });
    }
    template <class M>
    IndexedParams& number(int index, M E::*member, float M::*field, float divisor) {
        return take<float>(index, [member, field, divisor](E& e, const float& v) { (e.*member).*field = v / divisor; });
    }
    // A number made the member's value by `convert`; without a parameter the
    // member is kept or, given `missing`, takes convert(missing).
    template <class T>
    IndexedParams& number(int index, T E::*member, T (*convert)(float)) {
        return take<float>(index, [member, convert](E& e, const float& v) { e.*member = convert(v); });
    }
    template <class T>
    IndexedParams& number(int index, T E::*member, T (*convert)(float), float missing) {
        return add(index, [member, convert, missing](E& e, GeneralEffectParam1* p, long long frame) {
            float v = missing;
            GeneralEffectParam1::LoadParamValueForFrame(p, frame, &v);
            e.*member = convert(v);
        });
    }
    // The value, as a T, handed to `taker` when the parameter has one.
    template <class T>
    IndexedParams& take(int index, std::function<void(E&, const T&)> taker) {
        return add(index, [taker](E& e, GeneralEffectParam1* p, long long frame) {
            if (!p || p->values.empty()) return;
            T v{};
            GeneralEffectParam1::LoadParamValueForFrame(p, frame, &v);
            taker(e, v);
        });
    }

    void read(GeneralEffectBase& effect, long long frame) const override {
        E& e = static_cast<E&>(effect);
        for (const Entry& entry : mEntries) entry.apply(e, effect.paramForIndex(entry.index), frame);
    }

private:
    struct Entry {
        int index;
        std::function<void(E&, GeneralEffectParam1*, long long)> apply;
    };
    IndexedParams& add(int index, std::function<void(E&, GeneralEffectParam1*, long long)> apply) {
        mEntries.push_back(Entry{index, std::move(apply)});
        return *this;
    }

    std::vector<Entry> mEntries;
};

}  // namespace Core
}  // namespace Quorvane
