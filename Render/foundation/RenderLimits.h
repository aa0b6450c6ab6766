// Bounds on what a template or a caller may ask a render to be.
#pragma once

namespace Quorvane {
namespace Core {

// Longest render in frames: two hours at 60 frames a second. Template
// durations and the length a dynamic template's segments add up to are held
// to it.
constexpr long long kMaxRenderFrames = 2LL * 3600LL * 60LL;

}  // namespace Core
}  // namespace Quorvane
