// An encoder that fails mid-way fails the render or the cut: each writer's
// encoder is opened, then the process's address space is held where it
// stands after the first frame, so that the encoder's next allocations fail.
// The task ends with the encoder's code and one ERROR naming its cause; the
// caller's earlier output stays as it was and nothing is left beside it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "ChildProcess.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TempFolder.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskResult.h"

using namespace Quorvane::Core;

namespace {

// Bytes of address space this process holds now.
long long addressSpace() {
    long long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const bool read = std::fscanf(f, "%lld", &pages) == 1;
    std::fclose(f);
    return read ? pages * sysconf(_SC_PAGESIZE) : -1;
}

// Room left for the render's own small allocations; the encoder's pictures
// of 1280x720 need more than this before long. Where the encoder happened to
// hold all it needs by then (its threads run ahead of the drawing), the
// render is whole and the next, smaller room is tried. On a loaded machine
// that has been seen at every room once, so the rooms are tried twice.
constexpr long long kHeadrooms[] = {1LL << 20, 512LL << 10, 256LL << 10, 1LL << 20, 512LL << 10, 256LL << 10};

bool limitAddressSpace(rlim_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The road's task, started in this (child) process with `delegate`: its
// result and error code.
struct Road {
    const char* name;
    const char* suffix;
    std::function<std::pair<bool, int>(const std::string& out, qvtest::RecordingDelegate& delegate)> run;
};

// A road that encodes video fails with the encoder's code when its encoder
// fails mid-way, one ERROR naming the cause, the caller's earlier output
// kept and nothing left beside it. The default writer of MP4 (the hardware
// writer, here its stand-in over x264) takes a new picture buffer for each
// frame, on the render and the cut alike. (libx264, ProRes and VP8 through
// libavcodec fail the same way when their encoder refuses a frame:
// VideoWriterTest.)
void expectEncoderFailureOn(const Road& road, const qvtest::TempFolder& dir) {
    int n = 0;
    auto check = [&](const Road& road, bool earlier) {
        SCOPED_TRACE(std::string(road.name) + (earlier ? ", earlier output" : ""));
        const std::string folder = dir.path();
        const std::string out = folder + "/o" + std::to_string(n++) + road.suffix;
        auto attempt = [&](long long headroom) {
            return qvtest::runInChild([&]() {
                qvtest::RecordingDelegate delegate;
                bool limited = false;
                // After the first frame the encoder is open: from here on it
                // gets no more address space.
                delegate.onUpdate = [&limited, headroom](int count) {
                    if (count == 1) limited = limitAddressSpace(rlim_t(addressSpace() + headroom));
                };
                testing::internal::CaptureStdout();
                const std::pair<bool, int> result = road.run(out, delegate);
                limitAddressSpace(RLIM_INFINITY);
                std::cout.flush();
                const std::string log = testing::internal::GetCapturedStdout();
                std::printf("limited %d ok %d error %d frames %zu\n%s", limited ? 1 : 0, result.first ? 1 : 0,
                            result.second, delegate.updates().size(), log.c_str());
                std::fflush(stdout);
                return 0;
            }, 300);
        };
        qvtest::ChildResult child;
        for (long long headroom : kHeadrooms) {
            // The limit meets the GL driver too, and llvmpipe cannot take a
            // refused allocation: it may end the process first ("LLVM ERROR:
            // Unable to allocate section memory!", a fault in a draw). Such an
            // attempt says nothing of the encoder and is made again.
            for (int tries = 0; tries < 4; ++tries) {
                for (const std::string& left : qvtest::filesBeside(out)) std::remove((folder + "/" + left).c_str());
                if (earlier) {
                    std::ofstream(out) << "the caller's earlier output";
                } else {
                    std::remove(out.c_str());
                }
                child = attempt(headroom);
                if (child.exited) break;
            }
            if (!child.exited) break;
            // A whole render is only right while the encoder did not fail.
            if (child.output.rfind("limited 1 ok 1 error 0", 0) != 0) break;
            EXPECT_EQ(child.output.find("encoding the video '"), std::string::npos) << child.output;
        }
        if (!child.exited)
            GTEST_SKIP() << "the GL driver failed before the encoder under the limit, four times:\n" << child.output;
        ASSERT_TRUE(child.exited) << child.output;
        ASSERT_EQ(child.exitCode, 0) << child.output;
        ASSERT_EQ(child.output.rfind("limited 1 ok 0 error ", 0), 0u) << child.output;
        EXPECT_EQ(std::atoi(child.output.c_str() + 21), int(kTaskEncodeFailed)) << child.output;
        // Its ERROR names the writer's file and the encoder's cause.
        const size_t at = child.output.find("encoding the video '");
        ASSERT_NE(at, std::string::npos) << child.output;
        const size_t begin = child.output.rfind('\n', at) + 1;
        const std::string line = child.output.substr(begin, child.output.find('\n', at) - begin);
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
        EXPECT_NE(line.find(folder + "/qv-"), std::string::npos) << line;
        EXPECT_NE(line.find("' failed: "), std::string::npos) << line;
        if (earlier) {
            EXPECT_EQ(qvtest::readWholeFile(out), "the caller's earlier output");
        } else {
            EXPECT_FALSE(qvtest::fileExists(out));
        }
        EXPECT_TRUE(qvtest::filesBeside(out).empty()) << ::testing::PrintToString(qvtest::filesBeside(out));
    };
    for (const bool earlier : {true, false}) check(road, earlier);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "a sanitizer's shadow memory leaves no address-space limit to set"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST(EncoderFailure, AnEncoderThatFailsMidWayFailsTheRender) {
    SKIP_UNDER_SANITIZERS();
    qvtest::TempFolder dir;
    expectEncoderFailureOn({"render", ".mp4",
                            [](const std::string& out, qvtest::RecordingDelegate& delegate) {
                                auto task = std::make_unique<RenderTask>(out.c_str(), 1280, 720, 25, 50, &delegate);
                                task->setUseHardwareEncoder(true);
                                task->setDrawingPipelines(1);
                                const bool ok = task->start();
                                return std::make_pair(ok, task->error());
                            }},
                           dir);
}

TEST(EncoderFailure, AnEncoderThatFailsMidWayFailsTheCut) {
    SKIP_UNDER_SANITIZERS();
    qvtest::TempFolder dir;
    const std::string source = dir.file("source.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=2", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", source}))
        << qvtest::lastProgramErrors();
    expectEncoderFailureOn({"cut", ".mp4",
                            [&source](const std::string& out, qvtest::RecordingDelegate& delegate) {
                                auto task = std::make_unique<RenderCutTask>(source, out, kRenderCutVideo);
                                task->setRenderDelegate(&delegate);
                                const bool ok = task->start();
                                return std::make_pair(ok, task->error());
                            }},
                           dir);
}

}  // namespace
