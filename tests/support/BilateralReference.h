// The edge-preserving blur of the bilateral and beauty effects computed
// directly on the CPU, for comparing their passes with.
#pragma once

#include <string>

#include "Picture.h"

namespace qvtest {

// A window of `size` pixels, spatial sigma 10, colour sigma 0.1, taps
// weighted by their alpha when asked; the alpha is kept.
Picture bilateralReference(const Picture& in, int size, bool alphaWeighted);
// The largest difference over the first `channels` channels of two pictures of one size.
int largestDifference(const Picture& a, const Picture& b, int channels);
// The mean difference over the first `channels` channels of two pictures of one size.
double meanDifference(const Picture& a, const Picture& b, int channels);
// A wide window's sampled far taps against every tap read: different, and
// within 3 levels on average and 16 at most over the first `channels`
// channels; the figures are printed under `what`.
::testing::AssertionResult nearTheDirectWindow(const Picture& sampled, const Picture& direct, int channels,
                                               const std::string& what);
// A close-up portrait with sensor grain: a lit face of skin tones with a
// shadow line, eyes, a mouth and strands of hair, a bright window and a
// striped shirt, all with hard edges, over a dark background.
Picture portrait(int w, int h);

}  // namespace qvtest
