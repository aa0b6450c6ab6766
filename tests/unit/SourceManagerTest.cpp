// The source cache without GL: budget, weights, needed frames and GIF times
// as pure computations, and records, fetches, loading ahead and eviction
// over files made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "media/FFPictureScaler.h"
#include "media/SourceManager.h"
#include "media/VideoSourceProvider.h"

using namespace Quorvane::Core;
namespace Edit = Quorvane::Edit;

namespace {

TimeData range(double start, double end, double sourceStart = 0.0) {
    TimeData r;
    r.start = start;
    r.end = end;
    r.sourceStart = sourceStart;
    r.length = end - start;
    return r;
}

// An 8-bit mid-grey BMP (quick to write and to read at any size).
bool writeGreyBmp(const std::string& path, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t row = (uint32_t(w) + 3) & ~3u;
    const uint32_t pixelBytes = row * uint32_t(h);
    const uint32_t offset = 54 + 256 * 4;
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) { std::memcpy(header + at, &v, 4); };
    put32(2, offset + pixelBytes);
    put32(10, offset);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    header[26] = 1;
    header[28] = 8;
    put32(34, pixelBytes);
    put32(46, 256);
    std::fwrite(header, 1, sizeof header, f);
    for (int i = 0; i < 256; ++i) {
        const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::fwrite(entry, 1, 4, f);
    }
    const std::vector<uint8_t> line(row, 128);
    for (int y = 0; y < h; ++y) std::fwrite(line.data(), 1, line.size(), f);
    return std::fclose(f) == 0;
}

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 12000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

// Frees a copy handed out by the cache and returns its first pixel.
std::vector<uint8_t> takeFirstPixel(QVPixelData* copy) {
    if (!copy) return {};
    std::vector<uint8_t> px(copy->pixels, copy->pixels + 4);
    std::free(copy->pixels);
    delete copy;
    return px;
}

