// Base of the effects whose settings arrive as a list of indexed parameters,
// each with its own run of per-frame values (GeneralEffectParam1).
//
// Effect object: {"name": match name, "define_version": number,
// "data": [parameter objects] or the name of a data file in "datas/" holding
// such an array}. Subclasses bind their parameters with paramForIndex after
// loadFromJson (and again in their copy constructor) and read them per frame
// with GeneralEffectParam1::LoadParamValueForFrame in prepareForFrame.
#pragma once

#include <string>
#include <vector>

#include "effects/GeneralEffectParam1.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GeneralEffectBase : public RenderEffect {
public:
    explicit GeneralEffectBase(RenderLayer* layer);
    GeneralEffectBase(RenderManager* manager, bool ownDestination);
    // Copies the name, the define version and every parameter with its values.
    GeneralEffectBase(const GeneralEffectBase& other);
    GeneralEffectBase& operator=(const GeneralEffectBase&) = delete;
    ~GeneralEffectBase() override;

    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    // Two or more parameters (not frames).
    bool hasAnimation() override final;
    // A parameter with more than one value, or a text one (it may name a layer).
    bool changesOverTime() override;
    // The JSON "name".
    std::string matchName() const override final;
    float defineVersion() const { return mDefineVersion; }

    // The first parameter with that index / name; null when none.
    GeneralEffectParam1* paramForIndex(int index) const;
    GeneralEffectParam1* paramForName(const std::string& name) const;
    const std::vector<GeneralEffectParam1*>& params() const { return mParams; }

    // Layer `index` of the parent composition counted from the top (0 is the
    // topmost); null outside the list.
    RenderLayer* getLayerFromParam(int index) const;
    // The parent composition's layer with that id; null for an empty id.
    RenderLayer* getLayerFromParam(const std::string& id) const;

protected:
    // A float parameter read as an integer: truncated toward zero, NaN as 0,
    // values beyond the int range held at its ends.
    static int truncatedInt(float value);

    float mDefineVersion = 0.0f;
    std::string mEffectName;
    std::vector<GeneralEffectParam1*> mParams;

private:
    void appendParams(const rapidjson::Value& array);
};

}  // namespace Core
}  // namespace Quorvane
