#include "renderer/ReplaceSourceManager.h"

namespace Quorvane {
namespace Core {

ReplaceSourceManager::ReplaceSourceManager(RenderManager* manager) : mManager(manager) {}

ReplaceSourceManager::~ReplaceSourceManager() = default;

}  // namespace Core
}  // namespace Quorvane
