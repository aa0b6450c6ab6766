// Render modes: any mode other than 0 draws through the GL libraries of
// ./drivers/ in the working folder; mode 1 also turns the hardware encoder off.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include "DriverFolder.h"
#include "MediaCheck.h"
#include "RenderTaskSupport.h"
#include "media/MediaUtils.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// Each test works in its own DriverFolder, built in SetUp and destroyed in TearDown, which gtest
// also runs after a failed test. The renders name "clip.mp4" relatively and look for it under
// mFolder->path(), so the working folder must be that folder.
class RenderMode : public ::testing::Test {
protected:
    void SetUp() override {
        mFolder.reset(new qvtest::DriverFolder(true));
        ASSERT_TRUE(mFolder->ok());
    }
    void TearDown() override { mFolder.reset(); }

    std::unique_ptr<qvtest::DriverFolder> mFolder;
    // Needed with the output name to work out the path of the intermediate video through
    // MediaUtils::renderFile.
    std::string mTag;  // of the last render

    // Renders a short blank clip in the given mode; returns the log.
    std::string render(TaskRenderMode mode, std::string* videoFile) {
        RenderTask task("clip.mp4", 32, 32, 25, 5, nullptr);
        task.setTaskRenderMode(mode);
        testing::internal::CaptureStdout();
        const bool ok = task.start();
        // The capture works on the file descriptor, so text still held in the stream must be
        // pushed out before it is read.
        std::cout.flush();
        std::string log = testing::internal::GetCapturedStdout();
        // An ASSERT needs a function returning void; this one returns the log, so a failed render
        // is noted and the checks go on.
        EXPECT_TRUE(ok) << log;
        *videoFile = task.videoFilePath();
        mTag = task.fileTag();
        EXPECT_TRUE(qvtest::fileExists(mFolder->path() + "/clip.mp4"));
        return log;
    }

};

TEST_F(RenderMode, ModeOneDrawsOnTheCpuDeviceWithoutTheHardwareEncoder) {
    std::string video;
    const std::string log = render(kTaskRenderModeCPU, &video);
    EXPECT_NE(log.find("OpenGL Render Mode : CPU"), std::string::npos) << log;
    EXPECT_NE(log.find("OpenGL Cpu render mode selected, reset use hardware encoder to false"),
              std::string::npos)
        << log;
    // The intermediate's ending tells the encoder's state: .mp4 with the hardware encoder off,
    // .h264 in mode 2, which leaves it on.
    EXPECT_EQ(video, MediaUtils::renderFile("clip.mp4", mTag, ".mp4"));
}

TEST_F(RenderMode, ModeTwoDrawsOnTheCpuDeviceAndKeepsTheHardwareEncoder) {
    std::string video;
    const std::string log = render(2, &video);
    EXPECT_NE(log.find("OpenGL Render Mode : CPU"), std::string::npos) << log;
    EXPECT_EQ(log.find("reset use hardware encoder to false"), std::string::npos) << log;
    EXPECT_EQ(video, MediaUtils::renderFile("clip.mp4", mTag, ".h264"));
}

TEST_F(RenderMode, MissingDriversFolderFailsTheRender) {
    // From inside this new folder ./drivers does not exist, although the fixture's folder is in
    // place.
    ASSERT_EQ(mkdir("empty", 0755), 0);
    ASSERT_EQ(chdir("empty"), 0);
    qvtest::RecordingDelegate delegate;
    RenderTask task("clip.mp4", 32, 32, 25, 5, &delegate);
    task.setTaskRenderMode(kTaskRenderModeCPU);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("GLDevice not supported on current system, 1"), std::string::npos) << log;
    EXPECT_EQ(task.error(), -1);
    EXPECT_FALSE(task.isRendering());
    // The delegate hears of the start only: a failed device brings no further event, so callers
    // learn of it from start() and error().
    EXPECT_EQ(delegate.events(), std::vector<std::string>{"started"});
    EXPECT_FALSE(qvtest::fileExists("clip.mp4"));
}

}  // namespace
