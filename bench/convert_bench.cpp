// The same-size RGBA to YUV 4:2:0 conversion a writer makes of every drawn
// frame: a 1920x1080 frame of testsrc2 (made with the ffmpeg program),
// decoded to RGBA as the engine decodes footage, converted back by the
// engine's own conversion (FFRgbaConverter with SWS_AREA) and by swscale
// with the bicubic (the writers' flag before), bilinear and point flags, each
// on one thread. Rounds alternate the conversions; per conversion the median
// over the rounds of wall and CPU (this thread's user + sys) ms per frame, and
// the PSNR of its planes against the source's.
//
//   convert_bench [--frames N] [--rounds R]
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "BenchChild.h"
#include "media/FFRgbaConverter.h"
#include "media/MediaUtils.h"

using namespace Quorvane::Core;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double psnr(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int w, int h) {
    double sum = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
            sum += d * d;
        }
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / sum);
}

struct Conversion {
    const char* name;
    int flags;
    std::vector<double> wall{}, cpu{};
    double psnrs[3] = {0, 0, 0};
};

}  // namespace

int main(int argc, char** argv) {
    int frames = 100, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--frames") && more) frames = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--rounds") && more) rounds = std::max(1, atoi(argv[++i]));
        else {
            fprintf(stderr, "usage: %s [--frames N] [--rounds R]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/convert-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string raw = std::string(pattern) + "/frame.yuv";
    const std::vector<std::string> make{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=1920x1080:rate=30", "-frames:v", "1", "-pix_fmt", "yuv420p",
                                        "-f", "rawvideo", raw};
    if (MediaUtils::runProgram(make) != 0) {
        fprintf(stderr, "could not make the frame with ffmpeg\n");
        return 1;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    if (yuv.size() != size_t(kW) * kH * 3 / 2) return 1;
    const uint8_t* source[3] = {yuv.data(), yuv.data() + kW * kH, yuv.data() + kW * kH * 5 / 4};
    const int sourceStride[3] = {kW, kW / 2, kW / 2};
    // As the engine decodes footage.
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    SwsContext* up = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr,
                                    nullptr, nullptr);
    uint8_t* rows[1] = {rgba.data()};
    const int rowStride[1] = {kW * 4};
    sws_scale(up, source, sourceStride, 0, kH, rows, rowStride);
    sws_freeContext(up);

    std::vector<Conversion> conversions{{"engine's own (SWS_AREA)", SWS_AREA},
                                        {"swscale SWS_BICUBIC", SWS_BICUBIC},
                                        {"swscale SWS_BILINEAR", SWS_BILINEAR},
                                        {"swscale SWS_POINT", SWS_POINT}};
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("RGBA to YUV 4:2:0, %dx%d, one thread, %d frames a round, %d rounds; load average %.1f\n", kW, kH, frames,
           rounds, load[0]);
    for (int r = 0; r < rounds; ++r) {
        for (Conversion& c : conversions) {
            FFRgbaConverter converter;
            if (!converter.init(kW, kH, AV_PIX_FMT_YUV420P, c.flags, kW * 4, 1)) return 1;
            AVFrame* frame = converter.convert(rgba.data(), 0);
            if (!frame) return 1;
            const double cpu0 = threadCpuSeconds();
            const double start = steadySeconds();
            for (int i = 0; i < frames; ++i) frame = converter.convert(rgba.data(), i);
            c.wall.push_back(1000.0 * (steadySeconds() - start) / frames);
            c.cpu.push_back(1000.0 * (threadCpuSeconds() - cpu0) / frames);
            for (int p = 0; p < 3; ++p) {
                const int s = p ? 1 : 0;
                c.psnrs[p] = psnr(source[p], sourceStride[p], frame->data[p], frame->linesize[p], kW >> s, kH >> s);
            }
        }
    }
    getloadavg(load, 3);
    printf("medians; load average at the end %.1f:\n", load[0]);
    for (const Conversion& c : conversions)
        printf("  %-26s wall %6.2f ms  CPU %6.2f ms a frame  PSNR Y %.2f U %.2f V %.2f dB\n", c.name,
               medianOf(c.wall), medianOf(c.cpu), c.psnrs[0], c.psnrs[1], c.psnrs[2]);
    return 0;
}
