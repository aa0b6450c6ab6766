// The image process against the programs a user would run instead, on the
// same photos through the same look-up (a per-channel tone curve, written as
// the engine's 512 x 512 table, as ImageMagick's 256 x 1 gradient and read by
// PIL from the engine's table), JPEG at quality 50 on every side:
//   small: a 640x480 photo, the engine against ImageMagick
//          (/usr/bin/convert in.jpg clut.png -clut -quality 50 out.jpg);
//   large: a 4000x3000 photo, the engine against PIL (/usr/bin/python3:
//          open, Color3DLUT, save);
//   batch: 10 photos of 1920x1080 in one batch, against PIL doing the 10 in
//          one process.
// The engine runs through the native API in a caller forked for the row:
// "first job" is a caller's first image batch, "later job" its second (what
// a long-lived service pays). CPU of the whole process tree (user + sys,
// children included) and wall time, rounds alternating, medians. A peer that
// is missing is skipped with a line saying so.
//
//   image_process_bench [--rounds R] [--only small,large,batch] [--keep]
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/RenderImageProcess.h"

using namespace Quorvane::Core;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kPython = "/usr/bin/python3";

using Sample = TimedRun;

// The tone curve of channel c (0 red, 1 green, 2 blue) at v in 0..1.
double curve(int c, double v) {
    static const double kPower[3] = {0.8, 1.0, 1.25};
    const double lifted = std::pow(v, kPower[c]);
    return c == 1 ? 0.08 + 0.9 * lifted : lifted;
}

unsigned char level(double v) { return (unsigned char)std::lround(std::clamp(v, 0.0, 1.0) * 255.0); }

// The engine's 512 x 512 table (8 x 8 tiles of 64 levels of blue, red across
// a tile, green down) and ImageMagick's 256 x 1 gradient of the same curve.
bool writeTables(const std::string& table, const std::string& gradient) {
    std::vector<unsigned char> tiles(512 * 512 * 3);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int blue = (y / 64) * 8 + x / 64;
            unsigned char* p = &tiles[(size_t(y) * 512 + x) * 3];
            p[0] = level(curve(0, (x % 64) / 63.0));
            p[1] = level(curve(1, (y % 64) / 63.0));
            p[2] = level(curve(2, blue / 63.0));
        }
    std::vector<unsigned char> ramp(256 * 3);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) ramp[size_t(i) * 3 + c] = level(curve(c, i / 255.0));
    return stbi_write_png(table.c_str(), 512, 512, 3, tiles.data(), 512 * 3) &&
           stbi_write_png(gradient.c_str(), 256, 1, 3, ramp.data(), 256 * 3);
}

// A camera-like JPEG (a test pattern under grain) of w x h, written by ffmpeg.
bool writePhoto(const std::string& path, int w, int h, int hue) {
    const std::vector<std::string> args{
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi",
        "-i", "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1",
        "-vf", "hue=h=" + std::to_string(hue) + ",noise=alls=12:allf=u", "-frames:v", "1", "-q:v", "2", path};
    return MediaUtils::runProgram(args) == 0;
}

// PIL reading the engine's table into a 64-level 3D look-up, then each photo
// opened, looked up and saved at quality 50.
const char kPilScript[] = R"(import os, sys
from PIL import Image, ImageFilter
table, out, photos = sys.argv[1], sys.argv[2], sys.argv[3:]
b = Image.open(table).convert('RGB').tobytes()
rows = []
for blue in range(64):
    ty, tx = divmod(blue, 8)
    for g in range(64):
        s = ((ty * 64 + g) * 512 + tx * 64) * 3
        rows.append(b[s:s + 192])
lut = ImageFilter.Color3DLUT(64, [v / 255.0 for v in b''.join(rows)])
for p in photos:
    name = os.path.splitext(os.path.basename(p))[0] + '.jpg'
    Image.open(p).filter(lut).save(os.path.join(out, name), quality=50)
)";

Sample timed(const std::function<bool()>& job) {
    Sample s;
    const double cpu0 = treeCpuSeconds();
    const double start = steadySeconds();
    s.ok = job() ? 1 : 0;
    s.wall = steadySeconds() - start;
    s.cpu = treeCpuSeconds() - cpu0;
    return s;
}

bool engineBatch(const std::vector<std::string>& photos, const std::string& filter, const std::string& out) {
    unsigned long handle = 0;
    if (ve_create_render_image_process(&handle, photos, out) != 0) return false;
    ve_render_image_process_add_filter(&handle, filter);
    const bool ok = ve_render_image_process_start(&handle) == 0;
    ve_render_image_process_release(&handle);
    return ok;
}

// The engine's batch in a caller forked for it; with `later`, the caller
// has run the same batch once before the timed one.
Sample engine(const std::vector<std::string>& photos, const std::string& filter, const std::string& out,
              bool later) {
    return inChild<Sample>([&]() {
        if (later && !engineBatch(photos, filter, out)) return Sample();
        return timed([&] { return engineBatch(photos, filter, out); });
    });
}

