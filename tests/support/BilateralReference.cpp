#include "BilateralReference.h"

#include <algorithm>
#include <cmath>

namespace qvtest {

Picture bilateralReference(const Picture& in, int size, bool alphaWeighted) {
    Picture out = in;
    const int k = size > 0 ? (size - 1) / 2 : 0;
    auto spatial = [](int i) { return std::exp(-0.5 * i * i / 100.0); };
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const Rgba c = in.at(x, y);
            double sum[3] = {0, 0, 0}, z = 0;
            for (int i = -k; i <= k; ++i)
                for (int j = -k; j <= k; ++j) {
                    const Rgba s = in.at(std::min(std::max(x + i, 0), in.width - 1),
                                         std::min(std::max(y + j, 0), in.height - 1));
                    double d2 = 0;
                    for (int ch = 0; ch < 3; ++ch) d2 += std::pow((s[ch] - c[ch]) / 255.0, 2);
                    double w = std::exp(-50.0 * d2) * spatial(i) * spatial(j);
                    if (alphaWeighted) w *= s[3] / 255.0;
                    z += w;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += w * s[ch];
                }
            Rgba o = c;
            if (z > 0)
                for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<uint8_t>(std::lround(sum[ch] / z));
            out.set(x, y, o);
        }
    return out;
}

int largestDifference(const Picture& a, const Picture& b, int channels) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
    return worst;
}

}  // namespace qvtest
