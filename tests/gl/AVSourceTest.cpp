// Footage sources: mapping composition time to source frames (start offset,
// rate conversion, loop and hold), rotated videos, solids, missing files,
// caller providers and the unload accounting of shared sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "foundation/FileManager.h"
#include "FontFixtures.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/YuvPlanesPass.h"
#include "media/BaseVideoSourceProvider.h"
#include "media/VideoSourceProvider.h"
#include "project/RenderSettings.h"
#include "project/VeReplaceableAssetInfo.h"
#include "renderer/AVSource.h"
#include "text/TextDataCommon.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"
#include "MediaCheck.h"

using namespace Quorvane::Core;
using qvtest::Rgba;
using qvtest::runFfmpeg;
using qvtest::TempFolder;

namespace {

// w x h at `fps`, `frames` frames, frame N filled with R = step * N, G = 128, B = 64.
std::string makeCodedVideo(const TempFolder& dir, const std::string& name, int fps, int frames,
                           int step) {
    const std::string path = dir.file(name);
    const std::string graph = "nullsrc=s=64x48:r=" + std::to_string(fps) +
                              ",format=rgb24,geq=r='" + std::to_string(step) +
                              "*N':g=128:b=64,trim=end_frame=" + std::to_string(frames);
    EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-g", "10", "-crf", "1",
                           "-pix_fmt", "yuv420p", path}))
        << qvtest::lastProgramErrors();
    return path;
}

// A caller's provider: frame i is a solid texture with R = i; reads past
// `count` fail (endless when `count` is 0 and `failAfter` bounds it).
class CountingProvider : public BaseVideoSourceProvider {
public:
    CountingProvider(long long count, double fps, long long failAfter)
        : mFailAfter(failAfter) {
        mMetadata.mHasVideo = true;
        mMetadata.mWidth = 4;
        mMetadata.mHeight = 4;
        mMetadata.mFrameCount = count;
        mMetadata.mFps = fps;
        mMetadata.mDuration = 0;
    }
    bool isValid() override { return true; }
    const std::string& getFilePath() override { return mPath; }
    bool readNextFrame(RenderManager*, long frameIndex) override {
        reads.push_back(frameIndex);
        if (frameIndex < 0 || (mFailAfter > 0 && frameIndex >= mFailAfter)) return false;
        mCurrent = frameIndex;
        return true;
    }
    bool updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) override {
        ++uploads;
        std::vector<uint8_t> px;
        for (int i = 0; i < 16; ++i) px.insert(px.end(), {uint8_t(mCurrent), 0, 0, 255});
        if (texture->id == 0) {
            texture->id = qvtest::GLTestFixture::createTexture(px, 4, 4);
        } else {
            auto* gl = Driver::GL();
            gl->glBindTexture(GL_TEXTURE_2D, texture->id);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            gl->glBindTexture(GL_TEXTURE_2D, 0);
        }
        texture->flipped = true;
        return true;
    }
    unsigned char* getCurrentFrameData() override { return nullptr; }
    bool seekToFrame(RenderManager* m, long f) override { return readNextFrame(m, f); }
    bool seekToMicroseconds(RenderManager*, long) override { return false; }
    ColorFormat outputColorFormat() override { return kColorFormatRGBA; }

    std::vector<long> reads;
    int uploads = 0;

private:
    std::string mPath;
    long long mFailAfter = 0;
    long mCurrent = -1;
};

std::string makeStill(const TempFolder& dir, const std::string& name, Rgba c);

class AVSourceTest : public qvtest::GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        newManager(false);
    }
    // A 64 x 48, 25 fps composition of 500 ms, with or without the source cache.
    void newManager(bool cache) {
        mManager.reset(new qvtest::TestManager(100, 64, 48, 25.0f, 500, cache));
        mManager->setFrameRate(25);
        mManager->setCompSize(64, 48);
        mManager->setCompDuration(500);
    }
    void TearDown() override {
        mManager.reset();
        GLTestFixture::TearDown();
    }

    // A layer of the main composition bound to `source`.
    RenderAVLayer* bind(AVSource* source) {
        RenderAVLayer* layer = new RenderAVLayer(mManager.get());
        mManager->addLayer(layer, false, kLayerGroupContent);
        layer->setSourceID(source->key(), true);
        return layer;
    }

    Rgba centre(GLTexture texture, int w, int h) {
        std::vector<uint8_t> px = readTexture(texture.id, w, h);
        size_t i = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    std::unique_ptr<RenderManager> mManager;
};

// Frames of a composition at 25 fps mapped into videos of 30 and 25 fps.
TEST_F(AVSourceTest, VideoTimeMappingTable) {
    TempFolder dir;
    const std::string v30 = makeCodedVideo(dir, "v30.mp4", 30, 40, 6);  // frames 0..39
    const std::string v25 = makeCodedVideo(dir, "v25.mp4", 25, 60, 4);  // frames 0..59
    struct Case {
        const std::string* path;
        int step;
        double startSeconds;
        bool loop;
        long long frame;
        long long sourceFrame;  // recorded source frame
        int shown;              // frame whose picture is in the texture
    } cases[] = {
        {&v30, 6, 0.0, true, 0, 0, 0},
        {&v30, 6, 0.0, true, 1, 1, 1},     // 30 x 0.04 = 1.2
        {&v30, 6, 0.0, true, 5, 6, 6},     // 30 x 0.2 = 6
        {&v30, 6, 0.0, true, 25, 30, 30},  // one second
        {&v30, 6, 0.0, false, 50, 60, 39}, // past the end: the last frame
        {&v30, 6, 0.0, true, 50, 60, 20},  // looping: 60 mod 40
        {&v25, 4, 2.0, true, 0, 50, 50},   // start offset of 2 s
        {&v25, 4, 0.5, true, 0, 13, 13},   // 12.5 rounds away from zero
        {&v25, 4, 0.0, false, 70, 70, 59},
        {&v25, 4, 0.0, true, 70, 70, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.path + " frame " + std::to_string(c.frame) + " start " +
                     std::to_string(c.startSeconds) + (c.loop ? " loop" : " hold"));
        AVSource* source = new AVSource("video", mManager.get(), *c.path, 0.0f);
        ASSERT_TRUE(source->isValid());
        EXPECT_EQ(source->fileType(), kVideoFile);
        EXPECT_EQ(source->width(false), 64);
        EXPECT_EQ(source->height(false), 48);
        VeReplaceableAssetInfo info;
        info.loop = c.loop ? 1 : 2;
        source->setSourceInfo(info);
        source->setSourceStartTime(c.startSeconds);
        RenderAVLayer* layer = bind(source);
        source->update(layer, c.frame, true);
        EXPECT_EQ(source->lastSourceFrame(), c.sourceFrame);
        const GLTexture texture = source->glTexture();
        ASSERT_NE(texture.id, 0u);
        EXPECT_TRUE(texture.flipped);
        const Rgba px = centre(texture, 64, 48);
        EXPECT_NEAR(px[0], c.step * c.shown, 3);
        EXPECT_NEAR(px[1], 128, 3);
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("video", true);
    }
}

