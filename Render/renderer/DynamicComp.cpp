/*
 * Builds and copies the common base of the template compositions, which adds an element type, a
 * style and an entrance length to a RenderComp and leaves loading to that base.
 */
#include "renderer/DynamicComp.h"

namespace Quorvane {
namespace Core {

DynamicComp::DynamicComp(RenderComp* parent, std::string name, DynamicElementType element)
    : RenderComp(parent, std::move(name)), mElementType(element) {}

// A negative duration becomes 0 before the cast, since -1 turned straight into an unsigned long
// would be a huge length.
DynamicComp::DynamicComp(RenderComp* parent, int width, int height, int duration,
                         std::string name, DynamicElementType element)
    : RenderComp(parent, width, height, static_cast<unsigned long>(duration < 0 ? 0 : duration),
                 std::move(name)),
      mElementType(element) {}

DynamicComp::DynamicComp(const DynamicComp& other)
    : RenderComp(other),
      mEntranceDuration(other.mEntranceDuration),
      mDynamicStyle(other.mDynamicStyle),
      mElementType(other.mElementType) {}

DynamicComp::DynamicComp(DynamicComp* other, std::map<std::string, std::string>& idMap)
    : RenderComp(other, idMap),
      mEntranceDuration(other->mEntranceDuration),
      mDynamicStyle(other->mDynamicStyle),
      mElementType(other->mElementType) {}

DynamicComp::~DynamicComp() = default;

void DynamicComp::loadFromJson(const rapidjson::Value& value, Config* config) {
    RenderComp::loadFromJson(value, config);
}

}  // namespace Core
}  // namespace Quorvane
