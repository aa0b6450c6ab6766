// Image batches through the native API: each runs in a forked child that
// draws the images through a filter template and watermarks and writes one
// output per input; the child's exit status is the answer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "foundation/FileManager.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderImageTask.h"
#include "tasks/RenderProcessSeams.h"

namespace {

using Rgb = std::array<int, 3>;
using qvtest::lineWith;

// The text after the last dot selects the encoder, and the comparison is case-sensitive: "a.PNG"
// matches none of the named suffixes and reaches the PNG writer at the end, so its bytes still fit
// its name. A path without a dot ends up there too, because npos + 1 is 0 and the whole path
// becomes the suffix. The result is false when stb cannot write the file, so callers wrap it in
// ASSERT_TRUE.
bool writeSolid(const std::string& path, int w, int h, Rgb c) {
    // The cast comes first so that the product is computed in size_t rather than int. Rows are
    // packed without padding, which is why the PNG writer below is given a stride of w * 3 bytes.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t p = 0; p < rgb.size(); p += 3)
        for (int i = 0; i < 3; ++i) rgb[p + i] = static_cast<unsigned char>(c[i]);
    const std::string suffix = path.substr(path.rfind('.') + 1);
    if (suffix == "jpg" || suffix == "jpeg") return stbi_write_jpg(path.c_str(), w, h, 3, rgb.data(), 95) != 0;
    if (suffix == "bmp") return stbi_write_bmp(path.c_str(), w, h, 3, rgb.data()) != 0;
    if (suffix == "tga") return stbi_write_tga(path.c_str(), w, h, 3, rgb.data()) != 0;
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

// A 100x100 filter template whose only layer is a full-frame half-alpha red solid.
bool writeFilter(qvtest::TemplateFolder& folder) {
    // The solid's colour is written alpha first: 0x80 is 128 of 255, then full red. Over blue (0,
    // 0, 255) that leaves 255 * 127 / 255 = 127 of the blue and adds 128 of red, the value kept in
    // kTintedBlue; over green it gives (128, 127, 0).
    return folder.writeConfig(R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
        "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [100, 100]}]})");
}

// A filter whose adjustment layer recolours through a look-up table that
// inverts every colour ("assets/lut.png", placed off the frame): 64 x 64 for
// type 2, 512 x 512 for type 1; `data` adds members to the effect's "data",
// `place` is the table layer's position.
bool writeLookUpFilter(qvtest::TemplateFolder& folder, int type = 2, const std::string& data = "",
                       const std::string& place = "[1000, 1000]") {
    // The table is a square of tiles, one tile for each blue level, with red running across a tile
    // and green down it. The number of tiles has to equal the tile's side: 4 * 4 = 16 tiles of 16
    // pixels for type 2, 8 * 8 = 64 tiles of 64 pixels for type 1.
    const int tiles = type == 1 ? 8 : 4, side = type == 1 ? 64 : 16, size = tiles * side;
    std::vector<unsigned char> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Tiles are counted row by row. In the type 2 table, pixel (20, 35) lies in tile
            // column 1, row 2, so blue is 2 * 4 + 1 = 9; red is 20 % 16 = 4 and green 35 % 16 = 3.
            // The entry written is (255 - 68, 255 - 51, 255 - 153) = (187, 204, 102).
            const int blue = (y / side) * tiles + x / side;
            unsigned char* p = &rgb[(static_cast<size_t>(y) * size + x) * 3];
            // Multiplying before dividing keeps both ends exact in integer arithmetic: index 0
            // gives 255 and the last index gives 0. Dividing first would truncate to coarser
            // steps.
            p[0] = static_cast<unsigned char>(255 - (x % side) * 255 / (side - 1));
            p[1] = static_cast<unsigned char>(255 - (y % side) * 255 / (side - 1));
            p[2] = static_cast<unsigned char>(255 - blue * 255 / (tiles * tiles - 1));
        }
    // stb opens its target with fopen, which creates a file but no missing folder, so the fixture
    // puts "assets/lut.png" in place first and the picture then replaces the empty content.
    if (!folder.writeFile("assets/lut.png", "") ||
        !stbi_write_png(folder.file("assets/lut.png").c_str(), size, size, 3, rgb.data(), size * 3))
        return false;
    const std::string n = std::to_string(size);
    // `data` is pasted directly behind the type's number, so a non-empty value has to start with a
    // comma: `, "intensity": 60` yields {"layer": "tbl", "type": 1, "intensity": 60}. Nothing
    // checks for repeated keys, which lets a caller give "type" a second time on purpose. `place`
    // is pasted as a complete JSON array.
    return folder.writeConfig(R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
        "layers": [{"uuid": "tbl", "type": 1, "source": "lut", "range": [0, 0, 30],
                    "transform": {"a": [0, 0], "p": )" + place + R"(}},
                   {"uuid": "adj", "type": 512, "range": [0, 0, 30], "transform": {"a": [0, 0], "p": [0, 0]},
                    "effects": [{"name": "VE_Look_Up_Image", "data": {"layer": "tbl", "type": )" +
                              std::to_string(type) + data + R"(}}]}]}],
      "assets": [{"key": "lut", "type": 1, "name": "lut.png", "size": [)" + n + ", " + n + "]}]}");
}

// A decoded image of four bytes per pixel, whatever the file held. An empty `rgba` is the sign
// that nothing was loaded, and near() turns that into a failed assertion instead of reading a
// pixel.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    ::testing::AssertionResult near(int x, int y, Rgb want, int tolerance) const {
        if (rgba.empty()) return ::testing::AssertionFailure() << "no picture";
        // Only an empty picture is caught above; x and y are not checked against the size. Tests
        // therefore assert the width and height first wherever a sample lies near an edge. For a
        // picture 100 wide, (24, 24) starts at byte (24 * 100 + 24) * 4 = 9696.
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        // Alpha takes no part in the comparison, though the failure text prints it as the fourth
        // number.
        for (int i = 0; i < 3; ++i)
            if (std::abs(p[i] - want[i]) > tolerance)
                return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << int(p[0]) << ","
                                                     << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        return ::testing::AssertionSuccess();
    }
};

Picture readPicture(const std::string& path) {
    Picture picture;
    int n = 0;
    // The final 4 makes stb expand every file to RGBA, so pictures without alpha get 255 there.
    // `n` receives the file's own channel count and is needed only to satisfy the call.
    unsigned char* data = stbi_load(path.c_str(), &picture.w, &picture.h, &n, 4);
    if (data) picture.rgba.assign(data, data + static_cast<size_t>(picture.w) * picture.h * 4);
    // Reached after a failed load as well: freeing a null pointer does nothing.
    stbi_image_free(data);
    return picture;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator hands over raw characters, whitespace and zero bytes included, where
    // formatted extraction would drop whitespace. A file that cannot be opened gives an empty
    // string, so callers that index into the result check its size first.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pure blue under the half-alpha red of writeFilter: 128 of 255 red laid over, 127 of 255 blue
// left.
const Rgb kTintedBlue = {128, 0, 127};

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    // A folder that cannot be opened yields the same empty list as an empty one.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare the result with a literal list, which
    // must then be in sorted order itself.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own temporary folder for inputs, an "out" folder inside it and a ready tint
// filter. Batches started in the test process use mHandle, which TearDown releases; those run
// inside runInChild make a handle of their own, since what a forked child does to its memory does
// not come back to the test.
class ImageProcessTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, though TearDown still runs. mOut ends
    // with a slash, and the extra slash in expressions such as mOut + "/a.png" does no harm, as
    // POSIX treats repeated slashes as one.
    void SetUp() override {
        ASSERT_TRUE(writeFilter(mFilter));
        mOut = mFolder.path() + "/out/";
        ASSERT_EQ(mkdir(mOut.c_str(), 0755), 0);
    }
    // Also runs after tests that left mHandle at 0. It comes before the fixture's members are
    // destroyed, so the batch is released while the folder objects still exist.
    void TearDown() override { ve_render_image_process_release(&mHandle); }

    std::string in(const std::string& name) const { return mFolder.file(name); }

    qvtest::TempFolder mFolder;
    qvtest::TemplateFolder mFilter{"filter"};
    std::string mOut;
    unsigned long mHandle = 0;
};

// Two images of different shape and format share one batch, so anything kept from the first image,
// such as its size or the filter's fit, would show in the second. The input "a.PNG" is expected
// back as "a.png", with its extension in lower case.
TEST_F(ImageProcessTest, BatchThroughFilterAndWatermark) {
    ASSERT_TRUE(writeSolid(in("a.PNG"), 100, 50, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("b.jpg"), 40, 80, {0, 255, 0}));
    ASSERT_TRUE(writeSolid(in("mark.png"), 10, 10, {255, 255, 255}));
    ASSERT_EQ(ve_create_render_image_process(&mHandle, {in("a.PNG"), in("b.jpg")}, mOut), 0);
    ASSERT_EQ(ve_render_image_process_add_filter(&mHandle, mFilter.path()), 0);
    ASSERT_EQ(ve_render_image_process_add_watermark(&mHandle, {in("mark.png")}, 20, 20, 0, 0, 1, 1), 0);
    ASSERT_EQ(ve_render_image_process_start(&mHandle), 0);

    // The sizes are asserted fatally before any pixel is sampled, because near() would read
    // outside a smaller picture.
    const Picture a = readPicture(mOut + "/a.png");
    ASSERT_EQ(a.w, 100);
    ASSERT_EQ(a.h, 50);
    // One inner point and the four corners: the square 100 x 100 template has to cover the whole
    // 100 x 50 image.
    for (auto [x, y] : {std::pair{10, 10}, std::pair{0, 0}, std::pair{99, 0}, std::pair{0, 49}, std::pair{99, 49}})
        EXPECT_TRUE(a.near(x, y, kTintedBlue, 4));
    // A 10 x 10 mark with its corner at (20, 20) covers 20 to 29 on both axes, so (24, 24) lies
    // inside it. Pure white also shows the order of drawing: a mark under the tint would come out
    // near (255, 127, 127).
    EXPECT_TRUE(a.near(24, 24, {255, 255, 255}, 4)) << "watermark";

    const Picture b = readPicture(mOut + "/b.jpg");
    ASSERT_EQ(b.w, 40);
    ASSERT_EQ(b.h, 80);
    // The filter was stretched anew over 40x80: the bottom is tinted too.
    EXPECT_TRUE(b.near(5, 5, {128, 127, 0}, 12));
    // Green under the tint is (128, 127, 0). The tolerance is 12 instead of 4 because this output
    // is a JPEG and loses some precision.
    EXPECT_TRUE(b.near(35, 75, {128, 127, 0}, 12));
    EXPECT_TRUE(b.near(24, 24, {255, 255, 255}, 12)) << "watermark";
}

// An output that is a link the job may follow gets the picture where the
// link leads, in another folder, under confinement; the link stays.
TEST_F(ImageProcessTest, OutputLinkLeadsThePictureIntoItsFolder) {
    ASSERT_TRUE(writeSolid(in("a.png"), 100, 50, {0, 0, 255}));
    ASSERT_EQ(mkdir(in("real").c_str(), 0755), 0);
    // A relative link target is resolved from the folder holding the link, so "../real/target.png"
    // leads from "out" to "real". The target does not exist yet; the job has to create it through
    // a dangling link.
    ASSERT_EQ(symlink("../real/target.png", (mOut + "a.png").c_str()), 0);
    ASSERT_EQ(ve_create_render_image_process(&mHandle, {in("a.png")}, mOut), 0);
    ASSERT_EQ(ve_render_image_process_add_filter(&mHandle, mFilter.path()), 0);
    // Run in a child so that the log is available in result.output; the messages checked below are
    // part of what this test demands.
    const qvtest::ChildResult result = qvtest::runInChild([&] { return ve_render_image_process_start(&mHandle); }, 90);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Without this line the picture could also have arrived from an unconfined job, and the test
    // would say nothing about the confinement.
    EXPECT_NE(result.output.find("Child confined by Landlock"), std::string::npos) << result.output;
    struct stat info {};
    // lstat looks at the link itself. stat would follow it and report the regular file behind it,
    // hiding whether the link had been replaced.
    ASSERT_EQ(lstat((mOut + "a.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    const Picture target = readPicture(in("real/target.png"));
    ASSERT_EQ(target.w, 100) << result.output;
    EXPECT_TRUE(target.near(10, 10, kTintedBlue, 4));
}

// A filter that tints only its left half is stretched anew over each image:
// each picture is tinted left of its own middle and untouched right of it.
TEST_F(ImageProcessTest, HalfFrameFilterIsRefittedToEachImage) {
    // The template frame stays 100 x 100, but the solid is only 50 wide. Left unscaled it would
    // cover all 40 columns of tall.png, and the samples expected to be plain blue there would
    // fail.
    qvtest::TemplateFolder half("half_filter");
    ASSERT_TRUE(half.writeConfig(R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
        "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [50, 100]}]})"));
    ASSERT_TRUE(writeSolid(in("wide.png"), 100, 50, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("tall.png"), 40, 80, {0, 0, 255}));
    ASSERT_EQ(ve_create_render_image_process(&mHandle, {in("wide.png"), in("tall.png")}, mOut), 0);
    ASSERT_EQ(ve_render_image_process_add_filter(&mHandle, half.path()), 0);
    ASSERT_EQ(ve_render_image_process_start(&mHandle), 0);

    const struct {
        const char* name;
        int w, h;
    } images[] = {{"wide.png", 100, 50}, {"tall.png", 40, 80}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        const Picture p = readPicture(mOut + "/" + image.name);
        ASSERT_EQ(p.w, image.w);
        ASSERT_EQ(p.h, image.h);
        // Samples stay two or three pixels away from the picture's borders and from the tint's
        // edge, where scaling may blend colours. For tall.png the columns are 2, 17, 22 and 37
        // around the middle at 20, and the rows are 2, 40 and 77.
        for (int y : {2, image.h / 2, image.h - 3}) {
            EXPECT_TRUE(p.near(2, y, kTintedBlue, 4));
            EXPECT_TRUE(p.near(image.w / 2 - 3, y, kTintedBlue, 4));
            EXPECT_TRUE(p.near(image.w / 2 + 2, y, {0, 0, 255}, 4));
            EXPECT_TRUE(p.near(image.w - 3, y, {0, 0, 255}, 4));
        }
    }
}

TEST_F(ImageProcessTest, OutputFormatsFollowTheInputs) {
    // Two folders are needed to have two inputs with the same file name. Their colours differ so
    // that the surviving output tells which one was written last.
    ASSERT_EQ(mkdir(in("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(in("y").c_str(), 0755), 0);
    ASSERT_TRUE(writeSolid(in("c.bmp"), 16, 8, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("d.tga"), 16, 8, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("c.jpeg"), 16, 8, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("x/same.png"), 16, 8, {0, 255, 0}));
    ASSERT_TRUE(writeSolid(in("y/same.png"), 16, 8, {0, 0, 255}));
    // The order of this list matters: y/same.png comes after x/same.png and must win. "c.bmp" and
    // "c.jpeg" share only their stem; the latter is expected as "c.jpg", so they do not collide.
    ASSERT_EQ(ve_create_render_image_process(
                  &mHandle, {in("c.bmp"), in("d.tga"), in("c.jpeg"), in("x/same.png"), in("y/same.png")}, mOut),
              0);
    ASSERT_EQ(ve_render_image_process_set_filters(&mHandle, {mFilter.path()}), 0);
    ASSERT_EQ(ve_render_image_process_start(&mHandle), 0);

    const std::string bmp = readBytes(mOut + "/c.bmp");
    // Guards the fixed offsets read below; a missing file reads as an empty string and stops the
    // test here.
    ASSERT_GT(bmp.size(), 30u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Offset 28 of a BMP is the low byte of its little-endian bit depth. 24 means the file is
    // written without an alpha channel.
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24) << "bits per pixel";
    const std::string tga = readBytes(mOut + "/d.tga");
    // 18 bytes is the size of the TGA header, which holds the image type at offset 2 and the pixel
    // depth at offset 16.
    ASSERT_GT(tga.size(), 18u);
    EXPECT_EQ(tga[2], 10) << "run-length encoded true colour";
    EXPECT_EQ(tga[16], 32) << "bits per pixel";
    EXPECT_TRUE(readPicture(mOut + "/d.tga").near(3, 3, kTintedBlue, 4));
    EXPECT_TRUE(readPicture(mOut + "/c.bmp").near(3, 3, kTintedBlue, 4));
    EXPECT_TRUE(readPicture(mOut + "/c.jpg").near(3, 3, kTintedBlue, 12));
    // Both inputs named "same" write one file; the later one wins.
    EXPECT_TRUE(readPicture(mOut + "/same.png").near(3, 3, kTintedBlue, 4));
}

// Covers a null handle, a handle of zero, a batch without a filter and a batch with no usable
// image. Start reports refusal as 1, whereas add_filter reports it as -1.
TEST_F(ImageProcessTest, RefusedBatches) {
    EXPECT_EQ(ve_render_image_process_start(nullptr), 1);
    unsigned long empty = 0;
    EXPECT_EQ(ve_render_image_process_start(&empty), 1);
    EXPECT_EQ(ve_render_image_process_add_filter(&empty, "x"), -1);

    ASSERT_TRUE(writeSolid(in("a.png"), 10, 10, {0, 0, 255}));
    // The batch runs in a child because the refusal is recognised by its log line as well as by
    // its status.
    const qvtest::ChildResult noFilter = qvtest::runInChild([&] {
        unsigned long handle = 0;
        ve_create_render_image_process(&handle, {in("a.png")}, mOut);
        return ve_render_image_process_start(&handle);
    });
    // Checked before the exit code, so that a child that did not end by exiting is not mistaken
    // for one that refused the batch.
    ASSERT_TRUE(noFilter.exited);
    EXPECT_EQ(noFilter.exitCode, 1);
    // The text has to match the log letter for letter, its spelling included; renaming it in the
    // log means changing it here.
    EXPECT_NE(noFilter.output.find("Child RenderImagePocessTask invalid"), std::string::npos) << noFilter.output;
    EXPECT_FALSE(std::ifstream(mOut + "/a.png").good());

    // Only refused images: the batch renders nothing and fails.
    ASSERT_EQ(ve_create_render_image_process(&mHandle, {in("missing.png")}, mOut), 0);
    ASSERT_EQ(ve_render_image_process_add_filter(&mHandle, mFilter.path()), 0);
    EXPECT_EQ(ve_render_image_process_start(&mHandle), 1);
}

// A batch whose output would replace one of its photos (the photo's own
// folder, reached by any name) is refused before anything is written.
TEST_F(ImageProcessTest, OutputOntoAPhotoIsRefused) {
    ASSERT_TRUE(writeSolid(in("photo.png"), 10, 10, {0, 0, 255}));
    ASSERT_TRUE(writeSolid(in("other.png"), 10, 10, {0, 255, 0}));
    // Kept as raw bytes, not pixels, so that even rewriting the photo with an identical picture is
    // noticed unless the encoder repeats every byte.
    const std::string before = readBytes(in("photo.png"));
    ASSERT_EQ(symlink(mFolder.path().c_str(), in("again").c_str()), 0);
    // Four spellings of one folder: plain, with a trailing slash, through the symbolic link, and
    // up again from "out". Comparing path strings would miss some of them, so the refusal has to
    // depend on where the path leads.
    for (const std::string& output : {mFolder.path(), mFolder.path() + "/", in("again"), mOut + "/.."}) {
        SCOPED_TRACE(output);
        const qvtest::ChildResult result = qvtest::runInChild([&] {
            unsigned long handle = 0;
            ve_create_render_image_process(&handle, {in("photo.png")}, output);
            ve_render_image_process_add_filter(&handle, mFilter.path());
            return ve_render_image_process_start(&handle);
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find("would replace the input " + in("photo.png")), std::string::npos)
            << result.output;
        EXPECT_EQ(readBytes(in("photo.png")), before);
    }
    // Another folder is written as before.
    ASSERT_EQ(ve_create_render_image_process(&mHandle, {in("photo.png"), in("other.png")}, mOut), 0);
    ASSERT_EQ(ve_render_image_process_add_filter(&mHandle, mFilter.path()), 0);
    EXPECT_EQ(ve_render_image_process_start(&mHandle), 0);
    EXPECT_TRUE(readPicture(mOut + "/photo.png").near(3, 3, kTintedBlue, 4));
}

// A file that is no picture fails the batch and nothing is written under its
// name; the pictures beside it are written. A JPEG cut short, or a BMP
// holding fewer pixels than it claims, is named.
TEST_F(ImageProcessTest, UnreadablePhotosAreNamed) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(in("text.jpg")) << "this is not a picture\n";
    ASSERT_TRUE(writeSolid(in("good.png"), 20, 10, {0, 0, 255}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x256", "-frames:v", "1", in("whole.jpg")}));
    const std::string jpeg = readBytes(in("whole.jpg"));
    // The first six tenths keep the headers and the start of the pixel data, so a decoder gets
    // part of a picture instead of none.
    std::ofstream(in("short.jpg"), std::ios::binary) << jpeg.substr(0, jpeg.size() * 6 / 10);
    // A BMP of its 54-byte header only, claiming 400 x 300 pixels.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=40x30", "-frames:v", "1", in("whole.bmp")}));
    std::string header = readBytes(in("whole.bmp")).substr(0, 54);
    // Bytes 18 to 21 of a BMP hold the width, little-endian: 0x90 + 0x01 * 256 = 144 + 256 = 400.
    // The height follows at 22: 0x2c + 256 = 44 + 256 = 300. The explicit length 4 is needed
    // because the strings contain zero bytes, at which a plain literal would stop.
    header.replace(18, 4, std::string("\x90\x01\x00\x00", 4));
    header.replace(22, 4, std::string("\x2c\x01\x00\x00", 4));
    std::ofstream(in("header.bmp"), std::ios::binary) << header;

    // `named` is the photo the log line must mention, `level` the tag that same line must carry,
    // and `written` the exact content of the output folder, in sorted order because namesIn sorts.
    struct Case {
        std::vector<std::string> photos;
        int exitCode;
        std::string named;
        const char* level;
        const char* says;
        std::vector<std::string> written;
    };
    // The unreadable photo comes both before and after a good one, and alone, so neither its
    // position nor an empty result may change the answer. The BMP's expected size is 400 * 3 =
    // 1200 bytes per row, already a multiple of 4, times 300 rows plus the 54-byte header: 360054.
    const Case cases[] = {
        {{in("text.jpg"), in("good.png")}, 1, in("text.jpg"), "[ERROR]", "cannot be read as a picture", {"good.png"}},
        {{in("good.png"), in("text.jpg")}, 1, in("text.jpg"), "[ERROR]", "cannot be read as a picture", {"good.png"}},
        {{in("text.jpg")}, 1, in("text.jpg"), "[ERROR]", "cannot be read as a picture", {}},
        {{in("short.jpg")}, 0, in("short.jpg"), "[WARNING]", "is damaged and shown only in part", {"short.jpg"}},
        {{in("text.jpg"), in("whole.jpg")}, 1, in("text.jpg"), "[ERROR]", "cannot be read as a picture", {"whole.jpg"}},
        {{in("header.bmp")}, 0, in("header.bmp"), "[WARNING]",
         "is damaged and shown only in part: the file holds 54 bytes, its 400 x 300 pixels need at least 360054",
         {"header.bmp"}},
    };
    // Batches of JPEGs only go through a look-up filter as well, without drawing.
    qvtest::TemplateFolder lookUp("lut_filter");
    ASSERT_TRUE(writeLookUpFilter(lookUp));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Judged by name alone, so text.jpg counts as a JPEG although it holds text. The substr
        // needs a path of at least four characters, which these full paths have.
        const bool jpegs = std::all_of(c.photos.begin(), c.photos.end(),
                                       [](const std::string& p) { return p.substr(p.size() - 4) == ".jpg"; });
        // The cases without a .png or .bmp photo, indexes 2, 3 and 4, run a second time through
        // the look-up filter; the others run once.
        for (const std::string& filter : {mFilter.path(), lookUp.path()}) {
            if (filter == lookUp.path() && !jpegs) continue;
            SCOPED_TRACE(std::to_string(i) + " " + filter);
            // Every run gets a fresh folder, for example "out3" and "out3lut", so the listing
            // compared below holds nothing from an earlier run.
            const std::string out = mFolder.file("out" + std::to_string(i) + (filter == lookUp.path() ? "lut" : ""));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            const qvtest::ChildResult result = qvtest::runInChild([&] {
                unsigned long handle = 0;
                ve_create_render_image_process(&handle, c.photos, out);
                ve_render_image_process_add_filter(&handle, filter);
                return ve_render_image_process_start(&handle);
            });
            ASSERT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
            // The level is looked for in the line that names the photo, not anywhere in the log,
            // where another message could supply it.
            const std::string line = lineWith(result.output, "Image " + c.named + " " + c.says);
            EXPECT_NE(line.find(c.level), std::string::npos) << result.output;
            EXPECT_EQ(namesIn(out), c.written);
            // (A batch with no readable photo has nothing to work out.)
            EXPECT_EQ(result.output.find("worked out without drawing") != std::string::npos,
                      filter == lookUp.path() && !c.written.empty())
                << result.output;
        }
    }
}

// A batch of 25 photos, some of them JPEGs whose EXIF block is cut short (an
// APP1 of 15 bytes holding part of its TIFF header, one whose directory
// claims more entries than it holds and ends inside its first, the
// orientation): every output is written, each cut photo as stored with one
// WARNING naming it.
TEST_F(ImageProcessTest, PhotosWithCutShortExifBlocksAreAllWritten) {
    ASSERT_TRUE(writeSolid(in("base.jpg"), 64, 48, {0, 0, 255}));
    const std::string jpeg = readBytes(in("base.jpg"));
    // Inserts an APP1 segment directly behind the two-byte start marker of the JPEG. The segment's
    // big-endian length counts its own two bytes, hence the + 2: a payload of 13 bytes is
    // announced as 15, bytes 0x00 0x0F. The segment is thus well formed and only the EXIF data
    // inside it is short.
    const auto withApp1 = [&](const std::string& payload) {
        const size_t length = payload.size() + 2;
        return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + payload + jpeg.substr(2);
    };
    // The first payload is the 6-byte "Exif" prefix and 7 of the 8 bytes of a TIFF header. The
    // second has the full header, a count of 5 entries and 10 of the 12 bytes of one entry: tag
    // 0x0112, orientation, with the value 6. The lengths 13 and 26 are given explicitly because
    // the zero bytes would otherwise end the strings.
    const std::string cut[] = {
        withApp1(std::string("Exif\0\0II*\0\x08\0\0", 13)),
        withApp1(std::string("Exif\0\0II*\0\x08\0\0\0\x05\0\x12\x01\x03\0\x01\0\0\0\x06\0", 26)),
    };
    // Indexed like `cut`. Each text starts with the bracket that closes "image(<path>", so the
    // search for p1.jpg cannot match a line about p10.jpg.
    const char* const says[] = {"): its EXIF block is ignored", "): part of its EXIF block is skipped"};
    std::vector<std::string> photos, cutPhotos;
    std::vector<int> cutKinds;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "p" + std::to_string(i) + (i % 5 == 4 ? ".png" : ".jpg");
        // Picks i = 1, 4, 7, 10, 13, 16, 19 and 22, eight photos of which i % 2 gives each kind
        // four. Photos 4 and 19 are named .png yet hold JPEG bytes, so the content and not the
        // name has to decide how they are read.
        if (i % 3 == 1) {
            std::ofstream(in(name), std::ios::binary) << cut[i % 2];
            cutPhotos.push_back(in(name));
            cutKinds.push_back(i % 2);
        } else {
            ASSERT_TRUE(writeSolid(in(name), 64, 48, {0, 0, 255}));
        }
        photos.push_back(in(name));
    }
    const qvtest::ChildResult result = qvtest::runInChild([&] {
        unsigned long handle = 0;
        ve_create_render_image_process(&handle, photos, mOut);
        ve_render_image_process_add_filter(&handle, mFilter.path());
        return ve_render_image_process_start(&handle);
    }, 120);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A child that crashed and was replaced could still leave all the outputs behind, so the log
    // is checked for that too.
    EXPECT_EQ(result.output.find("killed by"), std::string::npos) << result.output;
    EXPECT_EQ(namesIn(mOut).size(), 25u);
    for (size_t k = 0; k < cutPhotos.size(); ++k) {
        const std::string& photo = cutPhotos[k];
        const std::string warning = "image(" + photo + says[cutKinds[k]];
        const size_t first = result.output.find(warning);
        ASSERT_NE(first, std::string::npos) << result.output;
        // The search resumes one character after the first match; finding the text again would
        // mean the photo was reported twice.
        EXPECT_EQ(result.output.find(warning, first + 1), std::string::npos) << "one WARNING for " << photo;
        EXPECT_NE(lineWith(result.output, warning).find("[WARNING]"), std::string::npos);
        EXPECT_NE(lineWith(result.output, warning).find("shown as stored (orientation 1)"), std::string::npos);
        const std::string name = photo.substr(photo.rfind('/') + 1);
        const Picture out = readPicture(mOut + "/" + name);
        // Orientation 6 swaps the sides, so a decoder that applied the cut entry would give a
        // picture 48 wide. 64 shows that the photo was left as stored.
        ASSERT_EQ(out.w, 64) << name;
        EXPECT_TRUE(out.near(10, 10, kTintedBlue, 12)) << name;
    }
}

// A child that dies on a photo names it, and the photos it had not written
// yet are written by a new child; the batch answers 1. The child tells its
// parent through memory they share, which the program it executes maps too.
TEST_F(ImageProcessTest, ChildThatDiesOnAPhotoNamesItAndTheRestAreWritten) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) ASSERT_TRUE(writeSolid(in(name), 20, 10, {0, 0, 255}));
    const qvtest::ChildResult result = qvtest::runInChild([&] {
        // Set inside the forked child, so the seam changes only that process's copy and no later
        // test sees it.
        RenderProcessSeams::instance().imageCrashesOn = in("c.png");
        unsigned long handle = 0;
        // The crash falls on the third of four: a and b cover what comes before the crash, and d
        // has to come from the child that takes over.
        ve_create_render_image_process(&handle, {in("a.png"), in("b.png"), in("c.png"), in("d.png")}, mOut);
        ve_render_image_process_add_filter(&handle, mFilter.path());
        return ve_render_image_process_start(&handle);
    }, 120);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // 11 is SIGSEGV on Linux. The photo's path belongs to the same search text, so the signal and
    // the photo must appear on one line.
    const std::string crash = lineWith(result.output, "killed by 11 while working on " + in("c.png"));
    EXPECT_NE(crash.find("[WARNING]"), std::string::npos) << result.output;
    EXPECT_NE(crash.find("RenderImage child pid "), std::string::npos) << crash;
    EXPECT_NE(lineWith(result.output, "Image " + in("c.png") + " cannot be read").find("[ERROR]"), std::string::npos)
        << result.output;
    // The exact list shows that c.png is absent and also that the dead child left no other visible
    // file behind.
    EXPECT_EQ(namesIn(mOut), (std::vector<std::string>{"a.png", "b.png", "d.png"}));
}

// A look-up filter whose table cannot be used leaves the photo as it is,
// names the table and answers 1; with its table it recolours the photo.
TEST_F(ImageProcessTest, LookUpFilterWithoutItsTableLeavesThePhoto) {
    ASSERT_TRUE(writeSolid(in("photo.png"), 40, 20, {200, 60, 20}));
    ASSERT_TRUE(writeSolid(in("photo.jpg"), 40, 20, {200, 60, 20}));
    // A readable 64 x 64 picture, the size a type 2 table has, so the link case below can only
    // fail because of where the link leads. It is black, so a job that followed the link would not
    // return the photo's own colours.
    ASSERT_TRUE(writeSolid(in("outside.png"), 64, 64, {0, 0, 0}));
    // A null `cause` marks the one case in which the table works; the tolerance and the log checks
    // below depend on it. The usable table gives 255 - 200, 255 - 60 and 255 - 20, that is (55,
    // 195, 235), and the others expect the photo's own colour.
    const struct {
        const char* label;
        std::function<bool(const std::string& table)> spoil;  // what becomes of lut.png
        int exitCode;
        Rgb shown;
        const char* cause;
        const char* named = "lut.png";  // how the ERROR names the table
    } cases[] = {
        {"usable table", [](const std::string&) { return true; }, 0, {55, 195, 235}, nullptr},
        {"missing", [](const std::string& t) { return unlink(t.c_str()) == 0; }, 1, {200, 60, 20},
         "the file does not exist"},
        {"not a picture",
         [](const std::string& t) {
             std::ofstream(t, std::ios::trunc) << "no picture here\n";
             return true;
         },
         1, {200, 60, 20}, "it is no picture that can be read"},
        {"a link out of the filter",
         [&](const std::string& t) { return unlink(t.c_str()) == 0 && symlink(in("outside.png").c_str(), t.c_str()) == 0; },
         1, {200, 60, 20}, "the layer shows no picture", "of layer 'tbl' (asset "},
    };
    // A JPEG photo goes the same way (its batch cannot be worked out without
    // the table, so it is drawn), with the same lines.
    const auto errorLines = [](const std::string& output) {
        int count = 0;
        // Starting again at at + 1 moves past the match just counted; without it the loop would
        // find the same tag forever.
        for (size_t at = output.find("[ERROR]"); at != std::string::npos; at = output.find("[ERROR]", at + 1)) ++count;
        return count;
    };
    int n = 0;
    for (const auto& c : cases) {
        // Slot 0 is the PNG photo and slot 1 the JPEG, chosen by the bool `jpeg`. Both must log
        // the same number of errors, although only the JPEG is a candidate for being worked out
        // without drawing.
        int errors[2] = {};
        for (const char* photo : {"photo.png", "photo.jpg"}) {
            SCOPED_TRACE(std::string(c.label) + " " + photo);
            const bool jpeg = std::string(photo) == "photo.jpg";
            // Built anew for each photo, because spoil() may have removed or replaced the table in
            // the previous one.
            qvtest::TemplateFolder filter("lut_filter");
            ASSERT_TRUE(writeLookUpFilter(filter));
            ASSERT_TRUE(c.spoil(filter.file("assets/lut.png")));
            const std::string out = mFolder.file("lut_out" + std::to_string(n++));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            const qvtest::ChildResult result = qvtest::runInChild([&] {
                unsigned long handle = 0;
                ve_create_render_image_process(&handle, {in(photo)}, out);
                ve_render_image_process_add_filter(&handle, filter.path());
                return ve_render_image_process_start(&handle);
            });
            ASSERT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
            errors[jpeg] = errorLines(result.output);
            const Picture p = readPicture(out + "/" + photo);
            ASSERT_EQ(p.w, 40) << result.output;
            // The tolerance has two parts: 1 for an untouched photo or 8 for one sent through the
            // coarse 16-step table, plus 6 if the photo is a JPEG. The usable table on a JPEG is
            // therefore allowed 14.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{20, 10}, std::pair{39, 19}})
                EXPECT_TRUE(p.near(x, y, c.shown, (c.cause ? 1 : 8) + (jpeg ? 6 : 0))) << result.output;
            EXPECT_EQ(result.output.find("worked out without drawing") != std::string::npos, jpeg && !c.cause)
                << result.output;
            // The usable case has no error lines to look for.
            if (!c.cause) continue;
            const std::string line =
                lineWith(result.output, "Look-up filter VE_Look_Up_Image of layer 'adj': its table ");
            EXPECT_NE(line.find("[ERROR]"), std::string::npos) << result.output;
            EXPECT_NE(line.find(c.named), std::string::npos) << line;
            EXPECT_NE(line.find(c.cause), std::string::npos) << line;
            EXPECT_NE(
                lineWith(result.output, "the images are written without the look-up effect of filter").find("[ERROR]"),
                std::string::npos)
                << result.output;
        }
        EXPECT_EQ(errors[0], errors[1]) << c.label;
    }
}

// A photo with a gradient in each channel, one way up only, as a JPEG.
bool writeGradientJpeg(const std::string& path, int w, int h) {
    // Both sides must be at least 2, since the gradients divide by w - 1 and h - 1.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
            // A steeper pattern that wraps at 256, so neighbouring pixels differ and a shifted row
            // or column is noticed. At (96, 60) it is (288 + 300) % 256 = 76.
            p[2] = static_cast<unsigned char>((x * 3 + y * 5) % 256);
        }
    return stbi_write_jpg(path.c_str(), w, h, 3, rgb.data(), 95) != 0;
}

// Photos through look-up filters only are worked out without drawing, with
// the drawn images' pixels within 1 level: one filter of each type, a part
// intensity, two in a row; a small photo and one large enough to be split
// over threads. The photos are JPEGs named .png, so that both outputs are
// PNGs whose pixels compare without JPEG's losses.
TEST_F(ImageProcessTest, LookUpFiltersOnPhotosAreWorkedOutAsDrawn) {
    ASSERT_TRUE(writeGradientJpeg(in("photo.png"), 97, 61));
    ASSERT_TRUE(writeGradientJpeg(in("large.png"), 2100, 1010));
    // One type 2 table at full strength, one type 1 table, and a type 1 table at intensity 60. The
    // fourth case below applies the first and the last in a row.
    qvtest::TemplateFolder small("small"), large("large"), part("part");
    ASSERT_TRUE(writeLookUpFilter(small, 2));
    ASSERT_TRUE(writeLookUpFilter(large, 1));
    ASSERT_TRUE(writeLookUpFilter(part, 1, R"(, "intensity": 60)"));
    const std::vector<std::vector<std::string>> cases = {
        {small.path()}, {large.path()}, {part.path()}, {small.path(), part.path()}};
    int n = 0;
    for (const auto& filters : cases) {
        SCOPED_TRACE(filters.size() == 1 ? filters[0] : "two filters");
        // A bool is the first index: pictures[1] is the drawn result and pictures[0] the one
        // worked out without drawing.
        Picture pictures[2][2];  // [drawn][photo]
        // The drawn run goes first, so even numbers of `n` are drawn and odd ones worked out. The
        // check on "worked1" after the loop relies on this: it is the first filter's undrawn
        // result.
        for (bool drawn : {true, false}) {
            const std::string out = mFolder.file("worked" + std::to_string(n++));
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            Quorvane::Core::RenderImageTask task(std::vector<std::string>{in("photo.png"), in("large.png")}, out);
            task.setLooksUpWithoutDrawing(!drawn);
            for (const std::string& filter : filters) task.addFilter(filter);
            task.commit();
            // Confirms the route really taken. If the task quietly drew both times, the comparison
            // below would only compare drawing with itself.
            EXPECT_EQ(task.looksUpWithoutDrawing(), !drawn);
            ASSERT_TRUE(task.start());
            pictures[drawn][0] = readPicture(out + "/photo.png");
            pictures[drawn][1] = readPicture(out + "/large.png");
            // Equal sizes also mean equally long pixel buffers, which the comparison needs because
            // it indexes both by the length of one.
            ASSERT_EQ(pictures[drawn][0].w, 97);
            ASSERT_EQ(pictures[drawn][0].h, 61);
            ASSERT_EQ(pictures[drawn][1].w, 2100);
            ASSERT_EQ(pictures[drawn][1].h, 1010);
        }
        for (int photo : {0, 1}) {
            int worst = 0;
            // Walks single bytes, not pixels, so alpha is compared as well as colour, and keeps
            // the largest difference found.
            for (size_t i = 0; i < pictures[0][photo].rgba.size(); ++i)
                worst = std::max(worst, std::abs(pictures[0][photo].rgba[i] - pictures[1][photo].rgba[i]));
            EXPECT_LE(worst, 1) << photo;
        }
    }
    // Inverted at full strength: the top-left corner, nearly black, comes out nearly white.
    const Picture inverted = readPicture(mFolder.file("worked1") + "/photo.png");
    EXPECT_TRUE(inverted.near(0, 0, {255, 255, 255}, 12));
    // The bottom-right source pixel is (255, 255, 76), so its inverse is (0, 0, 179). Together
    // with the opposite corner this would reveal a picture that came out flipped.
    EXPECT_TRUE(inverted.near(96, 60, {0, 0, 255 - (96 * 3 + 60 * 5) % 256}, 12));

    // Through the native API too; a JPEG comes out as a JPEG.
    ASSERT_TRUE(writeGradientJpeg(in("photo.jpg"), 97, 61));
    const qvtest::ChildResult result = qvtest::runInChild([&] {
        unsigned long handle = 0;
        ve_create_render_image_process(&handle, {in("photo.jpg")}, mOut);
        ve_render_image_process_add_filter(&handle, small.path());
        return ve_render_image_process_start(&handle);
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The log line is checked because the picture alone does not tell which route the native API
    // chose.
    EXPECT_NE(result.output.find("through 1 look-up filter(s), worked out without drawing"), std::string::npos)
        << result.output;
    EXPECT_TRUE(readPicture(mOut + "/photo.jpg").near(0, 0, {255, 255, 255}, 16));
}

// Anything but photos through look-up filters is drawn: a picture that can
// hold transparency, a watermark, another filter, a table in the frame, an
// intensity that changes over the frames, a key given twice.
TEST_F(ImageProcessTest, OtherBatchesAreDrawn) {
    ASSERT_TRUE(writeGradientJpeg(in("photo.jpg"), 40, 30));
    ASSERT_TRUE(writeSolid(in("picture.png"), 40, 30, {0, 0, 255}));
    qvtest::TemplateFolder lut("lut"), inFrame("in_frame"), rows("rows"), twice("twice");
    ASSERT_TRUE(writeLookUpFilter(lut));
    // At [10, 10] the table layer lies within the 100 x 100 frame, where it would be visible in
    // the result; the default of [1000, 1000] keeps it outside.
    ASSERT_TRUE(writeLookUpFilter(inFrame, 2, "", "[10, 10]"));
    // Produces `"type": 2, "type": 1`, the repeated key that the test expects to rule out working
    // without drawing.
    ASSERT_TRUE(writeLookUpFilter(twice, 2, R"(, "type": 1)"));
    // The intensity names a file instead of giving a number; its two values, 100 and 50, are
    // written under "datas" next.
    ASSERT_TRUE(writeLookUpFilter(rows, 2, R"(, "intensity": "rows.json")"));
    ASSERT_TRUE(rows.writeFile("datas/rows.json", "[100, 50]"));
    // The first entry is the control: it differs from each later one in a single respect and must
    // answer true. Without it, a task that drew every batch would pass the remaining cases.
    const struct {
        const char* label;
        std::string image, filter;
        bool watermark, withoutDrawing;
    } cases[] = {
        {"photo through a look-up", in("photo.jpg"), lut.path(), false, true},
        {"a PNG", in("picture.png"), lut.path(), false, false},
        {"a watermark", in("photo.jpg"), lut.path(), true, false},
        {"a tint", in("photo.jpg"), mFilter.path(), false, false},
        {"the table in the frame", in("photo.jpg"), inFrame.path(), false, false},
        {"intensity rows", in("photo.jpg"), rows.path(), false, false},
        {"a key given twice", in("photo.jpg"), twice.path(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Quorvane::Core::RenderImageTask task(std::vector<std::string>{c.image}, mOut);
        task.addFilter(c.filter);
        if (c.watermark) {
            Quorvane::Core::Watermark w;
            w.mFiles = {in("picture.png")};
            // Set explicitly so that the mark has its natural size, as in the native call with 1,
            // 1 at the end of its arguments.
            w.mScale.set(1, 1);
            task.addWatermark(w);
        }
        // The decision can be read after commit(), so no batch is started here and the cases can
        // share one output folder.
        task.commit();
        EXPECT_EQ(task.looksUpWithoutDrawing(), c.withoutDrawing);
    }
}

// A filter folder that is missing, or holds no filter template, fails the
// batch by name and nothing is written.
TEST_F(ImageProcessTest, UnusableFiltersAreRefusedByName) {
    ASSERT_TRUE(writeSolid(in("a.png"), 10, 10, {0, 0, 255}));
    // A template with the same overall layout but type 1, where the filters in these tests have
    // type 4. It shows that a readable configuration is not enough.
    qvtest::TemplateFolder normal("normal_template");
    ASSERT_TRUE(normal.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30, "layers": []}]})"));
    ASSERT_EQ(mkdir(in("empty").c_str(), 0755), 0);
    const struct {
        std::string folder;
        const char* cause;
    } cases[] = {
        {in("no_such_filter"), "does not exist"},
        {in("empty"), "holds no valid filter template"},
        {normal.path(), "holds no valid filter template"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const qvtest::ChildResult result = qvtest::runInChild([&] {
            unsigned long handle = 0;
            ve_create_render_image_process(&handle, {in("a.png")}, mOut);
            // A working filter is added first, so the batch fails because of the second one; a job
            // that skipped the bad folder would still write a picture and be caught below.
            ve_render_image_process_add_filter(&handle, mFilter.path());
            ve_render_image_process_add_filter(&handle, c.folder);
            return ve_render_image_process_start(&handle);
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find("Filter folder " + c.folder + " " + c.cause), std::string::npos)
            << result.output;
        EXPECT_FALSE(std::ifstream(mOut + "/a.png").good());
    }
}

TEST_F(ImageProcessTest, ChildEndsWhenItsParentDies) {
    ASSERT_TRUE(writeSolid(in("a.png"), 10, 10, {0, 0, 255}));
    qvtest::expectChildEndsWithParent([&] {
        // 20 seconds in microseconds, long enough for the parent to die while the child is still
        // waiting to begin.
        RenderProcessSeams::instance().startDelayMicros = 20 * 1000 * 1000;
        unsigned long handle = 0;
        ve_create_render_image_process(&handle, {in("a.png")}, mOut);
        ve_render_image_process_add_filter(&handle, mFilter.path());
        // Turns any refusal into status 3, apart from the 0 of a finished batch.
        return ve_render_image_process_start(&handle) == 0 ? 0 : 3;
    });
    // Ended by its parent's death while it waited, not by a batch it finished first.
    EXPECT_FALSE(std::ifstream(mOut + "/a.png").good());
    EXPECT_TRUE(namesIn(mOut).empty()) << ::testing::PrintToString(namesIn(mOut));
}

// An image child ended by a signal while its picture is written beside the
// output leaves nothing there: the batch runs in a stand-in caller that reaps
// orphans, and the child stops for good once the picture's bytes are written.
TEST_F(ImageProcessTest, ImageChildEndedBySignalLeavesNothingBesideItsOutput) {
    ASSERT_TRUE(writeSolid(in("a.png"), 100, 50, {0, 0, 255}));
    // SIGTERM can be handled by the process that receives it, SIGKILL cannot, so with the second
    // one no clean-up can come from the child itself.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        // The signal's description serves as folder name, giving each round an output folder of
        // its own.
        const std::string out = mOut + strsignal(signal);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            // As a subreaper this process inherits descendants whose own parent has died, so the
            // waitpid loop below can wait for them too. Without it they would pass to another
            // process and might still be at work when the folder is inspected.
            if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
            // Has to be set before the batch starts. pause() returns after a handled signal, hence
            // the endless loop: the child goes no further until a signal ends it.
            Quorvane::Core::FileManager::sBeforePlacingForTests = [](const std::string&) {
                for (;;) pause();
            };
            unsigned long handle = 0;
            ve_create_render_image_process(&handle, {in("a.png")}, out);
            ve_render_image_process_add_filter(&handle, mFilter.path());
            std::atomic<bool> done{false};
            int result = -1;
            // Start blocks until the batch ends, so it runs on a thread of its own while this one
            // watches the folder. `result` is a plain int and is read only after join().
            std::thread batch([&] {
                result = ve_render_image_process_start(&handle);
                done.store(true);
            });
            bool written = false;
            // Ends when a name containing ".part" appears, or when the batch finishes without one
            // ever being seen; without the second condition an early failure would leave this loop
            // polling forever.
            while (!written && !done.load()) {
                for (const std::string& name : namesIn(out))
                    written = written || name.find(".part") != std::string::npos;
                if (!written) usleep(1000);
            }
            const auto children = qvtest::childrenOf(getpid());
            // The signal goes out only if there is exactly one child, so there is no doubt about
            // which process it hits.
            if (written && children.size() == 1) kill(children[0].first, signal);
            batch.join();
            ve_render_image_process_release(&handle);
            // Collects children until none is left, when waitpid fails with ECHILD. An interrupted
            // wait is repeated. The folder is inspected only after this, so no collected process
            // can still be adding or removing files.
            while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
            }
            // Checked first, because the later answers mean something only if the picture was seen
            // being written and a single child received the signal.
            if (!written || children.size() != 1) return 11;
            if (result == 0) return 12;
            // The names reach r.output, so a failure with 13 shows which files were left.
            for (const std::string& name : namesIn(out)) std::cout << "left: " << name << "\n";
            return namesIn(out).empty() ? 0 : 13;
        }, 90);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitCode, 0) << "11: no picture seen being written, 12: the batch succeeded, 13: files left\n"
                                 << r.output;
    }
}

}  // namespace