// A variable-rate video at 25 fps: red at 0.2 and 0.8 s, green at 1.2 and 1.8 s.
TEST_F(AVSourceTest, VariableRateVideoShowsEachPictureAtItsTime) {
    TempFolder dir;
    ASSERT_TRUE(qvtest::makeVariableRateVideo(dir, "vfr.mp4")) << qvtest::lastProgramErrors();
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "through the source cache" : "decoding directly");
        newManager(cache);
        AVSource* source = new AVSource("video", mManager.get(), dir.file("vfr.mp4"), 0.0f);
        ASSERT_TRUE(source->isValid());
        RenderAVLayer* layer = bind(source);
        for (long long f = 0; f < 50; ++f) {
            source->update(layer, f, true);
            if (f != 5 && f != 20 && f != 30 && f != 45) continue;
            const Rgba px = centre(source->glTexture(), 64, 48);
            const bool red = f < 25;
            EXPECT_EQ(px[0] > 150, red) << f;
            EXPECT_EQ(px[1] > 80, !red) << f;
        }
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("video", true);
    }
}

// An MPEG-TS file's timestamps start well after zero (1.4 s and more): its
// length runs from its first picture, so every picture shows on its own
// frame, directly and through the source cache.
TEST_F(AVSourceTest, TransportStreamShowsEveryPictureOnItsFrame) {
    TempFolder dir;
    const std::string ts = makeCodedVideo(dir, "v.ts", 25, 64, 4);  // frames 0..63
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "through the source cache" : "decoding directly");
        newManager(cache);
        AVSource* source = new AVSource("video", mManager.get(), ts, 0.0f);
        ASSERT_TRUE(source->isValid());
        RenderAVLayer* layer = bind(source);
        for (long long f = 0; f < 64; ++f) {
            source->update(layer, f, true);
            EXPECT_NEAR(centre(source->glTexture(), 64, 48)[0], 4 * f, 3) << f;
        }
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("video", true);
    }
}

// Pictures 0-15 of a variable-rate video are 40 ms apart, the rest 100 ms
// apart (13 fps on average): at 25 fps each of the first sixteen shows on its
// own frame and every later frame shows the last picture at or before its
// time, directly and through the source cache. Matroska and WebM state one
// rate (50 fps) for such a file, MP4 its average.
TEST_F(AVSourceTest, VariableRateVideoShowsThePictureOfEachFrameTime) {
    TempFolder dir;
    const auto pictureAt = [](long long f) {
        if (f < 16) return f;
        return 15 + (f * 40 - 600) / 100;  // at f / 25 s, the last of 0.6 s + k * 0.1 s
    };
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } files[] = {{"steps.mp4", {"-c:v", "libx264", "-crf", "1"}},
                 {"steps.mkv", {"-c:v", "libx264", "-crf", "1"}},
                 {"steps.webm", {"-c:v", "libvpx-vp9", "-lossless", "1"}}};
    for (const auto& file : files) {
        const std::string path = dir.file(file.name);
        std::vector<std::string> args = {
            "-f", "lavfi", "-i",
            "nullsrc=s=64x48:r=25,format=rgb24,geq=r='6*N':g=128:b=64,trim=end_frame=40,settb=1/1000,"
            "setpts='if(lt(N,16),N*0.04,0.6+(N-15)*0.1)/TB'",
            "-fps_mode", "passthrough", "-g", "10", "-pix_fmt", "yuv420p"};
        args.insert(args.end(), file.codec.begin(), file.codec.end());
        args.push_back(path);
        ASSERT_TRUE(runFfmpeg(args)) << qvtest::lastProgramErrors();
        for (bool cache : {false, true}) {
            SCOPED_TRACE(std::string(file.name) + (cache ? " through the source cache" : " decoding directly"));
            newManager(cache);
            AVSource* source = new AVSource("video", mManager.get(), path, 0.0f);
            ASSERT_TRUE(source->isValid());
            RenderAVLayer* layer = bind(source);
            for (long long f = 0; f < 76; ++f) {
                source->update(layer, f, true);
                EXPECT_NEAR(centre(source->glTexture(), 64, 48)[0], 6 * pictureAt(f), 3) << f;
            }
            // A jump back and one forward land on their pictures too.
            for (long long f : {3LL, 60LL, 17LL}) {
                source->update(layer, f, true);
                EXPECT_NEAR(centre(source->glTexture(), 64, 48)[0], 6 * pictureAt(f), 3) << f;
            }
            mManager->removeLayer(layer);
            delete layer;
            mManager->removeSource("video", true);
        }
    }
}

// A video cut short holds its last good frame and says so once, naming the
// slot and the file; a whole one says nothing.
TEST_F(AVSourceTest, VideoCutShortIsNamedOnce) {
    TempFolder dir;
    const struct {
        const char* name;
        bool cache;
    } cases[] = {{"cut.mkv", false}, {"cut.mp4", false}, {"whole.mp4", false},
                 {"cut.mkv", true},  {"cut.mp4", true},  {"whole.mp4", true}};
    for (const auto& c : cases) {
        const char* name = c.name;
        const bool cache = c.cache;
        SCOPED_TRACE(std::string(name) + (cache ? " through the source cache" : ""));
        newManager(cache);
        ASSERT_EQ(mManager->sourceManager() != nullptr, cache);
        const std::string whole = dir.file(std::string("full-") + name);
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=4", "-c:v",
                               "libx264", "-g", "1", "-pix_fmt", "yuv420p", "-movflags",
                               "+faststart", whole}))
            << qvtest::lastProgramErrors();
        const bool cut = std::string(name).rfind("cut", 0) == 0;
        const std::string path = dir.file(name);
        std::string bytes = qvtest::readBinaryFile(whole);
        if (cut) bytes.resize(bytes.size() / 2);
        qvtest::writeBinaryFile(path, bytes);
        AVSource* source = new AVSource("video", mManager.get(), path, 0.0f);
        ASSERT_TRUE(source->isValid());
        ASSERT_TRUE(mManager->replacementFileUsable("photo", path, source));
        VeReplaceableAssetInfo info;
        info.loop = 2;
        source->setSourceInfo(info);
        RenderAVLayer* layer = bind(source);
        ::testing::internal::CaptureStdout();
        Rgba last{};
        for (long long f = 0; f < 100; ++f) {
            source->update(layer, f, true);
            if (f == 98) last = centre(source->glTexture(), 64, 48);
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(centre(source->glTexture(), 64, 48), last);  // held
        const std::string line = "Slot 'photo': decoding stopped at ";
        size_t lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, cut ? 1u : 0u) << log;
        if (cut) {
            const size_t at = log.find(line);
            const size_t end = log.find('\n', at);
            const std::string text = log.substr(at, end - at);
            EXPECT_NE(text.find("of 4.00 s; the last good frame is held: " + path),
                      std::string::npos)
                << text;
        }
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("video", true);
    }
}

