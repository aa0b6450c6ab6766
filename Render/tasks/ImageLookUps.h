// Filter templates that do nothing but recolour the picture through one
// look-up table ("VE_Look_Up_Image" on a full-frame adjustment layer, its
// table on a layer off the frame): the image task works these out on the
// CPU, without bringing up GL, for photos that cannot hold transparency.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {

struct ImageLookUp {
    int type = 1;
    float intensity = 100.0f;
    // The table picture, RGBA, top row first, of the type's size.
    std::vector<unsigned char> table;
};

namespace ImageLookUps {

// The look-ups of `filters` (template folder, id), in order, when every one
// is such a filter and its table reads at its type's size; false otherwise
// (the filters are then drawn), with nothing logged beyond the readers' lines.
bool read(const std::vector<std::pair<std::string, std::string>>& filters, std::vector<ImageLookUp>& lookUps);

// True for a file whose content is a JPEG (no alpha to flatten).
bool isOpaquePhoto(const std::string& path);

// A picture as the image loader gives it (B, G, R, A bytes, `bottomUp` when
// its bottom row comes first) turned into R, G, B, A bytes, top row first.
void toRgbaTopRowFirst(unsigned char* pixels, int w, int h, bool bottomUp);

// Applies the look-ups in order to w x h RGBA pixels, top row first, each
// rounded to 8 bits as a drawn pass stores it; large pictures are split over
// threads.
void apply(const std::vector<ImageLookUp>& lookUps, unsigned char* rgba, int w, int h);

}  // namespace ImageLookUps
}  // namespace Core
}  // namespace Quorvane
