// Relative output names that `ffmpeg` could read as an option or a protocol:
// the mux must write exactly that local file, or report a failure, never a
// success without the file. Runs in a folder of its own (changes directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MediaCheck.h"
#include "media/FFMediaWriter.h"
#include "media/MediaUtils.h"

using namespace Quorvane::Core;

namespace {

void makeVideo(const std::string& path) {
    FFMediaWriter writer(path.c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
    ASSERT_TRUE(writer.start());
    std::vector<uint8_t> px(64 * 48 * 4, 90);
    int got = 0;
    for (int i = 0; i < 10; ++i) writer.writeVideoFrameData(px.data(), i, 25, &got);
    ASSERT_EQ(writer.close(), 0);
}

TEST(MuxOutputName, RelativeNamesAreLocalFiles) {
    qvtest::TempFolder dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const struct {
        const char* output;
        bool written;  // false: no output format can be chosen for the name
    } cases[] = {
        {"-y.mp4", true},
        {"proto:x.mp4", true},
        {"pipe:1.mp4", true},
        {"-h", false},
        {"pipe:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = c.output;
        // The intermediate video carries the same risky prefix.
        const std::string video = output + ".mp4";
        makeVideo(video);
        MuxInputs in;
        in.duration = 10;
        const int result = MediaUtils::muxVideoFile(video, output, in, MusicProbe{});
        if (c.written) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(qvtest::probeStream(dir.file(output), "v:0", "stream=codec_name")["codec_name"],
                      "h264");
        } else {
            EXPECT_EQ(result, kMuxFailed);
            EXPECT_FALSE(qvtest::fileExists(dir.file(output)));
        }
        EXPECT_FALSE(qvtest::fileExists(dir.file(video)));
    }
}

}  // namespace