// Layers showing one video 4 s apart each read on from their own position:
// every frame shows its own picture, and the file is read about once, not
// again from its key frame at every frame of either layer.
TEST_F(AVSourceTest, LayersAtDifferentTimesReadOnWithoutSeeking) {
    TempFolder dir;
    // 128 x 96, 25 fps, one key frame: a stripe at the top with R = N, noise below.
    const std::string path = dir.file("one-key.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=128x96:r=25:d=6,format=rgb24,geq=r='if(lt(Y\\,24)\\,N\\,random(1)*255)':"
                           "g='if(lt(Y\\,24)\\,128\\,random(2)*255)':b='if(lt(Y\\,24)\\,64\\,random(3)*255)'",
                           "-c:v", "libx264", "-g", "250", "-bf", "0", "-crf", "1", "-pix_fmt", "yuv420p", path}))
        << qvtest::lastProgramErrors();
    const long long fileSize = (long long)qvtest::readBinaryFile(path).size();
    AVSource* source = new AVSource("video", mManager.get(), path, 0.0f);
    ASSERT_TRUE(source->isValid());
    RenderAVLayer* early = bind(source);
    RenderAVLayer* late = bind(source);
    const auto stripe = [this, source]() {
        std::vector<uint8_t> px = readTexture(source->glTexture().id, 128, 96);
        return (int)px[(8 * 128 + 64) * 4];
    };
    const long long before = qvtest::bytesReadSoFar();
    ASSERT_GE(before, 0);
    for (long long f = 0; f < 40; ++f) {
        source->update(early, f, true);
        ASSERT_NEAR(stripe(), f, 3) << f;
        source->update(late, f + 100, true);
        ASSERT_NEAR(stripe(), f + 100, 3) << f;
        // A second look at the same frame decodes nothing and shows the same.
        source->update(early, f, true);
        ASSERT_NEAR(stripe(), f, 3) << f;
    }
    if (qvtest::kReadCountsAreTheCodes) {
        EXPECT_LT(qvtest::bytesReadSoFar() - before, fileSize);
    }
    mManager->removeLayer(early);
    delete early;
    mManager->removeLayer(late);
    delete late;
    mManager->removeSource("video", true);
}

// A caller's video is opened once for its probe, the check that its first
// picture decodes and its frames, and shows the pictures a source that was
// never checked shows. A file checked after it, or its unload before its
// first frame, closes it.
TEST_F(AVSourceTest, ACheckedVideoIsOpenedOnceAndShowsTheSamePictures) {
    TempFolder dir;
    // Every picture of its own (B-frames too), so a picture shown a frame
    // late is seen.
    const std::string path = makeCodedVideo(dir, "caller.mp4", 25, 25, 9);
    const std::string other = makeCodedVideo(dir, "other.mp4", 25, 25, 5);
    // Frames 0 to 11 of a source that is not checked, and its file's opens.
    std::vector<std::vector<uint8_t>> reference;
    int uncheckedOpens = 0;
    long long uncheckedSeeks = -1;
    {
        qvtest::FileOpens opens(path);
        const long long seeks = VideoSourceProvider::seeksMade();
        AVSource* source = new AVSource("plain", mManager.get(), path, 0.0f);
        RenderAVLayer* layer = bind(source);
        for (long long f = 0; f < 12; ++f) {
            source->update(layer, f, true);
            reference.push_back(readTexture(source->glTexture().id, 64, 48));
        }
        uncheckedOpens = opens.count();
        uncheckedSeeks = VideoSourceProvider::seeksMade() - seeks;
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("plain", true);
    }
    ASSERT_GT(uncheckedOpens, 0);
    ASSERT_EQ(uncheckedSeeks, 0);
    ASSERT_EQ(qvtest::descriptorsOn(path), 0);
    const struct {
        const char* name;
        long long first;      // the first frame shown
        bool otherChecked;    // another file checked before the first frame
        bool unloadedFirst;   // unloaded before its first frame
        int moreOpens;        // opens beyond the unchecked source's
        int seeks;            // the unchecked source seeks none from frame 0
    } cases[] = {
        {"from frame 0", 0, false, false, 0, 0},
        {"from frame 9", 9, false, false, 0, 1},
        {"another file checked before the first frame", 0, true, false, 1, 0},
        {"unloaded before its first frame", 0, false, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mManager->settings().clearVideoSourceMetadata();
        qvtest::FileOpens opens(path);
        ASSERT_EQ(opens.count(), 0);
        AVSource* source = new AVSource("video", mManager.get(), path, 0.0f);
        ASSERT_TRUE(mManager->replacementFileUsable("photo", path, source));
        RenderAVLayer* layer = bind(source);
        AVSource* second = nullptr;
        if (c.otherChecked) {
            second = new AVSource("other", mManager.get(), other, 0.0f);
            ASSERT_TRUE(mManager->replacementFileUsable("photo2", other, second));
        }
        if (c.unloadedFirst) {
            source->unload(layer);
            EXPECT_EQ(qvtest::descriptorsOn(path), 0);
        }
        const long long seeks = VideoSourceProvider::seeksMade();
        for (long long f = c.first; f < 12; ++f) {
            source->update(layer, f, true);
            ASSERT_EQ(readTexture(source->glTexture().id, 64, 48), reference[size_t(f)]) << "frame " << f;
        }
        // The picture the check read is the first frame's: it is not sought again.
        EXPECT_EQ(VideoSourceProvider::seeksMade() - seeks, c.seeks);
        EXPECT_EQ(opens.count(), uncheckedOpens + c.moreOpens);
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("video", true);
        if (second) mManager->removeSource("other", true);
        EXPECT_EQ(qvtest::descriptorsOn(path), 0);
        EXPECT_EQ(qvtest::descriptorsOn(other), 0);
    }
}

// Footage that holds less than it states, read first past its real end: a
// Matroska file stating twice its 4 s, and a 4 s MP4 cut at 60 % (its index
// whole). The layer shows the last good picture, or loops at the length the
// file holds, with one WARNING naming the template's key, where decoding
// stopped and the stated length.
TEST_F(AVSourceTest, FootageShorterThanItStatesHoldsOrLoopsAndIsNamed) {
    TempFolder dir;
    // 4 s at 25 fps, picture N with R = 2 N.
    const std::string mkv = dir.file("long.mkv");
    const std::string mp4 = dir.file("cut.mp4");
    const std::string graph = "nullsrc=s=64x48:r=25:d=4,format=rgb24,geq=r='2*N':g=128:b=64";
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-g", "10", "-crf", "1", "-pix_fmt",
                           "yuv420p", mkv}))
        << qvtest::lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-g", "10", "-crf", "1", "-pix_fmt",
                           "yuv420p", "-movflags", "+faststart", dir.file("whole.mp4")}))
        << qvtest::lastProgramErrors();
    {
        // The segment's duration (a big-endian double of milliseconds) doubled.
        std::string bytes = qvtest::readBinaryFile(mkv);
        const size_t at = bytes.find(std::string("\x44\x89\x88", 3));
        ASSERT_NE(at, std::string::npos);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | (uint8_t)bytes[at + 3 + i];
        double ms = 0.0;
        std::memcpy(&ms, &bits, 8);
        ASSERT_NEAR(ms, 4000.0, 50.0);
        ms *= 2.0;
        std::memcpy(&bits, &ms, 8);
        for (int i = 7; i >= 0; --i, bits >>= 8) bytes[at + 3 + i] = (char)(bits & 0xff);
        qvtest::writeBinaryFile(mkv, bytes);
        std::string whole = qvtest::readBinaryFile(dir.file("whole.mp4"));
        whole.resize(whole.size() * 6 / 10);
        qvtest::writeBinaryFile(mp4, whole);
    }
    const struct {
        const std::string* path;
        bool loop;
        bool cache;
        double stated;  // seconds
        long long frame;
        const char* then;
    } cases[] = {
        {&mkv, false, false, 8.0, 150, "the last good frame is held"},
        {&mkv, true, false, 8.0, 150, "the video loops at 4.00 s"},
        {&mp4, false, false, 4.0, 90, "the last good frame is held"},
        {&mp4, false, true, 4.0, 90, "the last good frame is held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + (c.loop ? " looping" : " held") + (c.cache ? " through the source cache" : ""));
        newManager(c.cache);
        AVSource* source = new AVSource("2&clip", mManager.get(), *c.path, 0.0f);
        ASSERT_TRUE(source->isValid());
        VeReplaceableAssetInfo info;
        info.loop = c.loop ? 1 : 2;
        source->setSourceInfo(info);
        RenderAVLayer* layer = bind(source);
        ::testing::internal::CaptureStdout();
        source->update(layer, c.frame, true);
        const Rgba shown = centre(source->glTexture(), 64, 48);
        source->update(layer, c.frame + 1, true);
        const Rgba next = centre(source->glTexture(), 64, 48);
        const std::string log = ::testing::internal::GetCapturedStdout();
        const std::string line = "Slot 'clip': decoding stopped at ";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
        const std::string text = log.substr(at, log.find('\n', at) - at);
        char stated[32];
        std::snprintf(stated, sizeof stated, " s of %.2f s; ", c.stated);
        EXPECT_NE(text.find(stated), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.then) + ": " + *c.path), std::string::npos) << text;
        const double stopped = std::atof(text.c_str() + line.size());
        const long long last = std::llround(stopped * 25.0);
        if (c.path == &mkv) EXPECT_EQ(last, 99) << text;
        else EXPECT_TRUE(last > 30 && last < 90) << text;  // not the time asked for
        if (c.loop) {
            EXPECT_NEAR(shown[0], 2 * (c.frame % (last + 1)), 3);
            EXPECT_NEAR(next[0], 2 * ((c.frame + 1) % (last + 1)), 3);
        } else {
            EXPECT_NEAR(shown[0], 2 * last, 3);
            EXPECT_EQ(next, shown);
        }
        EXPECT_NEAR(shown[1], 128, 3);
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("2&clip", true);
    }
}

