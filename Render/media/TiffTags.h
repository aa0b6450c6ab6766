// A TIFF's first directory read by the engine: tags the image library needs
// but a file may leave to their defaults (a directory without
// SamplesPerPixel, 1 by default and often left out by writers of grey and
// palette pictures, is given the tag so that the library reads the picture
// as its tags say), and the layouts the library leaves unconverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/ByteRead.h"

namespace Quorvane {
namespace Core {
namespace TiffTags {

// True when the file's first directory lacks a tag that has a default.
bool lacksDefaults(const ByteRead& read, uint64_t fileSize);
// The file with its first directory rewritten at its end holding the
// defaults, the header pointing at it; "" when nothing is missing or the
// file is not a TIFF this reads.
std::string withDefaults(const std::string& file);
// True for 8-bit C, M, Y, K stored in tiles: the image library hands those
// over as they are stored, where it converts the same picture in strips.
bool cmykInTiles(const ByteRead& read, uint64_t fileSize);

}  // namespace TiffTags
}  // namespace Core
}  // namespace Quorvane
