// The engine's own reader of BMP files whose info header carries colour
// masks (52, 56, 108 and 124 bytes: V2/V3 with masks, V4, V5), which the
// image library does not read, and of the 40-byte ones it reads wrong or
// refuses (bit-field masks other than 5-6-5 and 5-5-5 after the header,
// BI_ALPHABITFIELDS, run-length data): 1, 4 and 8-bit palettes (also RLE8 and RLE4),
// 16, 24 and 32-bit pixels, BI_BITFIELDS and BI_ALPHABITFIELDS masks.
// Alpha is taken only from a declared alpha mask, and a picture whose alpha
// is 0 everywhere reads as opaque. Pixels come as the image loader's:
// malloc'ed, rows bottom row first, bytes B, G, R, A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {
namespace BmpReader {

// Bytes of the header this reader needs to decide and measure (file header
// and the largest info header).
constexpr size_t kHeaderBytes = 14 + 124;

// A BMP file whose info header this reader reads (and the image library does not).
bool takes(const unsigned char* data, size_t size);
// Size in pixels from the header; false when it is not one this reader takes
// or a side is 0.
bool size(const unsigned char* data, size_t size, int& width, int& height);
// At most this many bytes of the file hold what the header's picture uses
// (the rest is never read); 0 when the header is not one this reader takes.
uint64_t bytesToRead(const unsigned char* data, size_t size);

// Decodes the picture; null with `error` set when the header is not readable.
// A file that ends before its pixels gives what was read (the rest
// transparent) and `inPart` says so; "" otherwise.
unsigned char* decode(const unsigned char* data, size_t size, int& width, int& height,
                      std::string& error, std::string& inPart);

// For a BMP of the image library's headers (12, 40 or 64 bytes): the 32-bit
// pixels' fourth byte is no alpha (those headers declare no alpha mask).
bool fourthByteUnused(const unsigned char* data, size_t size);

}  // namespace BmpReader
}  // namespace Core
}  // namespace Quorvane
