/*
 * Loads an effect's parameter objects into mParams and, for each frame, reads them into the
 * subclass's members. Rows given inline and rows from a data file both go through appendParams,
 * which adds to those already held. prepareForFrame then runs the subclass's mDeclaredParams
 * table, which finds its parameters by index. A text value can hold a layer id, which
 * getLayerFromParam looks up in the parent composition.
 */
#include "effects/GeneralEffectBase.h"

#include <cstring>
#include <limits>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "foundation/JsonFields.h"
#include "foundation/Numbers.h"
#include "log/corelog.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

GeneralEffectBase::GeneralEffectBase(RenderLayer* layer) : RenderEffect(layer) {}

GeneralEffectBase::GeneralEffectBase(RenderManager* manager, bool ownDestination)
    : RenderEffect(manager, ownDestination) {}

void GeneralEffectBase::appendParams(const rapidjson::Value& array) {
    for (const rapidjson::Value& element : array.GetArray()) {
        // An element that is not an object is skipped without stopping the rows after it.
        if (!element.IsObject()) continue;
        mParams.emplace_back(element);
        // This reference holds only until the next emplace_back, which may move the vector's
        // storage.
        const GeneralEffectParam1& p = mParams.back();
        // A value its "type" does not read (no "type" reads none) is lost.
        if ((p.values.empty() || p.type == kStreamTypeNoData) && EffectJson::member(element, "value") &&
            EffectJson::member(element, "frames"))
            VELogWarn("%s: parameter %d has a \"value\" that its \"type\" %d does not read (5 a number, 6 a "
                      "colour, 3 a point, 9 a text; without \"type\" none is read); it keeps its default",
                      logPlace().c_str(), p.param_index, int(p.type));
    }
}

void GeneralEffectBase::loadFromJson(const rapidjson::Value& json, Config* config) {
    if (const rapidjson::Value* v = EffectJson::member(json, "define_version"))
        if (v->IsNumber()) mDefineVersion = static_cast<float>(v->GetDouble());
    // The name ends at its first zero byte; the length bound keeps strnlen inside the JSON string.
    if (const rapidjson::Value* v = EffectJson::member(json, "name"))
        if (v->IsString()) mEffectName.assign(v->GetString(), strnlen(v->GetString(), v->GetStringLength()));
    const rapidjson::Value* data = EffectJson::member(json, "data");
    if (!data) return;
    if (data->IsArray()) {
        appendParams(*data);
    } else if (data->IsString()) {
        // The rows copy their names and values out of the JSON, so the document can go at the end
        // of this block.
        rapidjson::Document document;
        if (EffectJson::loadDataDocument(config, data->GetString(), document) && document.IsArray()) {
            Json::ReadPlace place(EffectJson::dataFilePath(config, data->GetString()));
            appendParams(document);
        } else {
            Json::unusable("data", *data, "the name of a data file holding an array of rows");
        }
    } else {
        Json::unusable("data", *data, "an inline row or the name of a data file of rows");
    }
}

void GeneralEffectBase::readParams(long long frame) {
    if (mDeclaredParams) mDeclaredParams->read(*this, frame);
}

void GeneralEffectBase::prepareForFrame(long long frame) {
    // Parameters come first, so whatever the base preparation reads from the effect's members is
    // already this frame's.
    readParams(frame);
    RenderEffect::prepareForFrame(frame);
}

bool GeneralEffectBase::hasAnimation() { return mParams.size() >= 2; }

bool GeneralEffectBase::changesOverTime() {
    // Unlike hasAnimation, this looks at the values: two parameters with one number each count as
    // animated there but return false here.
    for (const GeneralEffectParam1& p : mParams)
        if (p.values.size() > 1 || p.type == kStreamTypeText) return true;
    return false;
}

std::string GeneralEffectBase::matchName() const { return mEffectName; }

const GeneralEffectParam1* GeneralEffectBase::paramForIndex(int index) const {
    // Rows are searched in load order, so a later row with a repeated index is not reached.
    for (const GeneralEffectParam1& p : mParams)
        if (p.param_index == index) return &p;
    return nullptr;
}

GeneralEffectParam1* GeneralEffectBase::paramForIndex(int index) {
    return const_cast<GeneralEffectParam1*>(static_cast<const GeneralEffectBase*>(this)->paramForIndex(index));
}

GeneralEffectParam1* GeneralEffectBase::paramForName(const std::string& name) {
    for (GeneralEffectParam1& p : mParams)
        if (p.name == name) return &p;
    return nullptr;
}

RenderLayer* GeneralEffectBase::getLayerFromParam(int index) const {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp || index < 0) return nullptr;
    const std::vector<RenderLayer*> layers = comp->layers();
    if (static_cast<size_t>(index) >= layers.size()) return nullptr;
    // The list runs opposite to the index: with five layers, index 0 gives element 4 and index 4
    // gives element 0.
    return layers[layers.size() - 1 - static_cast<size_t>(index)];
}

RenderLayer* GeneralEffectBase::getLayerFromParam(const std::string& id) const {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    if (!comp || id.empty()) return nullptr;
    return comp->layer(id);
}

int GeneralEffectBase::truncatedInt(float value) { return clampToInt(value); }

}  // namespace Core
}  // namespace Quorvane
