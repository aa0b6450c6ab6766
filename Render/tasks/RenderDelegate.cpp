#include "tasks/RenderDelegate.h"

namespace Quorvane {
namespace Core {

RenderDelegate::~RenderDelegate() = default;

}  // namespace Core
}  // namespace Quorvane
