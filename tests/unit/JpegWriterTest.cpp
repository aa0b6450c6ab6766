// The image outputs' JPEG encoder writes, byte for byte, what stb_image_write
// writes for the same pixels: odd sizes (edges repeated), noise (long codes,
// stuffed 0xFF bytes), both chroma layouts and the quality limits.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "media/JpegWriter.h"

using namespace Quorvane::Core;

namespace {

// The encoder hands over its output in pieces, so the callback appends each one. It has no
// captures, as a plain function pointer is expected, and reaches the vector through the context
// argument.
std::vector<unsigned char> reference(const std::vector<unsigned char>& rgba, int w, int h, int quality) {
    std::vector<unsigned char> out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* target = static_cast<std::vector<unsigned char>*>(context);
            target->insert(target->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &out, w, h, 4, rgba.data(), quality);
    return out;
}

// The seed is fixed, so equal arguments give equal pixels and a failing case can be repeated.
std::vector<unsigned char> picture(int w, int h, bool noise) {
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    unsigned seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            seed = seed * 1103515245u + 12345u;
            // Noise spans 0 to 255, otherwise the grain stays within 0 to 7.
            const int grain = noise ? int(seed >> 16) & 255 : int(seed >> 16) & 7;
            // The divisor falls back to 1 for a picture one pixel wide. Sums wrap instead of
            // clamping: 255 + 7 gives 6, a hard edge inside a smooth ramp.
            p[0] = static_cast<unsigned char>((x * 255 / (w > 1 ? w - 1 : 1) + grain) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / (h > 1 ? h - 1 : 1) + grain * 3) & 255);
            p[2] = static_cast<unsigned char>((x * y + grain * 7) & 255);
            p[3] = static_cast<unsigned char>(x & 255);
        }
    return rgba;
}

TEST(JpegWriter, WritesTheReferenceEncodersBytes) {
    const struct {
        int w, h;
        bool noise;
    } pictures[] = {{1, 1, false}, {17, 9, true}, {33, 47, false}, {640, 480, false}, {130, 70, true}};
    // stb_image_write halves the chroma up to quality 90 and keeps it whole from 91, hence the
    // neighbouring values. 640x480 fills its blocks exactly; 17x9 leaves partial ones.
    for (const auto& p : pictures)
        for (int quality : {1, 10, 50, 90, 91, 100}) {
            SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h) + (p.noise ? " noise" : "") + " q" +
                         std::to_string(quality));
            const std::vector<unsigned char> rgba = picture(p.w, p.h, p.noise);
            std::vector<unsigned char> written;
            ASSERT_TRUE(JpegWriter::encode(rgba.data(), p.w, p.h, quality, written));
            // Compared as a bool so that a mismatch doesn't print both byte arrays.
            EXPECT_TRUE(written == reference(rgba, p.w, p.h, quality));
        }
    // Missing pixels or a zero width are refused, and the output stays empty.
    std::vector<unsigned char> none;
    EXPECT_FALSE(JpegWriter::encode(nullptr, 4, 4, 50, none));
    EXPECT_FALSE(JpegWriter::encode(picture(4, 4, false).data(), 0, 4, 50, none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