// A non-looping video keeps its last frame on later frames too; a repeated
// frame decodes nothing new.
TEST_F(AVSourceTest, HeldVideoKeepsTheLastFrame) {
    TempFolder dir;
    const std::string v25 = makeCodedVideo(dir, "v25.mp4", 25, 20, 10);
    AVSource* source = new AVSource("video", mManager.get(), v25, 0.0f);
    VeReplaceableAssetInfo info;
    info.loop = 2;
    source->setSourceInfo(info);
    EXPECT_FALSE(source->loop());
    RenderAVLayer* layer = bind(source);
    for (long long f : {18, 19, 20, 21, 35}) {
        source->update(layer, f, true);
        EXPECT_EQ(source->lastFrame(), f);
        EXPECT_NEAR(centre(source->glTexture(), 64, 48)[0], 10 * std::min<long long>(f, 19), 3) << f;
    }
    const TimeUnit duration = source->sourceDuration();
    EXPECT_EQ(duration.frameCount(), 20);
    EXPECT_FLOAT_EQ(duration.fps(), 25.0f);
}

// The same comp frame rate conversion for a caller's provider, in double precision.
TEST_F(AVSourceTest, CallerProviderMapsTimeAndHolds) {
    CountingProvider provider(10, 50.0, 0);
    AVSource* source = new AVSource("custom", mManager.get(), &provider, 0.0f);
    ASSERT_TRUE(source->isValid());
    VeReplaceableAssetInfo info;
    info.loop = 2;
    source->setSourceInfo(info);
    RenderAVLayer* layer = bind(source);
    EXPECT_EQ(layer->layerType() & kVideoLayer, kVideoLayer);

    source->update(layer, 3, true);  // 50 / 25 x 3 = 6
    EXPECT_EQ(provider.reads, std::vector<long>({6}));
    EXPECT_EQ(centre(source->glTexture(), 4, 4)[0], 6);
    source->update(layer, 7, true);  // 14 >= 10: the texture exists, so it holds
    EXPECT_EQ(provider.reads, std::vector<long>({6}));
    EXPECT_EQ(source->lastSourceFrame(), 14);
    EXPECT_EQ(centre(source->glTexture(), 4, 4)[0], 6);

    info.loop = 1;
    source->setSourceInfo(info);
    source->update(layer, 8, true);  // 16 mod 10
    EXPECT_EQ(provider.reads.back(), 6);
    EXPECT_EQ(source->lastSourceFrame(), 16);
    source->update(layer, 9, true);  // 18 mod 10
    EXPECT_EQ(provider.reads.back(), 8);
    EXPECT_EQ(centre(source->glTexture(), 4, 4)[0], 8);
    // The provider's source is not owned.
    mManager->removeSource("custom", true);
}

// A provider without frame count ignores composition time: 0, 1, 2, one
// index per update; an index it gives no frame for is skipped and the last
// good frame held, never an earlier one.
TEST_F(AVSourceTest, EndlessProviderCountsUpAndHoldsItsLastGoodFrame) {
    CountingProvider provider(0, 25.0, 3);
    AVSource* source = new AVSource("endless", mManager.get(), &provider, 0.0f);
    RenderAVLayer* layer = bind(source);
    std::vector<long long> shown;
    for (long long f : {100, 200, 300, 400, 500}) {
        source->update(layer, f, true);
        shown.push_back(source->lastSourceFrame());
    }
    EXPECT_EQ(shown, std::vector<long long>({0, 1, 2, 2, 2}));
    EXPECT_EQ(provider.reads, std::vector<long>({0, 1, 2, 3, 4}));
    EXPECT_EQ(centre(source->glTexture(), 4, 4)[0], 2);
}