TEST(SourceManagerTest, BudgetFloorAndEvictionTarget) {
    const struct {
        long long requested, budget, target;
        const char* line;
    } cases[] = {
        {10LL << 20, 52428800, 13107200, "SourceManager enabled, cache size : 50M"},
        {300LL << 20, 314572800, 78643200, "SourceManager enabled, cache size : 300M"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        SourceManager cache(c.requested);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(cache.budget(), c.budget);
        EXPECT_EQ(cache.evictionTarget(), c.target);
    }
}

TEST(SourceManagerTest, WeightsAroundAFrame) {
    // A video on screen from 2 to 4 s at 25 fps: frames 50 to 100.
    const std::vector<TimeData> used = {range(2.0, 4.0)};
    const int full = (1 << 20) + (1 << 20) + (1 << 19) + (1 << 17) + (1 << 14) + (1 << 10) + (1 << 5);
    const struct {
        long long current, index;
        int mode;
        int weight;
    } cases[] = {
        {10, 10, 0, 0},                    // not in the window
        {50, 50, 0, full},                 // frames 50, 50, 51, 53, 56, 60, 65
        {60, 50, 0, full + (1 << 21)},     // in use now, weighed around another frame
        {50, 50, 1, full},                 // window from 3 before
        {50, 50, 4, (1 << 20) + (1 << 20) + (1 << 19)},  // window ends 3 after
        {45, 45, 0, (1 << 15) * 2 + (1 << 14) + (1 << 12) + (1 << 9) + (1 << 5)},
        {50, 50, 3, 0},                    // predicting nothing
        {60, 50, 3, 1 << 21},              // only the bonus
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceManager::computeWeight(used, 25.0f, c.current, c.index, c.mode), c.weight)
            << c.current << " " << c.index << " " << c.mode;
}

TEST(SourceManagerTest, NeededFrames) {
    struct Case {
        const char* what;
        TimeData r;
        float speed;
        int readMode;
        int64_t frameCount;
        long long current, predict;
        int mode;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"window", range(2, 4), 1, 1, 300, 50, 50, 0, {0, 1, 2, 3, 4, 5}},
        {"source start", range(2, 4, 1.0), 1, 1, 300, 50, 50, 0, {25, 26, 27, 28, 29, 30}},
        {"predicting ahead", range(2, 4), 1, 1, 300, 50, 52, 0, {0, 2, 3, 4, 5, 6, 7}},
        {"double speed", range(2, 4), 2, 1, 300, 50, 50, 0, {0, 2, 4, 6, 8, 10}},
        // Times before the file's start truncate towards zero, then fold.
        {"before the file", range(2, 4, -1.0), 1, 1, 300, 50, 50, 0, {276, 277, 278, 279, 280, 281}},
        // 11.9 s is frame 297.5, rounded away from zero to 298.
        {"wraps", range(2, 4, 11.9), 1, 1, 300, 50, 50, 0, {0, 1, 2, 3, 298, 299}},
        {"reverse", range(2, 4), 1, 8, 300, 50, 50, 0, {44, 45, 46, 47, 48, 49}},
        {"no frames", range(2, 4), 1, 1, 0, 50, 50, 0, {0}},
        {"predicting nothing", range(2, 4), 1, 1, 300, 50, 50, 3, {}},
        {"not yet", range(2, 4), 1, 1, 300, 10, 10, 0, {}},
    };
    for (const Case& c : cases) {
        SourceData record;
        record.kind = SourceData::kVideo;
        record.fps = 25.0f;
        record.frameCount = c.frameCount;
        auto use = std::make_unique<SourceReadMode>();
        use->ranges = {c.r};
        use->speed = c.speed;
        use->readMode = static_cast<Edit::VeAssetReadMode>(c.readMode);
        record.uses["k"] = std::move(use);
        std::map<int, int> need;
        SourceManager::computeNeededFrames(record, 25.0f, c.current, c.predict, c.mode, need);
        std::vector<int> frames;
        for (const auto& e : need) frames.push_back(e.first);
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

// A variable-rate video (pictures 0-15 40 ms apart, the rest 100 ms apart,
// 13.8 fps on average, 3.1 s long): the frames read ahead are the pictures the
// coming composition frames show, by their times, not by the average rate.
TEST(SourceManagerTest, NeededFramesOfAVariableRateVideoFollowTheirTimes) {
    const struct {
        const char* what;
        long long current, predict;
        std::vector<int> frames;
    } cases[] = {
        {"first pictures", 50, 50, {0, 1, 2, 3, 4, 5}},
        {"slower pictures", 50, 70, {0, 17, 18, 19}},  // 0.8-1.0 s, and frame 50's picture
        {"looped", 130, 130, {2, 3, 4, 5, 6, 7}},      // 3.2-3.4 s: 0.1-0.3 s again
    };
    for (const auto& c : cases) {
        SourceData record;
        record.kind = SourceData::kVideo;
        record.fps = 13.8f;
        record.frameCount = 40;
        for (int i = 0; i < 40; ++i) record.timing.mPictureTimes.push_back(i < 16 ? i * 0.04 : 0.6 + (i - 15) * 0.1);
        record.timing.mDuration = 3100;
        auto use = std::make_unique<SourceReadMode>();
        use->ranges = {range(2, 8)};
        record.uses["k"] = std::move(use);
        std::map<int, int> need;
        SourceManager::computeNeededFrames(record, 25.0f, c.current, c.predict, 0, need);
        std::vector<int> frames;
        for (const auto& e : need) frames.push_back(e.first);
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

// Ten images of 100 ms, shown three times (loop count 2): 30 frames at 10 fps.
void makeTenImageGif(SourceData& record) {
    record.kind = SourceData::kGif;
    record.fps = 10.0f;
    record.frameCount = 30;
    for (int i = 0; i < 10; ++i) record.gifTimes[uint64_t(i) * 100] = i;
}

TEST(SourceManagerTest, GifTimesFoldIntoOnePlay) {
    SourceData gif;
    makeTenImageGif(gif);
    const struct {
        float seconds;
        int image;
    } cases[] = {{0.0f, 0}, {0.05f, 0}, {0.95f, 9}, {1.5f, 5}, {2.95f, 9}, {3.25f, 2}, {-0.05f, 9}};
    for (const auto& c : cases) EXPECT_EQ(SourceManager::gifImageAt(gif, c.seconds), c.image) << c.seconds;

    SourceData empty;
    empty.kind = SourceData::kGif;
    empty.fps = 0.0f;
    EXPECT_EQ(SourceManager::gifImageAt(empty, 1.0f), 0);

    // Needed frames of a GIF are image indices.
    SourceData record;
    makeTenImageGif(record);
    auto use = std::make_unique<SourceReadMode>();
    use->ranges = {range(0, 3)};
    record.uses["g"] = std::move(use);
    std::map<int, int> need;
    SourceManager::computeNeededFrames(record, 25.0f, 0, 0, 0, need);
    EXPECT_EQ(need, (std::map<int, int>{{0, 3}, {1, 2}, {2, 1}}));
}

TEST(SourceManagerTest, StillKeepThresholds) {
    const struct {
        int w, h, weight;
    } cases[] = {{1920, 1080, 262144}, {3840, 2160, 65536}, {8000, 6000, 8}, {10000, 6000, 1}, {100000, 100000, 1}};
    for (const auto& c : cases) EXPECT_EQ(SourceManager::stillKeepWeight(c.w, c.h), c.weight) << c.w;
}

class SourceManagerFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new qvtest::TempFolder();
        // Frame N: R = N mod 256, G = 64 * floor(N / 256), losslessly coded.
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                       "nullsrc=s=32x16:r=25,format=rgb24,geq=r='mod(N,256)':g='64*floor(N/256)':b=0,"
                                       "trim=end_frame=300",
                                       "-c:v", "libx264rgb", "-qp", "0", dir->file("coded.mp4")}))
            << qvtest::lastProgramErrors();
        for (const auto& still : {std::make_pair("red.png", "r=255:g=0:b=0"), std::make_pair("blue.png", "r=0:g=0:b=255")})
            ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                           std::string("nullsrc=s=20x10,format=rgb24,geq=") + still.second,
                                           "-frames:v", "1", dir->file(still.first)}));
        std::vector<qvtest::GifImageSpec> images;
        for (int i = 0; i < 10; ++i)
            images.push_back(qvtest::gifFill(8, 8, static_cast<qvtest::GifColor>(i % 8), 10));
        ASSERT_TRUE(qvtest::writeGif(dir->file("ten.gif"), 8, 8, 0, 2, images));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    static CacheSourceInfo file(const std::string& key, const std::string& name) {
        CacheSourceInfo info;
        info.sourceType = 1;
        info.key = key;
        info.mainFile = dir->file(name);
        return info;
    }

    static SourceData* add(SourceManager& cache, const CacheSourceInfo& info, std::vector<TimeData> ranges = {}) {
        return cache.addSource(info, ranges, Edit::kVeAssetCacheModeDefault, Edit::kVeAssetReadModeForward, nullptr);
    }

    struct GreyStill {
        std::string key;
        int width, height;
        TimeData shown;
    };

    // Writes each still as <key>.bmp and starts the cache on a 25 fps scene
    // that shows them.
    static bool startWithGreyStills(SourceManager& cache, const std::vector<GreyStill>& stills) {
        CacheSceneInfo scene;
        scene.frameRate = 25.0f;
        for (const GreyStill& still : stills) {
            if (!writeGreyBmp(dir->file(still.key + ".bmp"), still.width, still.height)) return false;
            scene.sources.push_back(file(still.key, still.key + ".bmp"));
            scene.ranges[still.key] = {still.shown};
        }
        cache.loadFromManager(scene);
        return true;
    }

    static qvtest::TempFolder* dir;
};