Sample program(const std::vector<std::string>& args) {
    return inChild<Sample>([&]() { return timed([&] { return MediaUtils::runProgram(args) == 0; }); });
}

using Row = TimedRow;

void print(const Row& row, const Row* against) {
    if (!row.ok()) {
        std::printf("%-44s failed\n", row.name.c_str());
        return;
    }
    std::printf("%-44s %8.3f %8.3f", row.name.c_str(), row.cpu(), row.wall());
    if (against && against->ok() && against->cpu() > 0)
        std::printf("   %.2fx %s", row.cpu() / against->cpu(), against->name.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr, "image_process_bench [--rounds R] [--only small,large,batch] [--keep]\n");
            return 2;
        }
    }
    auto wanted = [&](const char* key) { return only.empty() || ("," + only + ",").find(std::string(",") + key + ",") != std::string::npos; };
    setLoggerLevel(6);
    char folder[] = "/tmp/qv_image_process_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string table = dir + "/lut.png", gradient = dir + "/clut.png", filter = dir + "/filter";
    const std::string small = dir + "/small.jpg", large = dir + "/large.jpg";
    std::vector<std::string> batch;
    bool written = writeTables(table, gradient) && writeLookUpFilter(filter, table) && writePhoto(small, 640, 480, 0) &&
                   writePhoto(large, 4000, 3000, 40);
    for (int i = 0; written && i < 10; ++i) {
        batch.push_back(dir + "/b" + std::to_string(i) + ".jpg");
        written = writePhoto(batch.back(), 1920, 1080, i * 30);
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the photos and tables into %s (is ffmpeg on the PATH?)\n", folder);
        return 1;
    }
    for (const char* sub : {"/engine", "/peer"}) mkdir((dir + sub).c_str(), 0755);
    const std::string engineOut = dir + "/engine", peerOut = dir + "/peer";
    const std::string script = dir + "/pil.py";
    writeFile(script, kPilScript);

    const bool haveConvert = access(kConvert, X_OK) == 0;
    const bool havePil = access(kPython, X_OK) == 0 && MediaUtils::runProgram({kPython, "-c", "import PIL.ImageFilter"}) == 0;
    if (!haveConvert) std::printf("ImageMagick (%s) is missing: its row is skipped\n", kConvert);
    if (!havePil) std::printf("PIL (%s -c 'import PIL') is missing: its rows are skipped\n", kPython);

    Row smallFirst{"640x480, engine, first job of a caller"}, smallLater{"640x480, engine, later job"};
    Row smallPeer{"640x480, ImageMagick -clut"};
    Row largeFirst{"4000x3000, engine, first job of a caller"}, largeLater{"4000x3000, engine, later job"};
    Row largePeer{"4000x3000, PIL"};
    Row batchFirst{"10 x 1920x1080, engine, first job of a caller"}, batchLater{"10 x 1920x1080, engine, later job"};
    Row batchPeer{"10 x 1920x1080, PIL"};
    auto pil = [&](const std::vector<std::string>& photos) {
        std::vector<std::string> args{kPython, script, table, peerOut};
        args.insert(args.end(), photos.begin(), photos.end());
        return program(args);
    };
    for (int r = 0; r < rounds; ++r) {
        if (wanted("small")) {
            smallFirst.add(engine({small}, filter, engineOut, false));
            if (haveConvert)
                smallPeer.add(program({kConvert, small, gradient, "-clut", "-quality", "50", peerOut + "/small.jpg"}));
            smallLater.add(engine({small}, filter, engineOut, true));
        }
        if (wanted("large")) {
            largeFirst.add(engine({large}, filter, engineOut, false));
            if (havePil) largePeer.add(pil({large}));
            largeLater.add(engine({large}, filter, engineOut, true));
        }
        if (wanted("batch")) {
            batchFirst.add(engine(batch, filter, engineOut, false));
            if (havePil) batchPeer.add(pil(batch));
            batchLater.add(engine(batch, filter, engineOut, true));
        }
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("medians of %d rounds, load %.1f\n%-44s %8s %8s\n", rounds, load[0], "", "CPU s", "wall s");
    if (wanted("small")) {
        print(smallFirst, haveConvert ? &smallPeer : nullptr);
        print(smallLater, haveConvert ? &smallPeer : nullptr);
        if (haveConvert) print(smallPeer, nullptr);
    }
    if (wanted("large")) {
        print(largeFirst, havePil ? &largePeer : nullptr);
        print(largeLater, havePil ? &largePeer : nullptr);
        if (havePil) print(largePeer, nullptr);
    }
    if (wanted("batch")) {
        print(batchFirst, havePil ? &batchPeer : nullptr);
        print(batchLater, havePil ? &batchPeer : nullptr);
        if (havePil) print(batchPeer, nullptr);
    }
    if (keep)
        std::printf("photos and outputs kept in %s\n", folder);
    else
        std::filesystem::remove_all(dir);
    return 0;
}