// A video whose display matrix turns it a quarter draws through the rotation
// pass at the swapped size, as ffmpeg's own autorotated decode shows it.
TEST_F(AVSourceTest, RotatedVideoMatchesFfmpegAutorotation) {
    TempFolder dir;
    const std::string plain = dir.file("plain.mp4");
    const std::string rotated = dir.file("rotated.mp4");
    // Quadrants: top-left yellow, top-right green, bottom-left red, bottom-right
    // black, plus a blue band on the left quarter.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=64x32:r=25:d=0.2,format=rgb24,geq=r='255*lt(Y,H/2)+255*gte(Y,"
                           "H/2)*lt(X,W/2)':g='255*lt(Y,H/2)':b='255*lt(X,W/4)'",
                           "-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv444p", plain}))
        << qvtest::lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}));
    std::string raw = dir.file("frame.rgba");
    ASSERT_TRUE(runFfmpeg({"-i", rotated, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba",
                           raw}));
    char* data = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(FileManager::readFile(raw, &data, &size));
    std::vector<uint8_t> expected(data, data + size);
    std::free(data);
    ASSERT_EQ(expected.size(), 32u * 64u * 4u);  // ffmpeg shows it 32 wide, 64 high

    AVSource* source = new AVSource("rotated", mManager.get(), rotated, 0.0f);
    ASSERT_TRUE(source->isValid());
    EXPECT_EQ(source->width(false), 32);
    EXPECT_EQ(source->height(false), 64);
    ASSERT_NE(source->rotatePass(), nullptr);
    RenderAVLayer* layer = bind(source);
    EXPECT_EQ(layer->width(false), 32);
    EXPECT_EQ(layer->height(false), 64);
    source->update(layer, 0, true);
    const GLTexture texture = source->glTexture();
    ASSERT_NE(texture.id, 0u);
    EXPECT_FALSE(texture.flipped);  // rendered: bottom row first
    const std::vector<uint8_t> got = readTexture(texture.id, 32, 64);
    int worst = 0;
    for (int y = 0; y < 64; y += 3) {
        for (int x = 0; x < 32; x += 3) {
            // Away from the colour edges, where chroma filtering differs.
            if (std::abs(x - 16) < 3 || std::abs(x - 8) < 3 || std::abs(y - 32) < 3 ||
                std::abs(y - 16) < 3 || std::abs(y - 48) < 3)
                continue;
            const uint8_t* e = &expected[(static_cast<size_t>(y) * 32 + x) * 4];
            const uint8_t* g = &got[(static_cast<size_t>(63 - y) * 32 + x) * 4];
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(e[c]) - int(g[c])));
        }
    }
    EXPECT_LE(worst, 8);
    if (worst > 8) savePng(testName(), got, 32, 64);
}

// Display matrices that turn, mirror or both (a front camera's turns -90
// degrees and mirrors): the drawn picture, read by the source's provider or
// through the source cache, and the provider's straight copy are ffmpeg's
// autorotated picture.
TEST_F(AVSourceTest, MirroringMatricesShowAsFfmpegAutorotates) {
    TempFolder dir;
    const std::string plain = dir.file("plain.mp4");
    // Lossless 4:4:4: ffmpeg's picture and the drawn one differ only by rounding.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v", "libx264", "-qp", "0",
                           "-pix_fmt", "yuv444p", plain}))
        << qvtest::lastProgramErrors();
    const struct {
        const char* name;
        int a, b, c, d;
    } matrices[] = {
        {"turned", 0, 1, -1, 0},        {"mirrored", -1, 0, 0, 1},     {"flipped", 1, 0, 0, -1},
        {"front camera", 0, 1, 1, 0},   {"turned back and mirrored", 0, -1, -1, 0},
    };
    for (const auto& m : matrices) {
        SCOPED_TRACE(m.name);
        const std::string path = dir.file(std::string(m.name) + ".mp4");
        qvtest::writeBinaryFile(path, qvtest::withDisplayMatrix(qvtest::readBinaryFile(plain), m.a, m.b, m.c, m.d));
        const bool across = m.a == 0;
        const int w = across ? 48 : 64, h = across ? 64 : 48;
        std::string want;
        ASSERT_TRUE(qvtest::runProgram(
            {"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"}, &want));
        ASSERT_EQ(want.size(), size_t(w) * h * 4);
        for (bool cache : {false, true}) {
            SCOPED_TRACE(cache ? "through the source cache" : "by its provider");
            newManager(cache);
            AVSource* source = new AVSource("video", mManager.get(), path, 0.0f);
            ASSERT_TRUE(source->isValid());
            EXPECT_EQ(source->width(false), w);
            EXPECT_EQ(source->height(false), h);
            RenderAVLayer* layer = bind(source);
            source->update(layer, 0, true);
            const std::vector<uint8_t> drawn = readTexture(source->glTexture().id, w, h);
            // The provider's picture copied as the straight road copies it
            // (the cache's goes straight in StraightFootageTest).
            std::vector<uint8_t> copied(size_t(w) * h * 4);
            const bool straight = !cache && source->copyVideoPicture(copied.data(), w, h, true);
            EXPECT_EQ(straight, !cache);
            int worstDrawn = 0, worstCopied = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                // Both read bottom row first.
                const size_t y = i / (size_t(w) * 4), rest = i % (size_t(w) * 4);
                const size_t at = (size_t(h) - 1 - y) * size_t(w) * 4 + rest;
                const int e = (unsigned char)want[i];
                worstDrawn = std::max(worstDrawn, std::abs(e - int(drawn[at])));
                if (straight) worstCopied = std::max(worstCopied, std::abs(e - int(copied[at])));
            }
            EXPECT_LE(worstDrawn, 2);
            EXPECT_LE(worstCopied, 2);
            mManager->removeLayer(layer);
            delete layer;
            mManager->removeSource("video", true);
        }
    }
}

// A 4:2:0 video's pictures drawn from their planes are the pictures
// converted on the CPU within the rounding the pass allows: read by the
// source's own provider (left decoded for the draw) or through the source
// cache, upright or turned by its display matrix.
TEST_F(AVSourceTest, VideoPicturesDrawnFromPlanesMatchTheConvertedOnes) {
    TempFolder dir;
    const std::string upright = dir.file("upright.mp4");
    const std::string turned = dir.file("turned.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "libx264", "-crf", "1",
                           "-pix_fmt", "yuv420p", upright}))
        << qvtest::lastProgramErrors();
    ASSERT_TRUE(runFfmpeg({"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}));
    const struct {
        const std::string* path;
        bool cache;
        int w, h;
    } cases[] = {{&upright, false, 64, 48}, {&turned, false, 48, 64}, {&upright, true, 64, 48}, {&turned, true, 48, 64}};
    // The process-wide choice goes back to the renderer's when the test ends.
    struct UseScope {
        ~UseScope() { YuvPlanesPass::setUse(YuvPlanesPass::Use::kWhereCheaper); }
    } scope;
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + (c.cache ? " through the source cache" : ""));
        std::vector<uint8_t> pictures[2];
        for (int planes = 0; planes < 2; ++planes) {
            YuvPlanesPass::setUse(planes ? YuvPlanesPass::Use::kAlways : YuvPlanesPass::Use::kNever);
            newManager(c.cache);
            AVSource* source = new AVSource("video", mManager.get(), *c.path, 0.0f);
            ASSERT_TRUE(source->isValid());
            RenderAVLayer* layer = bind(source);
            for (long long f = 0; f < 4; ++f) source->update(layer, f, true);
            pictures[planes] = readTexture(source->glTexture().id, c.w, c.h);
            if (!c.cache) {
                auto* video = dynamic_cast<VideoSourceProvider*>(source->provider());
                ASSERT_NE(video, nullptr);
                EXPECT_EQ(video->currentPlanes(nullptr, nullptr), planes == 1);
            }
            mManager->removeLayer(layer);
            delete layer;
            mManager->removeSource("video", true);
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        int worst = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i)
            worst = std::max(worst, std::abs(int(pictures[0][i]) - int(pictures[1][i])));
        EXPECT_LE(worst, YuvPlanesPass::kLevelsFromScaler);
    }
}

