// Compositions of an overlay template (filter, sticker) loaded into the scene.
#pragma once

#include <vector>

#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

class Config;
class RenderManager;

// Registers and loads every named composition of the config's "comps" with
// type subType, the one named like the main composition with mainType (also
// returned in mainComp). A composition whose name is taken is dropped with a
// warning. False when the text does not parse or holds no "comps" array.
bool loadOverlayComps(RenderManager* manager, Config* config, CompType subType, CompType mainType,
                      std::vector<RenderComp*>& comps, RenderComp*& mainComp);

}  // namespace Core
}  // namespace Quorvane
