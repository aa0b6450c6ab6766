// Output scale of a render in percent of the template size.
#pragma once

namespace Quorvane {
namespace Public {

typedef int ResolutionRatio;

}  // namespace Public
}  // namespace Quorvane