TEST_F(AVSourceTest, SolidColourIsRenderedOnce) {
    AVSource* source = new AVSource("solid", mManager.get(), Color("#FF8000"), 16, 8);
    EXPECT_EQ(source->sourceType(), kSolidColor);
    RenderAVLayer* layer = bind(source);
    EXPECT_EQ(layer->layerType(), kAVLayer | kSolidLayer);
    source->update(layer, 0, true);
    const GLTexture texture = source->glTexture();
    ASSERT_NE(texture.id, 0u);
    const std::vector<uint8_t> px = readTexture(texture.id, 16, 8);
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ(Rgba({px[i], px[i + 1], px[i + 2], px[i + 3]}), Rgba({255, 128, 0, 255})) << i;
    }
    source->update(layer, 5, true);
    EXPECT_EQ(source->glTexture().id, texture.id);
    EXPECT_EQ(source->lastFrame(), 5);
    EXPECT_FALSE(source->hasAnimatedSource());
    EXPECT_EQ(source->sourceDuration().frameCount(), 1);
}

// A solid larger than any texture is refused up front instead of aborting in the driver.
TEST_F(AVSourceTest, HugeSolidIsInvalidAndDrawsNothing) {
    ::testing::internal::CaptureStdout();
    AVSource* source = new AVSource("huge", mManager.get(), Color("#FF8000"), 2147483647, 2147483647);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Source huge: solid of 2147483647 x 2147483647 refused"), std::string::npos) << log;
    EXPECT_FALSE(source->isValid());
    RenderAVLayer* layer = bind(source);
    source->update(layer, 0, true);
    EXPECT_EQ(source->glTexture().id, 0u);
}

