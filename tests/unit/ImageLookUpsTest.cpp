// A photo's look-ups worked out over threads give every pixel what one pass
// over the whole picture gives it, whatever share of the picture a thread
// gets and however many pixels are left over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "effects/LookUpImageEffect.h"
#include "tasks/ImageLookUps.h"

namespace qvtest {
namespace {

using namespace Quorvane::Core;

std::vector<unsigned char> noise(size_t bytes, uint32_t seed) {
    std::vector<unsigned char> out(bytes);
    for (unsigned char& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return out;
}

TEST(ImageLookUps, EveryShareOfASplitPictureIsLookedUp) {
    ASSERT_GE(std::thread::hardware_concurrency(), 3u) << "the split needs three threads";
    const int side = LookUpImageEffect::tableSize(2);
    std::vector<ImageLookUp> lookUps(2);
    lookUps[0].type = 2;
    lookUps[0].table = noise(size_t(side) * side * 4, 1);
    lookUps[1].type = 2;
    lookUps[1].intensity = 60.0f;
    lookUps[1].table = noise(size_t(side) * side * 4, 2);
    // One thread, two threads and one pixel over, three threads and one over.
    const struct {
        int w, h;
    } sizes[] = {{7, 3}, {1451, 1447}, {2047, 1537}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const size_t count = size_t(size.w) * size.h;
        std::vector<unsigned char> split = noise(count * 4, 3), whole = split;
        ImageLookUps::apply(lookUps, split.data(), size.w, size.h);
        for (const ImageLookUp& l : lookUps)
            ASSERT_TRUE(LookUpImageEffect::lookUpPixels(l.type, l.table.data(), l.intensity, whole.data(), count));
        size_t differing = 0, first = count;
        for (size_t i = 0; i < count * 4; ++i)
            if (split[i] != whole[i]) {
                if (!differing) first = i / 4;
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << "first at pixel " << first << " of " << count;
    }
}

}  // namespace
}  // namespace qvtest
