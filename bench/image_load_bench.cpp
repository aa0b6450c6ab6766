// What decoding a photo costs the image loader: a 2112x1188 JPEG through the
// engine's load against the former way (the image library's 32-bit
// conversion, then a copy into a fresh buffer); the same JPEG loaded 8 times
// with every picture kept until the last, as a slideshow's cache keeps them
// (each buffer touched first by the decode), per picture; a 2112x1188
// palette PNG, whose pixels are widened straight into the kept buffer,
// against the former conversion and copy; and a 12 MP (4000x3000) JPEG
// untagged against the same tagged with an Adobe RGB profile, whose
// conversion to sRGB is also timed alone. Each row is the median of the
// rounds: CPU (user+sys of the process, all threads) and wall time, in ms.
//
//   image_load_bench [--rounds R]
#include <FreeImage.h>
#include <lcms2.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/ColourProfile.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;

namespace {

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Cost {
    double cpu = 0;
    double wall = 0;
};

Cost median(int rounds, const std::function<void()>& run) {
    std::vector<double> cpu, wall;
    for (int i = 0; i < rounds; ++i) {
        const double c0 = now(CLOCK_PROCESS_CPUTIME_ID), w0 = now(CLOCK_MONOTONIC);
        run();
        cpu.push_back(now(CLOCK_PROCESS_CPUTIME_ID) - c0);
        wall.push_back(now(CLOCK_MONOTONIC) - w0);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
}

std::string adobeRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, &bytes[0], &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A photo-like JPEG (smooth colour fields with fine grain) of w x h at quality 90.
bool writePhoto(const std::string& path, int w, int h, const std::string& profile) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    if (!bitmap) return false;
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = (int)((seed >> 16) & 15) - 8;
            row[3 * x + FI_RGBA_RED] = (BYTE)std::clamp(x * 255 / w + grain, 0, 255);
            row[3 * x + FI_RGBA_GREEN] = (BYTE)std::clamp(y * 255 / h + grain, 0, 255);
            row[3 * x + FI_RGBA_BLUE] = (BYTE)std::clamp(128 + (x - y) * 127 / w + grain, 0, 255);
        }
    }
    if (!profile.empty()) FreeImage_CreateICCProfile(bitmap, const_cast<char*>(profile.data()), (long)profile.size());
    const bool saved = FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), 90);
    FreeImage_Unload(bitmap);
    return saved;
}

void engineLoad(const std::string& path) {
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp = false;
    unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp);
    if (!pixels) {
        std::fprintf(stderr, "%s does not load\n", path.c_str());
        std::exit(1);
    }
    std::free(pixels);
}

// 8 loads of `path` kept together, then freed; the cost of one.
void keptLoads(const std::string& path) {
    unsigned char* kept[8] = {};
    for (unsigned char*& pixels : kept) {
        int w = 0, h = 0;
        ColorFormat format;
        bool bottomUp = false;
        pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp);
    }
    for (unsigned char* pixels : kept) std::free(pixels);
}

// The former decode: 32 bits through the image library, then a copy.
void formerLoad(const std::string& path, FREE_IMAGE_FORMAT fif = FIF_JPEG, int flags = JPEG_EXIFROTATE) {
    FIBITMAP* bitmap = FreeImage_Load(fif, path.c_str(), flags);
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
    const int w = (int)FreeImage_GetWidth(converted), h = (int)FreeImage_GetHeight(converted);
    const size_t row = (size_t)w * 4;
    auto* out = (unsigned char*)std::malloc(row * h);
    for (int y = 0; y < h; ++y) std::memcpy(out + row * y, FreeImage_GetScanLine(converted, y), row);
    std::free(out);
    FreeImage_Unload(converted);
    FreeImage_Unload(bitmap);
}

// The photo quantised to a 256-colour palette, as a PNG.
bool writePalettePng(const std::string& jpeg, const std::string& path) {
    FIBITMAP* photo = FreeImage_Load(FIF_JPEG, jpeg.c_str(), 0);
    FIBITMAP* palette = photo ? FreeImage_ColorQuantize(photo, FIQ_WUQUANT) : nullptr;
    const bool saved = palette && FreeImage_Save(FIF_PNG, palette, path.c_str(), PNG_Z_BEST_SPEED);
    if (palette) FreeImage_Unload(palette);
    if (photo) FreeImage_Unload(photo);
    return saved;
}

void print(const char* row, Cost c) { std::printf("%-58s %9.1f %9.1f\n", row, c.cpu, c.wall); }

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    char folder[] = "/tmp/image_load_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string small = std::string(folder) + "/photo.jpg";
    const std::string plain = std::string(folder) + "/12mp.jpg";
    const std::string tagged = std::string(folder) + "/12mp-adobe.jpg";
    const std::string palette = std::string(folder) + "/palette.png";
    const std::string adobe = adobeRgbProfile();
    if (!writePhoto(small, 2112, 1188, "") || !writePhoto(plain, 4000, 3000, "") ||
        !writePhoto(tagged, 4000, 3000, adobe) || !writePalettePng(small, palette)) {
        std::fprintf(stderr, "could not write the photos into %s\n", folder);
        return 1;
    }
    ImageLoader::instance();
    engineLoad(small);  // warm up

    std::printf("median of %d rounds\n%-58s %9s %9s\n", rounds, "", "CPU ms", "wall ms");
    print("2112x1188 JPEG, engine load", median(rounds, [&] { engineLoad(small); }));
    print("2112x1188 JPEG, former way (convert, copy)", median(rounds, [&] { formerLoad(small); }));
    const Cost kept = median(rounds, [&] { keptLoads(small); });
    print("2112x1188 JPEG, engine load, 8 kept, per picture", {kept.cpu / 8, kept.wall / 8});
    print("2112x1188 palette PNG, engine load", median(rounds, [&] { engineLoad(palette); }));
    print("2112x1188 palette PNG, former way (convert, copy)",
          median(rounds, [&] { formerLoad(palette, FIF_PNG, 0); }));
    const Cost untagged = median(rounds, [&] { engineLoad(plain); });
    const Cost withProfile = median(rounds, [&] { engineLoad(tagged); });
    print("4000x3000 JPEG untagged, engine load", untagged);
    print("4000x3000 JPEG Adobe RGB, engine load", withProfile);

    // The conversion alone, on the decoded pixels of the tagged photo.
    int w = 0, h = 0;
    ColorFormat format;
    bool bottomUp = false;
    unsigned char* pixels = ImageLoader::instance()->load(plain, w, h, format, bottomUp);
    std::vector<unsigned char> work((size_t)w * h * 4);
    std::string cause;
    const Cost conversion = median(rounds, [&] {
        std::memcpy(work.data(), pixels, work.size());
        ColourProfile::toSrgb(adobe.data(), adobe.size(), work.data(), (size_t)w * h, cause);
    });
    const Cost copyOnly = median(rounds, [&] { std::memcpy(work.data(), pixels, work.size()); });
    std::free(pixels);
    const Cost alone{conversion.cpu - copyOnly.cpu, conversion.wall - copyOnly.wall};
    print("4000x3000 Adobe RGB to sRGB, conversion alone", alone);
    std::printf("conversion against the untagged decode: %.1f %% CPU, %.1f %% wall\n", 100.0 * alone.cpu / untagged.cpu,
                100.0 * alone.wall / untagged.wall);
    std::remove(small.c_str());
    std::remove(plain.c_str());
    std::remove(tagged.c_str());
    std::remove(palette.c_str());
    rmdir(folder);
    return 0;
}