// A still that cannot be decoded is tried once, with one warning naming the source.
TEST_F(AVSourceTest, BrokenStillIsTriedOnce) {
    TempFolder dir;
    const std::string good = qvtest::readBinaryFile(makeStill(dir, "good.png", {0, 255, 0}));
    const std::string path = dir.file("broken.png");
    // The header stays readable; the compressed pixels are garbled.
    std::string broken = good;
    for (size_t i = broken.size() - 24; i + 16 < broken.size(); ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5A);
    qvtest::writeBinaryFile(path, broken);
    AVSource* source = new AVSource("broken", mManager.get(), path, 0.0f);
    ASSERT_TRUE(source->isValid());
    RenderAVLayer* layer = bind(source);
    ::testing::internal::CaptureStdout();
    for (long long f = 0; f < 5; ++f) source->update(layer, f, true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(source->glTexture().id, 0u);
    size_t warnings = 0;
    for (size_t at = log.find("Source broken: picture"); at != std::string::npos;
         at = log.find("Source broken: picture", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_EQ(log.find("load failed", log.find("load failed") + 1), std::string::npos) << log;
}

TEST_F(AVSourceTest, MissingFileIsInvalidAndDrawsNothing) {
    TempFolder dir;
    const std::string path = dir.file("missing.mp4");
    ::testing::internal::CaptureStdout();
    AVSource* source = new AVSource("missing", mManager.get(), path, 0.0f);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("File not found: " + path), std::string::npos) << log;
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(mManager->source("missing"), source);  // still registered
    RenderAVLayer* layer = bind(source);
    EXPECT_FALSE(layer->layerHasContent());
    source->update(layer, 0, true);
    EXPECT_EQ(source->glTexture().id, 0u);
    EXPECT_EQ(source->lastFrame(), -1);
    const TimeUnit duration = source->sourceDuration();
    EXPECT_EQ(duration.frameCount(), TimeUnit().frameCount());
    EXPECT_EQ(duration.fps(), TimeUnit().fps());
}

// A source shared by two layers lets its texture go only after both asked
// since their last update.
TEST_F(AVSourceTest, SharedSourceUnloadsAfterEveryUserAsked) {
    AVSource* source = new AVSource("solid", mManager.get(), Color("#FFFFFF"), 4, 4);
    RenderAVLayer* a = bind(source);
    RenderAVLayer* b = bind(source);
    EXPECT_EQ(source->passesUseThisSource().size(), 2u);
    source->update(a, 0, true);
    const unsigned int texture = source->glTexture().id;
    ASSERT_NE(texture, 0u);

    source->unload(a);
    source->unload(a);  // a second request of the same layer counts once
    EXPECT_EQ(source->glTexture().id, texture);
    source->update(a, 1, true);  // withdraws a's request
    source->unload(b);
    EXPECT_EQ(source->glTexture().id, texture);
    EXPECT_TRUE(gl()->glIsTexture(texture));
    source->unload(a);
    EXPECT_EQ(source->glTexture().id, 0u);
    EXPECT_FALSE(gl()->glIsTexture(texture));
    EXPECT_EQ(source->lastFrame(), -1);

    // A layer that asked and then left does not count for the others.
    AVSource* other = new AVSource("other", mManager.get(), Color("#FFFFFF"), 4, 4);
    RenderAVLayer* c = bind(other);
    RenderAVLayer* d = bind(other);
    RenderAVLayer* e = bind(other);
    other->update(c, 0, true);
    other->unload(c);
    c->removeSource();
    other->unload(d);
    EXPECT_NE(other->glTexture().id, 0u);
    other->unload(e);
    EXPECT_EQ(other->glTexture().id, 0u);

    // Without users the source unloads at once.
    AVSource* lone = new AVSource("lone", mManager.get(), Color("#FFFFFF"), 4, 4);
    RenderAVLayer* f = bind(lone);
    lone->update(f, 0, true);
    f->removeSource();
    EXPECT_TRUE(lone->noneUseThisSource());
    lone->unload(f);
    EXPECT_EQ(lone->glTexture().id, 0u);
}

// setSourceInfo: loop 1 loops, other positive values hold, 0 keeps; a negative
// volume keeps the volume.
TEST_F(AVSourceTest, SourceInfoLoopAndVolume) {
    AVSource* source = new AVSource("solid", mManager.get(), Color("#FFFFFF"), 4, 4);
    EXPECT_TRUE(source->loop());  // the render settings loop assets by default
    struct Step {
        int loop;
        float volume;
        bool wantLoop;
        float wantVolume;
    } steps[] = {{2, -1.0f, false, 1.0f}, {0, 0.5f, false, 0.5f}, {1, 0.0f, true, 0.0f},
                 {-3, -0.5f, true, 0.0f}};
    for (const Step& s : steps) {
        VeReplaceableAssetInfo info;
        info.loop = s.loop;
        info.volume = s.volume;
        source->setSourceInfo(info);
        EXPECT_EQ(source->loop(), s.wantLoop) << s.loop;
        EXPECT_FLOAT_EQ(source->volume(), s.wantVolume) << s.loop;
    }
}

// A composition source sets the shown composition's time at its own rate.
TEST_F(AVSourceTest, CompositionSourceTakesTheMappedTime) {
    RenderComp* shown = new RenderComp(mManager.get(), "shown");  // the manager owns it
    shown->setCompSize(20, 10);
    shown->setCompDuration(100);
    shown->setFrameRate(50);
    AVSource* source = new AVSource("comp", mManager.get(), shown);
    EXPECT_EQ(source->width(false), 20);
    EXPECT_EQ(source->height(false), 10);
    const TimeUnit duration = source->sourceDuration();
    EXPECT_EQ(duration.frameCount(), 100);
    EXPECT_FLOAT_EQ(duration.fps(), 50.0f);
    EXPECT_DOUBLE_EQ(source->originalFrameRate(), 50.0);
    RenderAVLayer* layer = bind(source);
    EXPECT_EQ(layer->layerDuration().frameCount(), 100);
    source->update(layer, 10, false);
    EXPECT_EQ(shown->currentLocalTime(), 20);
    EXPECT_EQ(shown->currentOwner(), layer);
    EXPECT_FALSE(shown->isContentDirty());
    EXPECT_EQ(source->lastSourceFrame(), 20);
    source->setFrameRate(25);  // an override replaces the composition's rate
    source->update(layer, 11, false);
    EXPECT_EQ(shown->currentLocalTime(), 11);
    mManager->removeLayer(layer);
    delete layer;
    mManager->removeSource("comp", true);
}

// Without the text engine a text source is invalid and says so.
TEST_F(AVSourceTest, TextSourceWithoutFileIsInvalidAndUnreadableFileDrawsNothing) {
    ::testing::internal::CaptureStdout();
    AVSource* empty = new AVSource("empty", mManager.get(), std::string(), true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("File not found: "), std::string::npos) << log;
    EXPECT_FALSE(empty->isValid());
    AVSource* text = new AVSource("title", mManager.get(), std::string("/t/title.json"), false);
    EXPECT_TRUE(text->isValid());
    EXPECT_EQ(text->sourceType(), kTextSource);
    EXPECT_TRUE(text->hasAnimatedSource());
    RenderAVLayer* layer = bind(text);
    EXPECT_EQ(layer->layerType(), kAVLayer | kTextLayer);
    ::testing::internal::CaptureStdout();
    text->update(layer, 0, true);
    text->update(layer, 1, true);
    const std::string unreadable = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(unreadable.find("Text data file /t/title.json cannot be read"),
              unreadable.rfind("Text data file /t/title.json cannot be read"))
        << "said once";
    EXPECT_NE(unreadable.find("Text data file /t/title.json cannot be read"), std::string::npos)
        << unreadable;
    ASSERT_NE(text->glTexture().id, 0u);
    EXPECT_EQ(centre(text->glTexture(), 10, 10), (Rgba{255, 255, 255, 0}));
    EXPECT_EQ(text->getTextAnchorOffset(false), Vec2(0.0f, 0.0f));
}

TEST_F(AVSourceTest, TextSourceDrawsItsDescriptionAndTakesUserText) {
    RenderSettings::clearFonts();
    RenderSettings::loadFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    TempFolder dir;
    const std::string path = dir.file("title.json");
    const std::string json =
        R"({"text_property": {"default": "AB", "size": 20, "fill": "#FFFF0000", "font_file": "DejaVuSans.ttf"}})";
    qvtest::writeBinaryFile(path, json);
    AVSource* text = new AVSource("title", mManager.get(), path, false);
    RenderAVLayer* layer = bind(text);
    text->update(layer, 0, true);
    ASSERT_NE(text->glTexture().id, 0u);
    // The whole pixels around the text, whose top and bottom lie between whole pixels.
    EXPECT_EQ(text->width(false), 28);
    EXPECT_EQ(text->height(false), 29);
    EXPECT_EQ(text->getTextAnchorOffset(false), Vec2(0.0f, -19.0f));
    ASSERT_NE(text->getTextProvider(), nullptr);

    // Overrides are handed to the provider on the next source frame.
    text->getUserTextData()->setContent("ABAB");
    text->update(layer, 1, true);
    EXPECT_GT(text->width(false), 50);
    RenderSettings::clearFonts();
}

// 8 x 8 PNG of one colour.
std::string makeStill(const TempFolder& dir, const std::string& name, Rgba c) {
    const std::string path = dir.file(name);
    const std::string graph = "nullsrc=s=8x8:d=0.04,format=rgb24,geq=r=" + std::to_string(c[0]) +
                              ":g=" + std::to_string(c[1]) + ":b=" + std::to_string(c[2]);
    EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", graph, "-frames:v", "1", path}))
        << qvtest::lastProgramErrors();
    return path;
}

// Files of a sequence: frame i is colour i.
const Rgba kSequenceColours[] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

TEST_F(AVSourceTest, ImageSequenceStepsHoldsAndLoops) {
    TempFolder dir;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(makeStill(dir, "f" + std::to_string(i) + ".png", kSequenceColours[i]));
    struct Case {
        float rate;
        bool loop;
        std::vector<int> shown;  // file shown at composition frames 0, 1, 2, ...
    } cases[] = {
        {0.0f, true, {0, 1, 2, 3, 0, 1}},
        {0.0f, false, {0, 1, 2, 3, 3, 3}},
        {12.5f, true, {0, 0, 1, 1, 2, 2, 3, 3, 0, 0}},
        {12.5f, false, {0, 0, 1, 1, 2, 2, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.loop ? " loop" : " hold"));
        AVSource* source = new AVSource("seq", mManager.get(), files, c.rate);
        ASSERT_TRUE(source->isValid());
        EXPECT_EQ(source->fileType(), kImageSequence);
        EXPECT_EQ(source->width(false), 8);
        EXPECT_TRUE(source->hasAnimatedSource());
        EXPECT_EQ(source->sourceDuration().frameCount(), 4);
        EXPECT_FLOAT_EQ(source->sourceDuration().fps(), c.rate != 0.0f ? c.rate : 25.0f);
        VeReplaceableAssetInfo info;
        info.loop = c.loop ? 1 : 2;
        source->setSourceInfo(info);
        RenderAVLayer* layer = bind(source);
        EXPECT_EQ(layer->layerType(), kAVLayer | kImageSequenceLayer);
        for (size_t f = 0; f < c.shown.size(); ++f) {
            source->update(layer, static_cast<long long>(f), true);
            const GLTexture texture = source->glTexture();
            EXPECT_FALSE(texture.flipped);
            EXPECT_EQ(centre(texture, 8, 8), kSequenceColours[c.shown[f]]) << "frame " << f;
        }
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("seq", true);
    }

    // Past its end before it was ever drawn, a held sequence loads the last file.
    AVSource* late = new AVSource("late", mManager.get(), files, 0.0f);
    VeReplaceableAssetInfo hold;
    hold.loop = 2;
    late->setSourceInfo(hold);
    RenderAVLayer* layer = bind(late);
    late->update(layer, 9, true);
    EXPECT_EQ(centre(late->glTexture(), 8, 8), kSequenceColours[3]);
}

// Stills decode bottom row first; from a file and from bytes in memory.
TEST_F(AVSourceTest, StillImageFromFileAndMemory) {
    TempFolder dir;
    const std::string path = dir.file("split.png");
    // Top half red, bottom half blue.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=8x6:d=0.04,format=rgb24,geq=r='255*lt(Y,3)':g=0:b='255*gte(Y,3)'",
                           "-frames:v", "1", path}))
        << qvtest::lastProgramErrors();
    char* bytes = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(FileManager::readFile(path, &bytes, &size));
    AVSource* file = new AVSource("file", mManager.get(), path, 0.0f);
    AVSource* memory = new AVSource("memory", mManager.get(), bytes, size);
    std::free(bytes);
    for (AVSource* source : {file, memory}) {
        SCOPED_TRACE(source->key());
        ASSERT_TRUE(source->isValid());
        EXPECT_EQ(source->fileType(), kImageFile);
        EXPECT_EQ(source->width(false), 8);
        EXPECT_EQ(source->height(false), 6);
        EXPECT_FALSE(source->hasAnimatedSource());
        RenderAVLayer* layer = bind(source);
        EXPECT_EQ(layer->layerType(), kAVLayer | kStillLayer);
        source->update(layer, 0, true);
        const GLTexture texture = source->glTexture();
        ASSERT_NE(texture.id, 0u);
        EXPECT_FALSE(texture.flipped);
        const std::vector<uint8_t> px = readTexture(texture.id, 8, 6);
        EXPECT_EQ(Rgba({px[0], px[1], px[2], px[3]}), Rgba({0, 0, 255, 255}));  // first row: bottom
        const size_t top = 5 * 8 * 4;
        EXPECT_EQ(Rgba({px[top], px[top + 1], px[top + 2], px[top + 3]}), Rgba({255, 0, 0, 255}));
        source->update(layer, 7, true);  // a still decodes once
        EXPECT_EQ(source->glTexture().id, texture.id);
    }
    EXPECT_EQ(mManager->source("memory")->imageSize(), size);
}

