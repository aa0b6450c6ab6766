// Pictures with an embedded ICC colour profile shown in sRGB: the pixels are
// converted through Little CMS (relative colorimetric intent). Pictures
// whose profile is sRGB (or converts as sRGB does, within one level) are
// left as they are, so that they stay byte-identical to untagged ones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {
namespace ColourProfile {

enum Outcome {
    kUnchanged = 0,   // no profile, an sRGB one, or one of another colour space than RGB
    kConverted = 1,   // the pixels are now sRGB
    kUnreadable = 2,  // the profile cannot be read or used; `cause` says why, pixels unchanged
};

// The bytes of a PNG or JPEG file up to its first picture data hold the
// profile: at most this many are needed.
constexpr size_t kHeadBytes = 4 << 20;
// The profile of a PNG's iCCP chunk, decompressed; "" when the file (from its
// start, at most up to its picture data) holds none or it does not inflate.
std::string pngProfile(const unsigned char* data, size_t size);
// The profile of a JPEG's APP2 "ICC_PROFILE" segments, joined in their order;
// "" when the file (from its start, up to its scan) holds none or not all of them.
std::string jpegProfile(const unsigned char* data, size_t size);

// A PNG with gAMA, of a kind whose samples the image library does not
// convert by it at 8 bits (a palette, grey of 1, 2 or 4 bits): a PNG of 256
// pixels at 8 bits (RGB for a palette, grey for grey), pixel v of level v in
// each channel, with the file's colour chunks (gAMA, cHRM, sRGB, iCCP),
// which the library reads as it reads the same colours stored at 8 bits;
// "" for any other file.
std::string pngGammaRamp(const unsigned char* data, size_t size);

// Converts `count` pixels of bytes B, G, R, A in place from the profile's
// RGB to sRGB; alpha is kept.
Outcome toSrgb(const void* profile, size_t profileBytes, unsigned char* bgra, size_t count,
               std::string& cause);

}  // namespace ColourProfile
}  // namespace Core
}  // namespace Quorvane