qvtest::TempFolder* SourceManagerFileTest::dir = nullptr;

TEST_F(SourceManagerFileTest, VideoFetchBeyondTheEndGivesTheLastFrame) {
    SourceManager cache(0);
    SourceData* record = add(cache, file("v", "coded.mp4"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, SourceData::kVideo);
    EXPECT_EQ(record->frameCount, 300);
    EXPECT_EQ(record->fps, 25.0f);
    EXPECT_EQ(record->width, 32);
    const struct {
        int frame;
        uint8_t r, g;
    } cases[] = {{0, 0, 0}, {7, 7, 0}, {260, 4, 64}, {1000, 43, 64}, {299, 43, 64}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> px = takeFirstPixel(cache.getDataFromManager("v", c.frame));
        ASSERT_EQ(px.size(), 4u) << c.frame;
        EXPECT_EQ(px[0], c.r) << c.frame;
        EXPECT_EQ(px[1], c.g) << c.frame;
    }
    // No coming frame shows them: each picture left the cache with its fetch.
    EXPECT_EQ(cache.usedBytes(), 0);
}

// Frame i of a variable-rate video is its picture i: 10 red at 10 fps, then 50 green.
TEST_F(SourceManagerFileTest, VariableRateVideoFramesFollowTheirTimes) {
    ASSERT_TRUE(qvtest::makeVariableRateVideo(*dir, "vfr.mp4")) << qvtest::lastProgramErrors();
    SourceManager cache(0);
    SourceData* record = add(cache, file("vfr", "vfr.mp4"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->frameCount, 60);
    for (double t : {0.2, 0.8, 1.2, 1.8, 0.76}) {
        const int index = t < 1.0 ? (int)(t * 10 + 0.001) : 10 + (int)((t - 1.0) * 50 + 0.001);
        const std::vector<uint8_t> px = takeFirstPixel(cache.getDataFromManager("vfr", index));
        ASSERT_EQ(px.size(), 4u) << t;
        EXPECT_EQ(px[0] > 150, t < 1.0) << t;
        EXPECT_EQ(px[1] > 80, t > 1.0) << t;
    }
}

TEST_F(SourceManagerFileTest, SourcesOfOneFileShareARecord) {
    SourceManager cache(0);
    SourceData* a = add(cache, file("a", "red.png"), {range(0, 1)});
    SourceData* b = add(cache, file("b", "red.png"), {range(2, 3)});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->uses.size(), 2u);
    EXPECT_EQ(a->kind, SourceData::kImage);
    EXPECT_EQ(cache.getTimeRangeWithFilePath(dir->file("red.png"), "b").size(), 1u);

    QVPixelData* copy = cache.getDataFromManager("a", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 20);
    EXPECT_TRUE(copy->bottomUp);
    // Stills are B, G, R, A.
    EXPECT_EQ(copy->pixels[2], 255);
    EXPECT_EQ(copy->pixels[0], 0);
    takeFirstPixel(copy);
    EXPECT_EQ(cache.usedBytes(), 20 * 10 * 4);

    cache.deleteSource("nobody");
    cache.deleteSource("a");
    EXPECT_EQ(cache.usedBytes(), 20 * 10 * 4);
    EXPECT_FALSE(a->deleted);
    cache.deleteSource("b");
    EXPECT_EQ(cache.usedBytes(), 0);
    EXPECT_TRUE(a->deleted);
    // The key still leads to the record, which now serves fetches only.
    EXPECT_EQ(takeFirstPixel(cache.getDataFromManager("b", 0)).size(), 4u);
}

TEST_F(SourceManagerFileTest, ImagesInMemoryGetNumberedRecords) {
    const std::string bytes = [] {
        FILE* f = std::fopen(dir->file("blue.png").c_str(), "rb");
        std::string out;
        char buf[4096];
        size_t n = 0;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        if (f) std::fclose(f);
        return out;
    }();
    ASSERT_FALSE(bytes.empty());
    SourceManager cache(0);
    CacheSourceInfo info;
    info.sourceType = 1;
    info.imageData = reinterpret_cast<const unsigned char*>(bytes.data());
    info.imageSize = bytes.size();
    for (int i = 0; i < 2; ++i) {
        info.key = "m" + std::to_string(i);
        SourceData* record = add(cache, info, {range(0, 1)});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->width, 20);
        EXPECT_EQ(cache.getTimeRangeWithFilePath("no_path_image_data_" + std::to_string(i), info.key).size(), 1u);
    }
    const std::vector<uint8_t> px = takeFirstPixel(cache.getDataFromManager("m1", 0));
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], 255);  // blue, B first
}

