// The EXIF blocks of a JPEG file, read by the engine itself: where they stand
// (so that the image library decodes the file without them and never parses
// them) and the orientation of the first one. Every read is checked against
// the block's bytes: the orientation is taken from its own entry when that
// entry is whole, whatever else is wrong in the block (what was skipped is
// said); a block whose header or first directory cannot be read gives
// orientation 1 and says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/ByteRead.h"

namespace Quorvane {
namespace Core {
namespace JpegExif {

struct Blocks {
    // [from, to) byte ranges of the file: each APP1 "Exif" segment, marker
    // and length included, before the picture data.
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    // 1 to 8; 1 when there is no usable orientation.
    int orientation = 1;
    // Why the first EXIF block was ignored; "" when it was read or absent.
    std::string fault;
    // What of the first block was skipped while its orientation was read;
    // "" when nothing was.
    std::string skipped;
};

// The segments before the picture data are walked one by one; only the
// EXIF ones are read whole.
Blocks find(const ByteRead& read, uint64_t fileSize);
Blocks find(const unsigned char* data, size_t size);

// Orientations 5 to 8 turn the picture by a quarter turn.
inline bool turnsQuarter(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace JpegExif
}  // namespace Core
}  // namespace Quorvane
