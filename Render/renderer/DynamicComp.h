// A composition of a dynamic template: a source slot, a background, a
// foreground, an entrance, an exit or a segment. The render context lays the
// blocks on its timeline by their offset and style.
#pragma once

#include <map>
#include <string>

#include "project/DynamicStyle.h"
#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

enum DynamicElementType : int {
    kDynamicSource = 0,
    kDynamicBackground = 1,
    kDynamicForeground = 2,
    kDynamicEntrance = 3,
    kDynamicExit = 4,
    kDynamicSegment = 5,
};

class DynamicComp : public RenderComp {
public:
    DynamicComp(RenderComp* parent, std::string name, DynamicElementType element);
    DynamicComp(RenderComp* parent, int width, int height, int duration, std::string name,
                DynamicElementType element);
    DynamicComp(const DynamicComp& other);
    DynamicComp(DynamicComp* other, std::map<std::string, std::string>& idMap);
    ~DynamicComp() override;

    void loadFromJson(const rapidjson::Value& value, Config* config) override;
    bool isDynamic() const override { return true; }

    // Frames added to the timeline position before the composition is placed.
    void setEntranceDuration(int frames) { mEntranceDuration = frames; }
    int entranceDuration() const { return mEntranceDuration; }
    void setDynamicStyle(DynamicStyle style) { mDynamicStyle = style; }
    DynamicStyle getDynamicStyle() const { return mDynamicStyle; }
    DynamicElementType dynamicElement() const { return mElementType; }

protected:
    int mEntranceDuration = 0;
    DynamicStyle mDynamicStyle = 0;
    DynamicElementType mElementType;
};

}  // namespace Core
}  // namespace Quorvane
