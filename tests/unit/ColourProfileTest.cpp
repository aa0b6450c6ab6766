// Pictures that carry an embedded colour profile are shown in sRGB. The
// Adobe RGB profile is built here from its primaries; the wanted colours come
// from the Adobe RGB and sRGB formulas (both D65, matrices and curves), not
// from the conversion library.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "gl/GLTexture.h"
#include "media/ColourProfile.h"
#include "media/ImageLoader.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

constexpr int kW = 16;
constexpr int kH = 8;

std::string savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::string bytes(size, '\0');
    EXPECT_TRUE(cmsSaveProfileToMem(profile, &bytes[0], &size));
    cmsCloseProfile(profile);
    return bytes;
}

std::string adobeRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return savedProfile(profile);
}

// Saturated colours across the picture: (red, green, blue) at (x, y).
void rawColour(int x, int y, int rgb[3]) {
    rgb[0] = std::min(255, x * 17);
    rgb[1] = std::min(255, y * 36);
    rgb[2] = 255 - std::min(255, x * 16);
}

// Adobe RGB levels to sRGB levels through XYZ (D65).
void adobeToSrgb(const int in[3], double out[3]) {
    double lin[3];
    for (int i = 0; i < 3; ++i) lin[i] = std::pow(in[i] / 255.0, 563.0 / 256.0);
    const double xyz[3] = {0.5767309 * lin[0] + 0.1855540 * lin[1] + 0.1881852 * lin[2],
                           0.2973769 * lin[0] + 0.6273491 * lin[1] + 0.0752741 * lin[2],
                           0.0270343 * lin[0] + 0.0706872 * lin[1] + 0.9911085 * lin[2]};
    const double srgb[3] = {3.2404542 * xyz[0] - 1.5371385 * xyz[1] - 0.4985314 * xyz[2],
                            -0.9692660 * xyz[0] + 1.8760108 * xyz[1] + 0.0415560 * xyz[2],
                            0.0556434 * xyz[0] - 0.2040259 * xyz[1] + 1.0572252 * xyz[2]};
    for (int i = 0; i < 3; ++i) {
        const double v = std::min(1.0, std::max(0.0, srgb[i]));
        out[i] = 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
}

// The picture saved as `fif`, with `profile` embedded when not empty.
std::string savePicture(const TempFolder& dir, const std::string& name, FREE_IMAGE_FORMAT fif,
                        const std::string& profile) {
    FIBITMAP* bitmap = FreeImage_Allocate(kW, kH, 24);
    for (int y = 0; y < kH; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, kH - 1 - y);
        for (int x = 0; x < kW; ++x) {
            int rgb[3];
            rawColour(x, y, rgb);
            row[3 * x + FI_RGBA_RED] = (BYTE)rgb[0];
            row[3 * x + FI_RGBA_GREEN] = (BYTE)rgb[1];
            row[3 * x + FI_RGBA_BLUE] = (BYTE)rgb[2];
        }
    }
    if (!profile.empty()) {
        EXPECT_NE(FreeImage_CreateICCProfile(bitmap, const_cast<char*>(profile.data()), (long)profile.size()),
                  nullptr);
    }
    const std::string path = dir.file(name);
    EXPECT_TRUE(FreeImage_Save(fif, bitmap, path.c_str(), fif == FIF_JPEG ? JPEG_QUALITYSUPERB : 0));
    FreeImage_Unload(bitmap);
    return path;
}

struct Loaded {
    std::vector<unsigned char> bgra;
    int w = 0, h = 0;
    // R, G, B of (x, y), y counted from the top.
    void rgb(int x, int y, int out[3]) const {
        const unsigned char* p = &bgra[((size_t)(h - 1 - y) * w + x) * 4];
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    }
};

Loaded load(const std::string& path) {
    Loaded l;
    ColorFormat format;
    bool bottomUp = false;
    unsigned char* p = ImageLoader::instance()->load(path, l.w, l.h, format, bottomUp);
    EXPECT_NE(p, nullptr) << path;
    if (p) l.bgra.assign(p, p + (size_t)l.w * l.h * 4);
    std::free(p);
    return l;
}

