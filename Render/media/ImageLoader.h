// Recognises, measures and decodes still images through FreeImage. Decoded
// pictures are malloc'ed, rows bottom row first, bytes B, G, R, A.
#pragma once

#include <string>

#include "media/VideoSourceMetadata.h"

namespace Quorvane {
namespace Core {

class ImageLoader {
public:
    // Engine image types.
    enum ImageType {
        kImageTypeNone = 0,
        kImageTypeJPEG = 1,
        kImageTypeJP2 = 2,
        kImageTypeBMP = 3,
        kImageTypeGIF = 4,
        kImageTypePNG = 5,
        kImageTypeOther = 6,
    };

    static ImageLoader* instance();
    virtual ~ImageLoader();

    // From the content, else from the file name.
    int getImageType(const std::string& path);
    // Size of the upright picture, without decoding pixels. `refused`, when
    // given, tells whether a false answer is a size past the picture limits
    // (logged with the size and the limits).
    bool getImageInfo(const std::string& path, int& width, int& height, bool* refused = nullptr);
    bool getImageInfo(const char* data, unsigned long size, int& width, int& height);

    // width * height * 4 bytes the caller frees with free(); null on failure.
    // Pictures of other sample types (16-bit, float) come as 8 bits per
    // channel. readInPart, when given, gets the image library's message when
    // the file ended before the picture (what was read is returned), else "".
    unsigned char* load(const std::string& path, int& width, int& height, ColorFormat& format,
                        bool& bottomUp, std::string* readInPart = nullptr);
    unsigned char* load(unsigned char* data, unsigned int size, int& width, int& height,
                        ColorFormat& format, bool& bottomUp);
    // Scaled to cover width x height and cropped to it around the centre.
    unsigned char* load(const std::string& path, ColorFormat& format, int width, int height,
                        bool& bottomUp);

    // A WebP file whose header flags an animation (only its first frame decodes).
    static bool isAnimatedWebP(const std::string& path);

private:
    ImageLoader() = default;

    static ImageLoader* m_inst;
};

}  // namespace Core
}  // namespace Quorvane
