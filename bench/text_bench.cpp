// Layout of a long typed text against its length: ordinary words in a
// 160x45 slot at size 20 (room for about 27 characters), DejaVu Sans. For
// each length, in a fresh child process: the CPU and wall time of the atlas
// build (what a text layer does), of the same build with "adapt" (shrinking
// until the text fits), and of the text picture (what a text slot does),
// with the CPU time per character and its ratio to the first length's. A
// layout linear in the length keeps the ratio near 1 or below.
//
//   text_bench [bytes ...]        (default 1000 10000 100000 1000000)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "project/FontConfig.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;

namespace {

struct Sample {
    double atlasCpu = 0.0, atlasWall = 0.0;
    double adaptCpu = 0.0, adaptWall = 0.0;
    double pictureCpu = 0.0, pictureWall = 0.0;
    size_t placed = 0;
    long rssKiB = 0;
};

// About `bytes` of ordinary words, the same for every run.
std::string words(size_t bytes) {
    static const char* const kWords[] = {"greeting", "card", "for", "you", "and", "your", "family", "with",
                                         "love", "from", "all", "of", "us", "happy", "birthday", "dear",
                                         "friend", "the", "best", "wishes", "today"};
    std::string text;
    unsigned seed = 7;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        text += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
        text += ' ';
    }
    text.resize(bytes);
    return text;
}

void configure(TextBuilder& b, const std::string& font, const std::string& text, bool adapt) {
    b.setContent(text);
    b.font().setFontFromFile(font, "", "");
    b.look().setFontSize(20.0f);
    b.geometry().setTextType(TextBuilder::kBoxText);
    b.geometry().setTextBox(0, 0, 160, 45);
    b.setAdaptive(adapt, false);
}

Sample run(const std::string& font, size_t bytes) {
    const std::string text = words(bytes);
    Sample s;
    for (int pass = 0; pass < 3; ++pass) {
        TextBuilder b(TextBuilder::kLoadEachTime);
        configure(b, font, text, pass == 1);
        const double cpu0 = treeCpuSeconds(), wall0 = steadySeconds();
        if (pass < 2) {
            std::vector<TextBuilder::LayoutData> layout;
            TextBuilder::ImageDataS* atlas = b.cacheTextureAndLayout(layout);
            if (atlas) std::free(atlas->pixels);
            delete atlas;
            if (pass == 0) s.placed = layout.size();
        } else {
            TextBuilder::ImageDataS* picture = b.drawToData(nullptr, false);
            if (picture) std::free(picture->pixels);
            delete picture;
        }
        const double cpu = treeCpuSeconds() - cpu0, wall = steadySeconds() - wall0;
        (pass == 0 ? s.atlasCpu : pass == 1 ? s.adaptCpu : s.pictureCpu) = cpu;
        (pass == 0 ? s.atlasWall : pass == 1 ? s.adaptWall : s.pictureWall) = wall;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
    if (lengths.empty()) lengths = {1000, 10000, 100000, 1000000};
    const std::string font = FontConfig::match("DejaVu Sans", "Book");
    if (font.empty()) {
        std::fprintf(stderr, "text_bench: DejaVu Sans is not installed\n");
        return 1;
    }
    setLoggerLevel(5);  // errors only
    std::printf("%9s %7s | %9s %9s %8s | %9s %9s %8s | %9s %9s %8s | %8s\n", "bytes", "placed", "atlas cpu",
                "us/char", "ratio", "adapt cpu", "us/char", "ratio", "pict cpu", "us/char", "ratio", "RSS MiB");
    double base[3] = {0.0, 0.0, 0.0};
    for (size_t bytes : lengths) {
        const Sample s = inChild<Sample>([&] { return run(font, bytes); });
        const double per[3] = {s.atlasCpu / bytes * 1e6, s.adaptCpu / bytes * 1e6, s.pictureCpu / bytes * 1e6};
        for (int k = 0; k < 3; ++k)
            if (base[k] == 0.0) base[k] = per[k];
        std::printf("%9zu %7zu | %9.3f %9.3f %8.2f | %9.3f %9.3f %8.2f | %9.3f %9.3f %8.2f | %8.1f\n", bytes,
                    s.placed, s.atlasCpu, per[0], per[0] / base[0], s.adaptCpu, per[1], per[1] / base[1],
                    s.pictureCpu, per[2], per[2] / base[2], s.rssKiB / 1024.0);
        std::printf("%9s %7s   wall %.3f s %28s wall %.3f s %28s wall %.3f s\n", "", "", s.atlasWall, "",
                    s.adaptWall, "", s.pictureWall);
        std::fflush(stdout);
    }
    return 0;
}
