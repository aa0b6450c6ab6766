// Preparation of a mask's outlines against their number: N rectangles in one
// shape, flattened for an even-odd fill (the step that resolves outlines that
// cross or share edges), as a mask does once per shape. Cases: N separate
// rectangles (the baseline: nothing to resolve), N identical ones, N nested
// ones sharing three edges, N random overlapping ones. For each N and case:
// wall and CPU time, the outlines left, and the ratio to the separate case of
// the same N.
//
//   mask_bench [N ...]        (default 100 400 800 1000)

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "shapes/FlattenShape.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;

namespace {

struct Case {
    const char* name;
    std::function<void(Shape&, int i, std::mt19937&)> add;
};

const Case kCases[] = {
    {"separate", [](Shape& s, int i, std::mt19937&) { s.rect(static_cast<float>(i % 40) * 3.0f, static_cast<float>(i / 40) * 3.0f, 2.0f, 2.0f); }},
    {"identical", [](Shape& s, int, std::mt19937&) { s.rect(10.0f, 10.0f, 90.0f, 90.0f); }},
    {"nested, three edges shared", [](Shape& s, int i, std::mt19937&) { s.rect(0.0f, 0.0f, 10.0f + 0.25f * static_cast<float>(i), 100.0f); }},
    {"random overlapping", [](Shape& s, int, std::mt19937& random) {
         std::uniform_real_distribution<float> at(0.0f, 100.0f), side(1.0f, 50.0f);
         s.rect(at(random), at(random), side(random), side(random));
     }},
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100, 400, 800, 1000};
    std::printf("%6s  %-28s %10s %10s %9s %8s\n", "N", "case", "wall s", "cpu s", "outlines", "x sep.");
    for (int n : counts) {
        double baseline = 0.0;
        for (const Case& c : kCases) {
            std::mt19937 random(7);
            Shape shape;
            for (int i = 0; i < n; ++i) c.add(shape, i, random);
            shape.commitShape();
            FlattenShape flattener;
            const double wall = steadySeconds(), cpu = treeCpuSeconds();
            flattener.flattenFill(&shape, 1.0f);
            const double wallTaken = steadySeconds() - wall, cpuTaken = treeCpuSeconds() - cpu;
            if (baseline == 0.0) baseline = wallTaken > 0.0 ? wallTaken : 1e-9;
            std::printf("%6d  %-28s %10.4f %10.4f %9zu %8.2f\n", n, c.name, wallTaken, cpuTaken,
                        flattener.getPaths()->size(), wallTaken / baseline);
        }
    }
    return 0;
}