TEST(ColourProfile, AdobeRgbPicturesComeAsSrgb) {
    TempFolder dir;
    const std::string adobe = adobeRgbProfile();
    struct Case {
        std::string ext;
        FREE_IMAGE_FORMAT fif;
        bool turned;  // a JPEG with EXIF orientation 6, read upright
    } cases[] = {{"png", FIF_PNG, false}, {"jpg", FIF_JPEG, false}, {"tif", FIF_TIFF, false}, {"jpg", FIF_JPEG, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext + (c.turned ? " turned" : ""));
        std::string tagged = savePicture(dir, "adobe." + c.ext, c.fif, adobe);
        // The same encoding without the profile gives the stored levels.
        std::string raw = savePicture(dir, "raw." + c.ext, c.fif, "");
        if (c.turned) {
            for (std::string* path : {&tagged, &raw}) {
                qvtest::writeBinaryFile(*path + ".jpg", qvtest::withExifOrientation(qvtest::readBinaryFile(*path), 6));
                *path += ".jpg";
            }
        }
        const Loaded got = load(tagged);
        const Loaded stored = load(raw);
        ASSERT_EQ(got.bgra.size(), stored.bgra.size());
        ASSERT_EQ(got.w, c.turned ? kH : kW);
        int worst = 0;
        int moved = 0;
        for (int y = 0; y < got.h; ++y)
            for (int x = 0; x < got.w; ++x) {
                int in[3], out[3];
                double want[3];
                stored.rgb(x, y, in);
                got.rgb(x, y, out);
                adobeToSrgb(in, want);
                for (int i = 0; i < 3; ++i) {
                    worst = std::max(worst, (int)std::lround(std::fabs(out[i] - want[i])));
                    moved = std::max(moved, std::abs(out[i] - in[i]));
                }
                EXPECT_EQ(got.bgra[((size_t)(got.h - 1 - y) * got.w + x) * 4 + 3], 255);
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(moved, 20);  // the conversion is not a no-op on these colours
    }
}

TEST(ColourProfile, SrgbTaggedAndBrokenProfilesKeepTheStoredLevels) {
    TempFolder dir;
    const std::string srgb = savedProfile(cmsCreate_sRGBProfile());
    struct Case {
        std::string name;
        FREE_IMAGE_FORMAT fif;  // TIFF stores any bytes as a profile; PNG's writer checks them
        std::string profile;
        bool warns;
    } cases[] = {
        {"srgb png", FIF_PNG, srgb, false},
        {"srgb jpeg", FIF_JPEG, srgb, false},
        {"not a profile", FIF_TIFF, std::string(200, 'x'), true},
        {"cut profile", FIF_TIFF, srgb.substr(0, srgb.size() / 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ext = c.fif == FIF_PNG ? ".png" : c.fif == FIF_JPEG ? ".jpg" : ".tif";
        const Loaded plain = load(savePicture(dir, "plain" + ext, c.fif, ""));
        const std::string path = savePicture(dir, "tagged" + ext, c.fif, c.profile);
        ::testing::internal::CaptureStdout();
        const Loaded got = load(path);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(got.bgra, plain.bgra);
        const std::string warning = "image(" + path + "): its colour profile is not applied";
        EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << log;
        if (c.warns) {
            EXPECT_EQ(log.find(warning), log.rfind(warning)) << "one WARNING: " << log;
        }
    }
}

// A picture large enough to be converted in slices at once gives every pixel
// what the same colour gives in a picture of one slice.
TEST(ColourProfile, SlicesOfALargePictureConvertAsOne) {
    const std::string adobe = adobeRgbProfile();
    constexpr size_t kTile = 4096;  // colours of the pattern
    std::vector<unsigned char> tile(kTile * 4);
    for (size_t i = 0; i < kTile; ++i) {
        tile[4 * i] = (unsigned char)(i * 7);
        tile[4 * i + 1] = (unsigned char)(i * 13 + 5);
        tile[4 * i + 2] = (unsigned char)(i / 16);
        tile[4 * i + 3] = (unsigned char)(i % 251);
    }
    const size_t count = 2048 * 1536 + 7;  // several slices, the last one short
    std::vector<unsigned char> large(count * 4);
    for (size_t i = 0; i < count; ++i) std::memcpy(&large[4 * i], &tile[4 * (i % kTile)], 4);
    std::string cause;
    ASSERT_EQ(ColourProfile::toSrgb(adobe.data(), adobe.size(), tile.data(), kTile, cause), ColourProfile::kConverted);
    ASSERT_EQ(ColourProfile::toSrgb(adobe.data(), adobe.size(), large.data(), count, cause), ColourProfile::kConverted);
    size_t differing = 0;
    for (size_t i = 0; i < count; ++i) differing += std::memcmp(&large[4 * i], &tile[4 * (i % kTile)], 4) != 0;
    EXPECT_EQ(differing, 0u);
}

}  // namespace
