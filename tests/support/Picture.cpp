/*
 * Builds RGBA test pictures in memory, changes and reads single pixels, and encodes the result as
 * PNG bytes. The factories set the size and fill the packed pixel vector together. The accessors
 * and the encoder compute offsets from that size, so the vector must keep width * height * 4 bytes
 * and coordinates must lie inside the picture.
 */
#include "Picture.h"

#include <stb_image_write.h>

namespace qvtest {

Rgba quadrant(double u, double v) {
    if (v < 0.5) return u < 0.5 ? kRed : kGreen;
    return u < 0.5 ? kBlue : kWhite;
}

::testing::AssertionResult colourNear(const Rgba& got, const Rgba& want, int tolerance) {
    return GLTestFixture::near(got, want, tolerance);
}

Picture Picture::solid(int w, int h, Rgba colour) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), colour.begin(), colour.end());
    return p;
}

Picture Picture::of(int w, int h, const std::function<Rgba(int, int)>& colour) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgba.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = colour(x, y);
            p.rgba.insert(p.rgba.end(), c.begin(), c.end());
        }
    return p;
}

Picture Picture::quadrants(int w, int h) {
    // Half a pixel is added to reach the centre: at width 4, x = 1 gives 0.375 (left) and x = 2
    // gives 0.625 (right).
    return of(w, h, [w, h](int x, int y) { return quadrant((x + 0.5) / w, (y + 0.5) / h); });
}

Rgba Picture::at(int x, int y) const {
    // Rows are packed without padding: at width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 =
    // 36.
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void Picture::set(int x, int y, Rgba colour) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    for (int c = 0; c < 4; ++c) rgba[i + c] = colour[c];
}

void Picture::setRow(int y, Rgba colour) {
    for (int x = 0; x < width; ++x) set(x, y, colour);
}

std::string Picture::png() const {
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

}  // namespace qvtest