TEST_F(SourceManagerFileTest, GifRecordsMapTimesToImages) {
    SourceManager cache(0);
    SourceData* record = add(cache, file("g", "ten.gif"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, SourceData::kGif);
    EXPECT_EQ(record->frameCount, 30);
    EXPECT_FLOAT_EQ(record->fps, 10.0f);
    const std::string path = dir->file("ten.gif");
    EXPECT_EQ(cache.convertGifTimeToFrame(path, 0.95f), 9);
    EXPECT_EQ(cache.convertGifTimeToFrame(path, 1.5f), 5);
    EXPECT_EQ(cache.convertGifTimeToFrame(path, 2.95f), 9);
    EXPECT_EQ(cache.convertGifTimeToFrame(dir->file("red.png"), 1.0f), -1);

    QVPixelData* copy = cache.getDataFromManager("g", 5);
    ASSERT_NE(copy, nullptr);
    uint32_t word = 0;
    std::memcpy(&word, copy->pixels, 4);
    EXPECT_EQ(word, qvtest::gifCanvasWord(static_cast<qvtest::GifColor>(5)));
    EXPECT_FALSE(copy->bottomUp);
    takeFirstPixel(copy);
}

TEST_F(SourceManagerFileTest, FailuresAreLoggedAndGiveNothing) {
    std::FILE* f = std::fopen(dir->file("broken.mp4").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a video", f);
    std::fclose(f);

    SourceManager cache(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(add(cache, file("missing", "missing.png")), nullptr);
    CacheSourceInfo solid = file("solid", "red.png");
    solid.sourceType = 4;
    EXPECT_EQ(add(cache, solid), nullptr);
    SourceData* broken = add(cache, file("broken", "broken.mp4"));
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->valid);
    EXPECT_EQ(cache.getDataFromManager("broken", 0), nullptr);
    EXPECT_EQ(cache.getDataFromManager("nobody", 0), nullptr);
    EXPECT_EQ(cache.convertGifTimeToFrame("/no/such.gif", 1.0f), -1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    for (const std::string& line :
         {"File not found: " + dir->file("missing.png"), "Video not find or unsupport video format : " + dir->file("broken.mp4"),
          "sourceData invaild : " + dir->file("broken.mp4"), std::string("Not Find Key From Source"),
          std::string("Not Find Path From Source")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(SourceManagerFileTest, LoadsAheadAndDropsWhatIsNotUsedSoon) {
    SourceManager cache(0);
    CacheSceneInfo scene;
    scene.frameRate = 25.0f;
    scene.sources = {file("now", "red.png"), file("later", "blue.png"), file("video", "coded.mp4")};
    scene.ranges["now"] = {range(0, 1)};
    scene.ranges["later"] = {range(2, 3)};
    scene.ranges["video"] = {range(0, 3)};
    cache.loadFromManager(scene);

    // The still on screen and the video pictures of frames 0 to 6 (the one
    // being drawn and the six after it) are loaded ahead.
    const long long still = 20 * 10 * 4;
    const long long picture = 32 * 16 * 4;
    const long long frames = 7 * picture;
    ASSERT_TRUE(eventually([&] { return cache.usedBytes() == still + frames; })) << cache.usedBytes();

    // A fetch loads a picture that is not used soon; the next frame drops it.
    takeFirstPixel(cache.getDataFromManager("later", 0));
    EXPECT_EQ(cache.usedBytes(), 2 * still + frames);
    // Drawing frame 1: frame 0's picture goes, frame 7's comes.
    cache.setFrameIndex(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([&] { return cache.usedBytes() == still + frames; })) << cache.usedBytes();
    // A picture a later frame shows is copied; the one of the frame being
    // drawn leaves with its fetch and is not read again.
    std::vector<uint8_t> px = takeFirstPixel(cache.getDataFromManager("video", 2));
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], 2);
    EXPECT_EQ(cache.usedBytes(), still + frames);
    px = takeFirstPixel(cache.getDataFromManager("video", 1));
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(cache.usedBytes(), still + frames - picture);
    cache.setFrameIndex(2);
    cache.setFrameIndex(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(eventually([&] { return cache.usedBytes() == still + frames - picture; })) << cache.usedBytes();

    // At 1.2 s the first still is gone from the screen and from the cache;
    // the video's pictures follow the frame: 30 to 36.
    cache.setFrameIndex(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([&] { return cache.usedBytes() == frames; })) << cache.usedBytes();
    px = takeFirstPixel(cache.getDataFromManager("video", 35));
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], 35);
    px = takeFirstPixel(cache.getDataFromManager("video", 30));
    ASSERT_EQ(px.size(), 4u);
    EXPECT_EQ(px[0], 30);
    EXPECT_TRUE(eventually([&] { return cache.usedBytes() == frames - picture; })) << cache.usedBytes();
    EXPECT_LE(cache.peakBytes(), cache.budget());
}

// Frees a picture handed out by the cache and returns its RGBA rows: its
// pixels, or its decoded picture converted.
std::vector<uint8_t> takeRgba(QVPixelData* picture) {
    std::vector<uint8_t> rgba;
    if (!picture) return rgba;
    rgba.resize(size_t(picture->width) * size_t(picture->height) * 4);
    if (picture->pixels) {
        std::memcpy(rgba.data(), picture->pixels, rgba.size());
    } else {
        FFPictureScaler scaler;
        scaler.setUp(picture->width, picture->height, picture->decoded->format, AV_PIX_FMT_RGBA, "test");
        uint8_t* const planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {picture->width * 4, 0, 0, 0};
        if (!scaler.convert(picture->decoded, planes, strides)) rgba.clear();
    }
    SourceManager::freePicture(picture);
    return rgba;
}

// Drawing frame after frame as a render does: each use reads the file on
// from where it stopped, one decoder per place shown at once, pictures
// leave with their fetch and the budget holds. The frames are fetched as
// fast as they come, ahead of the loaders: no decoder seeks back for a
// picture the other side read past. The same with pictures kept as decoded,
// which the loaders read faster than the frames come.
TEST_F(SourceManagerFileTest, FramesDrawnInTurnReadEachPlaceForward) {
    const struct {
        std::vector<double> sourceStarts;  // one use of the file each
        size_t decoders;
        bool decoded;
    } cases[] = {{{0.0}, 1, false}, {{0.0, 4.0}, 2, false}, {{0.0}, 1, true}, {{0.0, 4.0}, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.decoders) + (c.decoded ? " decoded" : ""));
        SourceManager cache(0);
        cache.keepVideosDecoded(c.decoded);
        CacheSceneInfo scene;
        scene.frameRate = 25.0f;
        std::vector<std::string> keys;
        for (double from : c.sourceStarts) {
            keys.push_back("v" + std::to_string(keys.size()));
            scene.sources.push_back(file(keys.back(), "coded.mp4"));
            scene.ranges[keys.back()] = {range(0, 2, from)};
        }
        const long long seeks = VideoSourceProvider::seeksMade();
        cache.loadFromManager(scene);
        long long picture = 32 * 16 * 4;
        for (int f = 0; f < 40; ++f) {
            for (size_t u = 0; u < keys.size(); ++u) {
                const int index = f + int(c.sourceStarts[u] * 25);
                QVPixelData* got = cache.getDataFromManager(keys[u], index);
                if (got && got->decoded) picture = got->size;
                const std::vector<uint8_t> px = takeRgba(got);
                ASSERT_FALSE(px.empty()) << index;
                EXPECT_EQ(px[0], index % 256) << index;
            }
            // Only the pictures of the frames to come stay.
            EXPECT_LE(cache.usedBytes(), 6 * picture * (long long)keys.size()) << f;
            cache.setFrameIndex(f + 1);
        }
        SourceData* record = add(cache, file(keys[0], "coded.mp4"), {range(0, 2, c.sourceStarts[0])});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(cache.streamCount(record), c.decoders);
        EXPECT_LE(cache.peakBytes(), cache.budget());
        // At most one seek to each place's start.
        EXPECT_LE(VideoSourceProvider::seeksMade() - seeks, (long long)c.decoders);
    }
}

// A video of a cache that keeps pictures as decoded is held so, counted at
// the size of its buffers, and converts to the RGBA a cache that converts as
// it reads keeps; a picture that leaves with its fetch counts until given
// back.
TEST_F(SourceManagerFileTest, VideosKeptDecodedConvertToTheRgbaKeptOtherwise) {
    const struct {
        bool decoded;
    } cases[] = {{true}, {false}};
    SourceManager reference(0);
    ASSERT_NE(add(reference, file("video", "coded.mp4"), {range(0, 3)}), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded ? "kept decoded" : "converted as read");
        SourceManager cache(0);
        cache.keepVideosDecoded(c.decoded);
        CacheSceneInfo scene;
        scene.frameRate = 25.0f;
        scene.sources = {file("video", "coded.mp4")};
        scene.ranges["video"] = {range(0, 3)};
        cache.loadFromManager(scene);
        SourceData* record = add(cache, file("video", "coded.mp4"), {range(0, 3)});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->keepDecoded.load(), c.decoded);
        // The pictures of frames 0 to 6, at the size they take.
        const long long rgba = 32 * 16 * 4;
        ASSERT_TRUE(eventually([&] {
            const long long each = c.decoded ? record->decodedBytes.load() : rgba;
            return each > 0 && cache.usedBytes() == 7 * each;
        })) << cache.usedBytes();
        const long long picture = cache.usedBytes() / 7;
        // Planar, padded buffers: not the size of RGBA.
        if (c.decoded) {
            EXPECT_NE(picture, rgba);
        }
        // A picture a later frame shows stays; the one of the frame being
        // drawn leaves with its fetch.
        for (int frame : {2, 0}) {
            SCOPED_TRACE(frame);
            QVPixelData* got = cache.getDataFromManager("video", frame);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->decoded != nullptr, c.decoded);
            EXPECT_EQ(got->pixels == nullptr, c.decoded);
            EXPECT_EQ(got->size, picture);
            EXPECT_TRUE(got->opaque);
            EXPECT_EQ(got->lent, frame == 0);
            if (frame == 0) {
                EXPECT_EQ(cache.usedBytes(), 6 * picture);
                cache.giveBack(got);
                continue;
            }
            const std::vector<uint8_t> rows = takeRgba(got);
            ASSERT_EQ(rows.size(), size_t(rgba));
            EXPECT_EQ(rows[0], frame);
            EXPECT_TRUE(rows == takeRgba(reference.getDataFromManager("video", frame)));
        }
        EXPECT_LE(cache.peakBytes(), cache.budget());
    }
}

