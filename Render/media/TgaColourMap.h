// A colour-mapped TGA whose map the image library does not read (entries of
// 15 or 16 bits, or a map whose first entry has an index other than 0) is
// given a map it reads: entries of 24 bits (32 kept as they are), one for
// each index from 0. The pixels, raw or run-length, are left as they are.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {
namespace TgaColourMap {

// True when the file starting with `head` (at least its 18-byte header)
// needs its colour map rewritten.
bool needsRewrite(const std::string& head);
// The file with its colour map rewritten; "" when it needs none (or is no
// colour-mapped TGA of 8-bit indices).
std::string readable(const std::string& file);

}  // namespace TgaColourMap
}  // namespace Core
}  // namespace Quorvane
