// Preparation of a mask's outlines against their number: N rectangles in one
// shape, flattened for an even-odd fill (the step that resolves outlines that
// cross or share edges), as a mask does once per shape. Cases: N separate
// rectangles (the baseline: nothing to resolve), N identical ones, N nested
// ones sharing three edges, N random overlapping ones, N separate "+" crosses
// (two rectangles that cross, each cross apart from the others), N thin
// slivers crossing at small angles. For each N and case: wall and CPU time,
// the outlines left, and the ratio to the first case run at the same N; then
// the CPU time of finding the pixels the anti-aliased fill takes from the
// outlines (FringeCoverage, on a 1920 x 1080 target, as the fill does after
// flattening, its buffers kept from a first run) and how many runs of such
// pixels it found (each drawn as two quads). Words among the arguments choose the cases whose
// names hold one of them. With the word "held": the memory that M masks keep
// between frames, each with a sharp-cornered outline over a 1920 x 1080 box
// whose pixels the fill takes from the outlines (in a fresh child process:
// the resident memory it holds with every mask built, less what it held
// before, and its peak).
//
//   mask_bench [N ...] [WORD ...]   (default 100 400 800 1000, every case)
//   mask_bench 16000 64000 crosses  (the cost of many separate groups)
//   mask_bench held [M ...]         (default 50 masks)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "shapes/FlattenShape.h"
#include "shapes/FringeCoverage.h"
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
    {"separate crosses", [](Shape& s, int i, std::mt19937&) {
         const float x = static_cast<float>(i % 256) * 14.0f, y = static_cast<float>(i / 256) * 14.0f;
         s.rect(x + 4.0f, y, 4.0f, 12.0f);
         s.rect(x, y + 4.0f, 12.0f, 4.0f);
     }},
    {"slivers at small angles", [](Shape& s, int i, std::mt19937& random) {
         std::uniform_real_distribution<float> shift(-3.0f, 3.0f);
         const float y = 8.0f + static_cast<float>(i % 100) * 10.0f;
         s.moveTo(static_cast<float>(i / 100) * 2.0f, y + shift(random));
         s.lineTo(1900.0f, y + shift(random));
         s.lineTo(1900.0f, y + 2.0f + shift(random));
         s.closePath();
     }},
};

// Resident memory of this process, KiB.
long residentKiB() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Held {
    long heldKiB = 0;
    long rssKiB = 0;
    size_t runs = 0;
};

// `masks` coverages kept together, as the masks of as many layers keep theirs.
Held holdMasks(int masks) {
    Shape shape;
    // A bow-tie-like outline of sharp corners over the box.
    shape.moveTo(10.0f, 10.0f);
    shape.lineTo(1910.0f, 20.0f);
    shape.lineTo(40.0f, 1070.0f);
    shape.lineTo(1880.0f, 1060.0f);
    shape.closePath();
    shape.commitShape();
    FlattenShape flattener;
    flattener.flattenFill(&shape, 1.0f);
    Held held;
    const long before = residentKiB();
    std::vector<FringeCoverage> kept(static_cast<size_t>(masks));
    for (FringeCoverage& coverage : kept)
        held.runs += coverage.build(*flattener.getPoints(), *flattener.getPaths(), 1920, 1080).size();
    held.heldKiB = residentKiB() - before;
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (n > 0)
            counts.push_back(n);
        else
            words.push_back(argv[i]);
    }
    if (std::find(words.begin(), words.end(), "held") != words.end()) {
        if (counts.empty()) counts = {50};
        std::printf("%6s %12s %12s %10s\n", "masks", "held MiB", "peak MiB", "runs");
        for (int masks : counts) {
            const Held held = inChild<Held>([masks] { return holdMasks(masks); });
            std::printf("%6d %12.1f %12.1f %10zu\n", masks, held.heldKiB / 1024.0, held.rssKiB / 1024.0, held.runs);
        }
        return 0;
    }
    if (counts.empty()) counts = {100, 400, 800, 1000};
    const auto chosen = [&words](const Case& c) {
        if (words.empty()) return true;
        for (const std::string& w : words)
            if (std::string(c.name).find(w) != std::string::npos) return true;
        return false;
    };
    std::printf("%6s  %-28s %10s %10s %9s %8s %11s %8s\n", "N", "case", "wall s", "cpu s", "outlines", "x sep.",
                "fringe cpu", "runs");
    for (int n : counts) {
        double baseline = 0.0;
        for (const Case& c : kCases) {
            if (!chosen(c)) continue;
            std::mt19937 random(7);
            Shape shape;
            for (int i = 0; i < n; ++i) c.add(shape, i, random);
            shape.commitShape();
            FlattenShape flattener;
            const double wall = steadySeconds(), cpu = treeCpuSeconds();
            flattener.flattenFill(&shape, 1.0f);
            const double wallTaken = steadySeconds() - wall, cpuTaken = treeCpuSeconds() - cpu;
            if (baseline == 0.0) baseline = wallTaken > 0.0 ? wallTaken : 1e-9;
            // Twice, timing the second: a mask keeps the buffers from shape to shape.
            FringeCoverage coverage;
            coverage.build(*flattener.getPoints(), *flattener.getPaths(), 1920, 1080);
            const double fringeCpu = treeCpuSeconds();
            const size_t runs = coverage.build(*flattener.getPoints(), *flattener.getPaths(), 1920, 1080).size();
            const double fringeTaken = treeCpuSeconds() - fringeCpu;
            std::printf("%6d  %-28s %10.4f %10.4f %9zu %8.2f %11.4f %8zu\n", n, c.name, wallTaken, cpuTaken,
                        flattener.getPaths()->size(), wallTaken / baseline, fringeTaken, runs);
        }
    }
    return 0;
}