// A GIF of three 100 ms images (red, green, blue) in a 25 fps composition.
TEST_F(AVSourceTest, GifHoldsOrRepeatsPastItsDuration) {
    TempFolder dir;
    const std::string path = dir.file("rgb.gif");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                           "nullsrc=s=8x8:r=10,format=rgb24,geq=r='255*eq(N,0)':g='255*eq(N,1)':b='"
                           "255*eq(N,2)',trim=end_frame=3",
                           "-pix_fmt", "rgb8", path}))
        << qvtest::lastProgramErrors();
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        bool loop;
        long long frame;
        Rgba shown;
    } cases[] = {{true, 0, red},    {true, 3, green},   {true, 6, blue},
                 {true, 11, green}, {false, 11, blue},  {false, 30, blue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + (c.loop ? " loop" : " hold"));
        AVSource* source = new AVSource("gif", mManager.get(), path, 0.0f);
        ASSERT_TRUE(source->isValid());
        EXPECT_EQ(source->fileType(), kGifFile);
        EXPECT_EQ(source->width(false), 8);
        EXPECT_TRUE(source->hasAnimatedSource());
        const TimeUnit duration = source->sourceDuration();
        EXPECT_EQ(duration.frameCount(), 3);
        EXPECT_FLOAT_EQ(duration.fps(), 10.0f);
        VeReplaceableAssetInfo info;
        info.loop = c.loop ? 1 : 2;
        source->setSourceInfo(info);
        RenderAVLayer* layer = bind(source);
        EXPECT_EQ(layer->layerType(), kAVLayer);
        source->update(layer, c.frame, true);
        const GLTexture texture = source->glTexture();
        EXPECT_TRUE(texture.flipped);
        // The GIF palette is 3-3-2 bits.
        EXPECT_TRUE(near(centre(texture, 8, 8), c.shown, 4));
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("gif", true);
    }
}

// Past its end a GIF that does not loop holds its last image, also when its
// delays differ (1 s, 0.1 s, 0.1 s), straight from the decoder and through
// the source cache.
TEST_F(AVSourceTest, GifOfUnequalDelaysHoldsItsLastImage) {
    TempFolder dir;
    const std::string path = dir.file("uneven.gif");
    ASSERT_TRUE(qvtest::writeGif(path, 8, 8, 0, -1,
                                 {qvtest::gifFill(8, 8, qvtest::kGifRed, 100),
                                  qvtest::gifFill(8, 8, qvtest::kGifGreen, 10),
                                  qvtest::gifFill(8, 8, qvtest::kGifBlue, 10)}));
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cached" : "direct");
        if (cache) {
            mManager->settings().enableSourceCache(true);
            mManager->createSourceManager();
            ASSERT_NE(mManager->sourceManager(), nullptr);
        }
        AVSource* source = new AVSource("gif", mManager.get(), path, 0.0f);
        ASSERT_TRUE(source->isValid());
        VeReplaceableAssetInfo info;
        info.loop = 2;
        source->setSourceInfo(info);
        RenderAVLayer* layer = bind(source);
        const struct {
            long long frame;
            Rgba shown;
        } cases[] = {{20, {255, 0, 0, 255}}, {25, {0, 255, 0, 255}}, {28, {0, 0, 255, 255}},
                     {50, {0, 0, 255, 255}}};
        for (const auto& c : cases) {
            source->update(layer, c.frame, true);
            EXPECT_TRUE(near(centre(source->glTexture(), 8, 8), c.shown, 4)) << c.frame;
        }
        mManager->removeLayer(layer);
        delete layer;
        mManager->removeSource("gif", true);
    }
}

// A copy has a new key, the same kind, no texture and volume 1.
TEST_F(AVSourceTest, DuplicateHasNewKeyAndNoTexture) {
    AVSource* source = new AVSource("solid", mManager.get(), Color("#00FF00"), 4, 4);
    source->setVolume(0.25f);
    RenderAVLayer* layer = bind(source);
    source->update(layer, 0, true);
    const std::string key = mManager->duplicateSource("solid");
    ASSERT_FALSE(key.empty());
    EXPECT_NE(key, "solid");
    AVSource* copy = mManager->source(key);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->sourceType(), kSolidColor);
    EXPECT_EQ(copy->width(false), 4);
    EXPECT_EQ(copy->glTexture().id, 0u);
    EXPECT_FLOAT_EQ(copy->volume(), 1.0f);
    EXPECT_TRUE(copy->noneUseThisSource());
    EXPECT_EQ(mManager->duplicateSource("nope"), "");
}

}  // namespace
