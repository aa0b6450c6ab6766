// The image outputs' JPEG encoder: baseline, the standard tables scaled by
// quality, 4:2:0 chroma up to quality 90 and 4:4:4 above, byte for byte what
// stb_image_write's encoder writes for the same pixels, with its transform
// and quantisation done eight rows at a time.
#pragma once

#include <vector>

namespace Quorvane {
namespace Core {
namespace JpegWriter {

// Appends the JPEG of w x h pixels (R, G, B, A bytes, top row first; alpha
// is dropped) at `quality` (clamped to 1..100; 0 means 90) to `out`. False,
// with nothing appended, for an empty picture.
bool encode(const unsigned char* rgba, int w, int h, int quality, std::vector<unsigned char>& out);

}  // namespace JpegWriter
}  // namespace Core
}  // namespace Quorvane
