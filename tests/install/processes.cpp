// The image and cut processes of a caller outside the tree, declared by
// <quorvane/quorvane.h> alone: the rendered clip is cut to its first half
// second, and a small TGA photo goes through a filter template.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <quorvane/quorvane.h>

namespace {

bool writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// An 8x8 blue TGA, uncompressed true colour (B, G, R).
std::string blueTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 8;
    tga[14] = 8;
    tga[16] = 24;
    for (int p = 0; p < 64; ++p) tga += std::string("\xff\x00\x00", 3);
    return tga;
}

}  // namespace

// 0 when both processes succeed; writes <clip>.cut.mp4 and <folder>/photo.tga.
int runProcesses(const std::string& clip, const std::string& folder) {
    using namespace Quorvane::Core;
    unsigned long cut = 0;
    if (ve_create_render_cut_process(&cut, clip, clip + ".cut.mp4", kRenderCutVideo) != 0) return 10;
    ve_render_cut_process_set_duration(&cut, 0.5f);
    const int cutResult = ve_render_cut_process_start(&cut);
    ve_render_cut_process_release(&cut);
    if (cutResult != 0) return 11;

    const std::string filter = folder + "/filter";
    const std::string photos = folder + "/photos";
    mkdir(filter.c_str(), 0755);
    mkdir(photos.c_str(), 0755);
    if (!writeText(filter + "/config.json",
                   R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
                       "comps": [{"name": "main", "size": [8, 8], "duration": 30, "fps": 30, "layers": []}]})") ||
        !writeText(photos + "/photo.tga", blueTga()))
        return 12;
    unsigned long image = 0;
    if (ve_create_render_image_process(&image, {photos + "/photo.tga"}, folder) != 0) return 13;
    ve_render_image_process_add_filter(&image, filter);
    const int imageResult = ve_render_image_process_start(&image);
    ve_render_image_process_release(&image);
    return imageResult == 0 ? 0 : 14;
}
