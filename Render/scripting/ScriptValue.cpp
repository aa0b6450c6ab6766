#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {
namespace ScriptValue {

const char kParamInvalid[] = "param is invalid";

}  // namespace ScriptValue
}  // namespace Core
}  // namespace Quorvane