TEST_F(SourceManagerFileTest, StillsAbove50MiBAreNotLoadedAhead) {
    // 3620 x 3620 x 4 bytes lie just below 52428800, 8000 x 6000 far above.
    SourceManager cache(0);
    ASSERT_TRUE(startWithGreyStills(cache, {{"below", 3620, 3620, range(0, 3)}, {"huge", 8000, 6000, range(0, 3)}}));
    const long long below = 3620LL * 3620 * 4;
    ASSERT_TRUE(eventually([&] { return cache.usedBytes() == below; })) << cache.usedBytes();
    cache.setFrameIndex(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(cache.usedBytes(), below);
}

TEST_F(SourceManagerFileTest, OverBudgetDropsStillsBelowTheirKeepWeight) {
    // A fetched 3000 x 3000 still fits the 50 MiB budget but leaves less
    // than the quarter kept free. Seen from frame 19 on, it weighs 10
    // around frame 1, far below its keep weight of 65536. A 3700 x 3700
    // still does not fit at all: it is handed out and not kept.
    SourceManager cache(0);
    ASSERT_TRUE(startWithGreyStills(cache, {{"small", 1000, 1000, range(0, 3)},
                                            {"large", 3000, 3000, range(0.76, 3)},
                                            {"huge", 3700, 3700, range(0.76, 3)}}));
    const long long small = 1000LL * 1000 * 4;
    const long long large = 3000LL * 3000 * 4;
    ASSERT_TRUE(eventually([&] { return cache.usedBytes() == small; })) << cache.usedBytes();
    EXPECT_EQ(takeFirstPixel(cache.getDataFromManager("huge", 0)).size(), 4u);
    EXPECT_EQ(cache.usedBytes(), small);
    takeFirstPixel(cache.getDataFromManager("large", 0));
    ASSERT_EQ(cache.usedBytes(), small + large);
    cache.setFrameIndex(1);
    EXPECT_EQ(cache.usedBytes(), small);
    EXPECT_LE(cache.peakBytes(), cache.budget());
}

}  // namespace
