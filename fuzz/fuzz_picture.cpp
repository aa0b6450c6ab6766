// Still pictures: the first byte picks the file's suffix, the rest is the
// file. It is recognised, measured and decoded by the loader that the image
// process and the placeholders share (from the file, from memory, and scaled),
// with its EXIF block and colour profile; a GIF also through its decoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "media/GifDecoder.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;

namespace {

const char* const kSuffixes[] = {"jpg", "png", "bmp", "gif", "tif", "tga", "webp", "psd", "jp2", "ico", "pic",
                                 "jng", "exr", "wap"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    qvfuzz::quietEngine();
    const std::string suffix = kSuffixes[data[0] % (sizeof kSuffixes / sizeof kSuffixes[0])];
    const std::string path = qvfuzz::writeScratch("assets/picture." + suffix, data + 1, size - 1);
    ImageLoader* loader = ImageLoader::instance();
    loader->getImageType(path);
    int width = 0, height = 0;
    loader->getImageInfo(path, width, height);
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    std::string inPart;
    std::free(loader->load(path, width, height, format, bottomUp, &inPart));
    std::free(loader->load(path, format, 17, 9, bottomUp));
    if (size > 1) {
        std::vector<unsigned char> bytes(data + 1, data + size);
        loader->getImageInfo(reinterpret_cast<const char*>(bytes.data()), bytes.size(), width, height);
        std::free(loader->load(bytes.data(), (unsigned)bytes.size(), width, height, format, bottomUp));
    }
    if (suffix == "gif") {
        GifDecoder gif(path.c_str(), true);
        if (gif.handle() && gif.imageCount() > 0) {
            std::vector<uint32_t> canvas((size_t)gif.width() * gif.height());
            for (int i = 0; i < gif.imageCount() && i < 8; ++i) gif.drawFrame(i, canvas.data(), i - 1);
        }
    }
    return 0;
}
