// The image task's input checks, output names and JPEG quality; the batch
// itself runs in tests/process/ImageProcessTest.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "tasks/RenderImageTask.h"

using namespace Quorvane::Core;

namespace {

// One byte per pixel, so the row stride equals the width. The size is widened before multiplying,
// and false means that the file could not be written.
bool writeGreyPng(const std::string& path, int w, int h) {
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 128);
    return stbi_write_png(path.c_str(), w, h, 1, grey.data(), w) != 0;
}

TEST(RenderImageTask, InputsAreCheckedBySuffixAndSize) {
    qvtest::TempFolder folder;
    ASSERT_TRUE(writeGreyPng(folder.file("a.PNG"), 20, 10));
    ASSERT_TRUE(writeGreyPng(folder.file("wide.png"), 4097, 10));
    ASSERT_TRUE(writeGreyPng(folder.file("limit.png"), 4096, 4096));
    // A well-formed PNG without a suffix, which shows that acceptance goes by the name and not by
    // the content.
    ASSERT_TRUE(writeGreyPng(folder.file("photo"), 20, 10));
    struct Case {
        std::string path;
        bool accepted;
        int w, h;
        std::string warning;
    };
    // The limit holds for a single side and includes 4096 itself: 4097 x 10 is refused although it
    // has few pixels. A folder's path is reported as not existing. Sizes of refused rows are not
    // compared.
    const std::vector<Case> cases = {
        {folder.file("a.PNG"), true, 20, 10, ""},
        {folder.file("limit.png"), true, 4096, 4096, ""},
        {folder.file("wide.png"), false, 0, 0,
         "图片：" + folder.file("wide.png") + " 大小：[4097,10] 超过了最大值:4096"},
        {folder.file("photo"), false, 0, 0, "图片：" + folder.file("photo") + " 不支持的格式或无后缀名"},
        {folder.file("missing.png"), false, 0, 0, "图片：" + folder.file("missing.png") + " 不存在"},
        {folder.path(), false, 0, 0, "图片：" + folder.path() + " 不存在"},
    };
    for (const Case& c : cases) {
        // The reason for a refusal is only printed, so standard output is captured around the
        // call.
        testing::internal::CaptureStdout();
        int w = -1;
        int h = -1;
        const bool accepted = RenderImageTask::checkImage(c.path, w, h);
        // Text still buffered in the stream would miss the capture, so flush before collecting it.
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, c.accepted) << c.path;
        if (c.accepted) {
            EXPECT_EQ(w, c.w) << c.path;
            EXPECT_EQ(h, c.h) << c.path;
        } else {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
}

TEST(RenderImageTask, OutputNamesFollowTheInputSuffix) {
    struct Case {
        const char* input;
        const char* output;
    };
    // The slash is added even if the folder ends in one, hence "out//". PSD becomes PNG, and JPEG
    // and GIF become JPG, while BMP and TGA stay. Only the last suffix is replaced: "x.y.gif"
    // gives "x.y.jpg".
    for (const Case& c : {Case{"in/a.PNG", "out//a.png"}, Case{"in/e.psd", "out//e.png"},
                          Case{"in/c.jpeg", "out//c.jpg"}, Case{"in/c.JPG", "out//c.jpg"},
                          Case{"in/c.bmp", "out//c.bmp"}, Case{"in/d.tga", "out//d.tga"},
                          Case{"in/x.y.gif", "out//x.y.jpg"}}) {
        EXPECT_EQ(RenderImageTask::outputFileName("out/", c.input), c.output);
    }
    // Starts as true so that the last check can show that neither call cleared it.
    bool unused = true;
    EXPECT_EQ(RenderImageTask::getSuffix("photo", unused), "");
    EXPECT_EQ(RenderImageTask::getSuffix("a.b/c.TgA", unused), "tga");
    EXPECT_TRUE(unused);
}

TEST(RenderImageTask, JpegQualityIsClamped) {
    RenderImageTask task(std::vector<std::string>{}, "out");
    EXPECT_EQ(task.jpgQuality(), 50);
    // Values outside 1..100 move to the nearer end; the default of 50 is checked before the first
    // call.
    for (auto [given, stored] : {std::pair{0, 1}, std::pair{101, 100}, std::pair{75, 75}, std::pair{-5, 1}}) {
        task.setJpgQuality(given);
        EXPECT_EQ(task.jpgQuality(), stored) << given;
    }
}

// Counts four of the callbacks. Information and error calls are not overridden, so they would not
// raise the count.
struct CountingDelegate : RenderDelegate {
    int calls = 0;
    void renderStarted() override { ++calls; }
    void renderUpdate(float) override { ++calls; }
    void renderEnd(bool) override { ++calls; }
    void renderCancelled() override { ++calls; }
};

TEST(RenderImageTask, NoAcceptedImageBuildsNothing) {
    qvtest::TempFolder folder;
    ASSERT_TRUE(writeGreyPng(folder.file("photo"), 20, 10));
    // One input does not exist and the other has no suffix, so both are dropped and the batch is
    // empty.
    RenderImageTask task({folder.file("missing.png"), folder.file("photo")}, folder.path());
    CountingDelegate delegate;
    task.setRenderDelegate(&delegate);
    task.addFilter(folder.path());
    // With no accepted image, commit leaves the context null. start then returns false without a
    // call to the delegate, so a caller must look at the return value and not wait for renderEnd.
    task.commit();
    EXPECT_TRUE(task.imagePaths().empty());
    EXPECT_EQ(task.context(), nullptr);
    EXPECT_FALSE(task.start());
    EXPECT_EQ(delegate.calls, 0);
    EXPECT_FALSE(task.isRendering());
}

}  // namespace
