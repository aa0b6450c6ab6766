// One watermark of a task: image files placed as a layer of the watermark group.
#pragma once

#include <string>
#include <vector>

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class FlatReader;
class FlatWriter;

struct Watermark {
    // One file: a still image or video; two or more: an image sequence.
    std::vector<std::string> mFiles;
    // Layer position in composition pixels (x right, y down).
    Vec2 mPosition{0.0f, 0.0f};
    // x: start in seconds (negative counts as 0); y: duration in seconds,
    // 0.001 or less covers the whole composition.
    Vec2 mTime{0.0f, 0.0f};
    // Scale factors, 1 for natural size.
    Vec2 mScale{1.0f, 1.0f};
};

// A watermark in the record a forked child hands the program it executes.
void flatPut(FlatWriter& record, const Watermark& mark);
bool flatGet(FlatReader& record, Watermark& mark);

}  // namespace Core
}  // namespace Quorvane
