// The in-process C++ surface as a caller outside the engine sees it: this
// program links only libquorvane.so and includes only the public headers.
// Each case renders through a RenderTask into a frame buffer (or, for the
// render-process functions, into a file) and reads the pixels back.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApiSupport.h"
#include "quorvane/engine.h"

using namespace Quorvane::Core;
using qvapi::Rgb;
using qvapi::Scratch;

namespace {

const std::string kFixtures = std::string(QV_FIXTURES_DIR) + "/templates/api/";
constexpr int kSize = 64;
constexpr size_t kFrameBytes = size_t(kSize) * kSize * 4;

// The main fixture (64x64 over black, two frames, a #404040 solid over the
// top half) rendered into a frame buffer; `edit` runs between commit and start.
std::vector<uint8_t> renderMain(const std::function<void(RenderTask&)>& edit) {
    Scratch scratch;
    std::vector<uint8_t> buffer(2 * kFrameBytes, 7);
    RenderTask task((kFixtures + "main").c_str(), scratch.file("never.mp4").c_str(), nullptr);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(buffer.data());
    task.commit();
    EXPECT_NE(task.context(), nullptr);
    if (task.context()) edit(task);
    EXPECT_TRUE(task.start());
    return buffer;
}

Rgb pixel(const std::vector<uint8_t>& frame, int x, int y) {
    const uint8_t* p = frame.data() + (size_t(y) * kSize + x) * 4;
    return {p[0], p[1], p[2]};
}

::testing::AssertionResult looksLike(Rgb got, Rgb want, int tolerance) {
    if (qvapi::near(got, want, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b
                                         << "), want (" << want.r << ", " << want.g << ", "
                                         << want.b << ")";
}

// The only layer of the main composition (the render context itself).
RenderLayer* greyLayer(RenderTask& task) {
    const std::vector<RenderLayer*> layers = task.context()->layers();
    return layers.size() == 1 ? layers.front() : nullptr;
}

// A live camera whose every frame is a blue 16x16 picture, uploaded on the
// render thread's GL context.
class BlueCamera : public BaseVideoSourceProvider {
public:
    BlueCamera() {
        mMetadata.mHasVideo = true;
        mMetadata.mWidth = 16;
        mMetadata.mHeight = 16;
        mMetadata.mFps = 25;
    }
    bool isValid() override { return true; }
    const std::string& getFilePath() override { return mPath; }
    bool readNextFrame(RenderManager*, long) override { return true; }
    bool updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) override {
        const std::vector<uint8_t> blue = [] {
            std::vector<uint8_t> px;
            for (int i = 0; i < 16 * 16; ++i) px.insert(px.end(), {0, 0, 255, 255});
            return px;
        }();
        if (texture->id == 0) {
            glGenTextures(1, &texture->id);
            glBindTexture(GL_TEXTURE_2D, texture->id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        return texture->id != 0;
    }
    unsigned char* getCurrentFrameData() override { return nullptr; }
    bool seekToFrame(RenderManager*, long) override { return true; }
    bool seekToMicroseconds(RenderManager*, long) override { return true; }
    ColorFormat outputColorFormat() override { return kColorFormatRGBA; }

private:
    std::string mPath;
};

// Runs `body` with standard output sent to a file and returns what it wrote.
std::string capturedStdout(const std::function<void()>& body) {
    Scratch scratch;
    const std::string path = scratch.file("out.log");
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    body();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The main fixture rendered with `edit` given the task and its grey layer
// between commit and start; the log the render wrote.
std::string renderGreyLogged(std::vector<uint8_t>& frames,
                             const std::function<void(RenderTask&, RenderLayer*)>& edit) {
    return capturedStdout([&] {
        frames = renderMain([&](RenderTask& task) {
            RenderLayer* layer = greyLayer(task);
            ASSERT_NE(layer, nullptr);
            edit(task, layer);
        });
    });
}

}  // namespace

TEST(InProcessApi, TaskStickerIsDrawnOnceEnabledAndGoneWhenRemoved) {
    const std::vector<uint8_t> frames = renderMain([](RenderTask& task) {
        StickerManager* stickers = task.context()->stickerManager();
        ASSERT_NE(stickers, nullptr);
        EXPECT_EQ(task.addSticker(kFixtures + "main"), "") << "a normal template is no sticker";
        const std::string shown = task.addSticker(kFixtures + "sticker");
        const std::string removed = task.addSticker(kFixtures + "sticker");
        ASSERT_FALSE(shown.empty() || removed.empty());
        EXPECT_NE(stickers->layer(shown), nullptr);
        stickers->setEnable(shown, true);
        stickers->setEnable(removed, true);
        stickers->setTranslate(removed, 40.0f, 8.0f);
        EXPECT_EQ(stickers->position(removed).x, 40.0f);
        task.removeSticker(removed);
    });
    EXPECT_TRUE(looksLike(pixel(frames, 4, 4), {255, 0, 0}, 2)) << "the enabled sticker";
    EXPECT_TRUE(looksLike(pixel(frames, 44, 12), {64, 64, 64}, 2)) << "the removed sticker";
    EXPECT_TRUE(looksLike(pixel(frames, 30, 20), {64, 64, 64}, 2));
}

// Sticker and camera-template calls from another thread while start() runs,
// on the task and on managers kept from before start(), until and after
// start() returns: none touches the render context start() deletes; those
// after its frame loop are refused, the first with a WARNING.
TEST(InProcessApi, StickerCallsFromAnotherThreadAreSafeWhileStartRunsAndRefusedAfter) {
    initLogger();
    setLoggerLevel(1);
    const std::string sticker = kFixtures + "sticker";
    const std::string managerRefusal = "refused: the render of this sticker manager has ended";
    const std::string taskRefusal = "the task has no render context (before commit() or after its render)";
    const std::string cameraRefusal = "setTemplate refused: the render of this camera manager has ended";
    // The managers kept from before start().
    struct Kept {
        StickerManager* stickers;
        CameraTemplateManager* cameras;
    };
    std::unique_ptr<Config> camera(new Config(kFixtures + "camera"));
    const struct {
        const char* name;
        std::function<std::string(RenderTask&, Kept, const std::string&, const std::string&)> call;
        std::string refusal;
    } cases[] = {
        {"swap",
         [](RenderTask&, Kept kept, const std::string& a, const std::string& b) {
             kept.stickers->swap(a, b);
             return kept.stickers->layer(a) ? a : std::string();
         },
         managerRefusal},
        {"getStickerAtPoint",
         [](RenderTask&, Kept kept, const std::string&, const std::string&) {
             return kept.stickers->getStickerAtPoint(4.0f, 4.0f);
         },
         managerRefusal},
        {"addSticker",
         [sticker](RenderTask& task, Kept, const std::string&, const std::string&) {
             return task.addSticker(sticker);
         },
         taskRefusal},
        {"setTemplate",
         [&camera](RenderTask&, Kept kept, const std::string&, const std::string&) {
             return kept.cameras->setTemplate(camera.get(), nullptr) ? std::string("set") : std::string();
         },
         cameraRefusal},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            Scratch scratch;
            std::vector<uint8_t> buffer(2 * kFrameBytes, 7);
            std::string after = "unset", afterOnTask = "unset";
            const std::string log = capturedStdout([&] {
                RenderTask task((kFixtures + "main").c_str(), scratch.file("never.mp4").c_str(), nullptr);
                task.setEnableOutputFile(false);
                task.setEnableVideoBuffer(true);
                task.setVideoBuffer(buffer.data());
                task.commit();
                const Kept kept{task.context()->stickerManager(), task.context()->cameraTemplateManager()};
                BlueCamera provider;
                kept.cameras->setProvider(&provider, false);
                const std::string a = task.addSticker(sticker), b = task.addSticker(sticker);
                ASSERT_FALSE(a.empty() || b.empty());
                kept.stickers->setEnable(a, true);
                std::atomic<bool> started{false}, returned{false};
                std::thread other([&] {
                    while (!returned.load()) {
                        c.call(task, kept, a, b);
                        started.store(true);
                    }
                    after = c.call(task, kept, a, b);
                    afterOnTask = task.addSticker(sticker);
                });
                while (!started.load()) std::this_thread::yield();
                EXPECT_TRUE(task.start());
                returned.store(true);
                other.join();
            });
            EXPECT_EQ(after, "");
            EXPECT_EQ(afterOnTask, "");
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
            EXPECT_TRUE(looksLike(pixel(buffer, 30, 20), {64, 64, 64}, 2)) << "the frames are drawn";
        }
    }
}

TEST(InProcessApi, CameraTemplateShowsTheCallersCamera) {
    std::unique_ptr<Config> camera(new Config(kFixtures + "camera"));
    BlueCamera provider;
    const std::vector<uint8_t> frames = renderMain([&](RenderTask& task) {
        CameraTemplateManager* cameras = task.context()->cameraTemplateManager();
        ASSERT_NE(cameras, nullptr);
        cameras->setProvider(&provider, false);
        EXPECT_TRUE(cameras->setTemplate(camera.get(), nullptr));
    });
    // The camera template lies under the main template's content; without a
    // live layer of its own, only the template's camera layer can show the
    // camera, fitted over the template's green solid.
    EXPECT_TRUE(looksLike(pixel(frames, 10, 10), {64, 64, 64}, 2)) << "the main template's solid";
    for (int y : {40, 56})
        for (int x : {8, 56}) EXPECT_TRUE(looksLike(pixel(frames, x, y), {0, 0, 255}, 2)) << x << "," << y;
}

// An endless camera whose frame i is a 16x16 picture of red 10 i + 5; it
// gives no frame for the indices in `failing`, and is no longer valid once
// it was asked for `validUntil` frames.
class CountingCamera : public BaseVideoSourceProvider {
public:
    CountingCamera(std::vector<long> failing, long validUntil) : mFailing(std::move(failing)), mValidUntil(validUntil) {
        mMetadata.mHasVideo = true;
        mMetadata.mWidth = 16;
        mMetadata.mHeight = 16;
        mMetadata.mFps = 25;
    }
    bool isValid() override { return mAsked < mValidUntil; }
    const std::string& getFilePath() override { return mPath; }
    bool readNextFrame(RenderManager*, long index) override {
        ++mAsked;
        if (std::find(mFailing.begin(), mFailing.end(), index) != mFailing.end()) return false;
        mIndex = index;
        return true;
    }
    bool updateTextureWithCurrentFrameData(RenderManager*, GLTexture* texture) override {
        std::vector<uint8_t> px;
        for (int i = 0; i < 16 * 16; ++i) px.insert(px.end(), {uint8_t(10 * mIndex + 5), 0, 0, 255});
        if (texture->id == 0) {
            glGenTextures(1, &texture->id);
            glBindTexture(GL_TEXTURE_2D, texture->id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glBindTexture(GL_TEXTURE_2D, texture->id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return true;
    }
    unsigned char* getCurrentFrameData() override { return nullptr; }
    bool seekToFrame(RenderManager*, long) override { return true; }
    bool seekToMicroseconds(RenderManager*, long) override { return true; }
    ColorFormat outputColorFormat() override { return kColorFormatRGBA; }

private:
    std::string mPath;
    std::vector<long> mFailing;
    long mValidUntil;
    long mAsked = 0;
    long mIndex = 0;
};

// A camera that fails holds its last good frame, never goes back to an
// earlier one, and is named in one WARNING per cause with the frame it began
// at and how many frames it hit.
TEST(InProcessApi, FailingCameraHoldsItsLastGoodFrameAndIsNamedOnce) {
    initLogger();
    setLoggerLevel(1);
    constexpr int kFrames = 20;
    const struct {
        const char* name;
        std::vector<long> failing;
        long validUntil;
        std::vector<long> shown;  // the camera frame each drawn frame shows
        std::string warning;
    } cases[] = {
        {"reads 10-14 fail", {10, 11, 12, 13, 14}, 1000,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 15, 16, 17, 18, 19},
         "the provider returned no frame from frame 10, 5 frames; the last good frame was shown instead"},
        {"invalid from 10", {}, 10,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         "the provider stopped (no longer valid) from frame 10, 10 frames; the last good frame was shown instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        CountingCamera camera(c.failing, c.validUntil);
        std::vector<uint8_t> buffer(kFrames * kFrameBytes, 7);
        const std::string log = capturedStdout([&] {
            RenderTask task(scratch.file("never.mp4").c_str(), kSize, kSize, 25.0f, kFrames, nullptr);
            task.setEnableOutputFile(false);
            task.setEnableVideoBuffer(true);
            task.setVideoBuffer(buffer.data());
            task.commit();
            task.context()->cameraTemplateManager()->setProvider(&camera, true);
            EXPECT_TRUE(task.start());
        });
        for (int k = 0; k < kFrames; ++k) {
            const std::vector<uint8_t> frame(buffer.begin() + k * kFrameBytes, buffer.begin() + (k + 1) * kFrameBytes);
            EXPECT_TRUE(looksLike(pixel(frame, 32, 32), {int(10 * c.shown[size_t(k)] + 5), 0, 0}, 1)) << "frame " << k;
        }
        size_t warnings = 0;
        for (size_t at = log.find("[WARN"); at != std::string::npos; at = log.find("[WARN", at + 1)) ++warnings;
        EXPECT_EQ(warnings, 1u) << log;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

// Bytes of this process's anonymous mappings that are writable and
// executable: where the software driver keeps the code it compiles.
unsigned long long executableHeapBytes() {
    unsigned long long total = 0;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, path;
        unsigned long inode = 0;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms.compare(0, 3, "rwx") != 0 || inode != 0 || !path.empty()) continue;
        const size_t dash = range.find('-');
        total += std::stoull(range.substr(dash + 1), nullptr, 16) - std::stoull(range.substr(0, dash), nullptr, 16);
    }
    return total;
}

// Renders one after another on one thread reuse the driver's code heap:
// none maps a new one.
TEST(InProcessApi, RendersOnOneThreadMapNoNewDriverCode) {
    renderMain([](RenderTask&) {});
    const unsigned long long before = executableHeapBytes();
    for (int i = 0; i < 3; ++i) renderMain([](RenderTask&) {});
    EXPECT_EQ(executableHeapBytes(), before);
}

TEST(InProcessApi, SlotListPutsAFileIntoTheLayer) {
    const std::vector<uint8_t> frames = renderMain([](RenderTask& task) {
        RenderLayer* layer = greyLayer(task);
        ASSERT_NE(layer, nullptr);
        ReplaceSourceManager::ReplaceableData slot;
        slot.found = true;
        slot.layers.push_back(static_cast<RenderAVLayer*>(layer));
        slot.json = R"({"type": 1, "file": ")" + kFixtures + R"(blue.png"})";
        task.context()->replaceSourceManager()->replace({slot});
    });
    // Not fitted: the 16x16 picture at its own size from the slot's top-left
    // corner; the rest of the 64x32 slot shows the black background.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{8, 8}, std::pair{15, 15}})
        EXPECT_TRUE(looksLike(pixel(frames, x, y), {0, 0, 255}, 2)) << x << "," << y;
    for (auto [x, y] : {std::pair{16, 8}, std::pair{8, 16}, std::pair{32, 24}, std::pair{63, 31}})
        EXPECT_TRUE(looksLike(pixel(frames, x, y), {0, 0, 0}, 2)) << x << "," << y;
}

// Each effect built through its setters (the gradient fill through its JSON)
// and added to the grey layer; the check reads the grey's centre in the first
// frame.
TEST(InProcessApi, EffectSettersReachTheFrame) {
    struct Case {
        const char* name;
        std::function<RenderEffect*(RenderLayer*)> make;
        std::function<bool(Rgb)> check;
    };
    const Case cases[] = {
        {"levels: white point 0.5 doubles the grey",
         [](RenderLayer* l) {
             auto* e = new LevelAdjustment(l);
             e->set(0.0f, 1.0f, 0.5f);
             return e;
         },
         [](Rgb c) { return looksLike(c, {128, 128, 128}, 3); }},
        {"multi colour adjust: brightness up",
         [](RenderLayer* l) {
             auto* e = new MultiColorAdjustEffect(l);
             e->setValueForSetting(MultiColorAdjustEffect::kBrightness, 0.5f);
             return e;
         },
         [](Rgb c) { return c.r > 80 && c.r == c.g && c.g == c.b; }},
        {"gradient fill: solid red, normal blend",
         [](RenderLayer* l) {
             auto* e = new VEFill(l);
             rapidjson::Document json;
             json.Parse(R"({"name": "fill", "data": [
                 {"param_index": 1, "type": 5, "frames": 1, "value": 1},
                 {"param_index": 2, "type": 6, "frames": 1, "value": [1, 0, 0, 1]},
                 {"param_index": 10, "type": 5, "frames": 1, "value": 1}]})");
             e->loadFromJson(json, nullptr);
             return e;
         },
         [](Rgb c) { return looksLike(c, {255, 0, 0}, 2); }},
        {"landmark display: a point at the centre",
         [](RenderLayer* l) {
             auto* e = new FaceLandmarkDisplay(l);
             const float points[] = {32.0f, 16.0f};
             e->updateLandmark(points, 2);
             e->setPointSize(12.0f);
             return e;
         },
         [](Rgb c) { return !looksLike(c, {64, 64, 64}, 4); }},
        {"face reshape without faces passes the picture",
         [](RenderLayer* l) {
             auto* e = new FaceReshapeEffect(l);
             e->updateEyeEnlargeStrength(0.5f);
             return e;
         },
         [](Rgb c) { return looksLike(c, {64, 64, 64}, 2); }},
        {"edge choker on an edgeless picture",
         [](RenderLayer* l) {
             auto* e = new EdgeChokerEffect(l);
             e->setEdgeWidth(4.0f);
             return e;
         },
         [](Rgb c) { return looksLike(c, {64, 64, 64}, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> frames = renderMain([&](RenderTask& task) {
            RenderLayer* layer = greyLayer(task);
            ASSERT_NE(layer, nullptr);
            layer->addEffect(c.make(layer));
        });
        const Rgb centre = pixel(frames, 32, 16);
        EXPECT_TRUE(c.check(centre)) << centre.r << ", " << centre.g << ", " << centre.b;
    }
}

// A number that is not finite, or face points far off, handed to a setter is
// refused with a WARNING and the value set before is kept: the frame is the
// one drawn without the refused call.
TEST(InProcessApi, ValuesThatAreNotFiniteAreRefusedAndTheValueBeforeKept) {
    initLogger();
    setLoggerLevel(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 68 points on a circle of radius 12 about the grey's centre (32, 16).
    std::vector<float> face;
    for (int i = 0; i < 68; ++i) {
        face.push_back(32.0f + 12.0f * std::cos(i * 0.0924f));
        face.push_back(16.0f + 12.0f * std::sin(i * 0.0924f));
    }
    std::vector<float> farFace = face;
    farFace[10] = 1.0e30f;
    struct Case {
        const char* name;
        std::function<void(RenderTask&, RenderLayer*, bool)> edit;  // refused calls only when true
        std::string warning;
    };
    const Case cases[] = {
        {"face reshape strength",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new FaceReshapeEffect(l);
             e->addFace(face.data(), face.size());
             e->updateEyeEnlargeStrength(0.5f);
             if (bad) e->updateEyeEnlargeStrength(nan);
             l->addEffect(e);
         },
         "eye enlarge strength nan refused: not a finite number"},
        {"face points far off",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new FaceReshapeEffect(l);
             e->addFace(face.data(), face.size());
             if (bad) e->addFace(farFace.data(), farFace.size());
             e->updateFaceSlimStrength(0.5f);
             l->addEffect(e);
         },
         "face landmark float 10 of 136 (1e+30) is not a finite number within +-1e+06 pixels"},
        {"landmark display",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new FaceLandmarkDisplay(l);
             e->updateLandmark(face.data(), 2);
             e->setPointSize(6.0f);
             if (bad) e->setPointSize(inf);
             l->addEffect(e);
         },
         "point size inf refused: not a finite number"},
        {"multi colour adjust",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new MultiColorAdjustEffect(l);
             e->setValueForSetting(MultiColorAdjustEffect::kBrightness, 0.25f);
             if (bad) e->setValueForSetting(MultiColorAdjustEffect::kBrightness, nan);
             l->addEffect(e);
         },
         "nan refused: not a finite number"},
        {"levels",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new LevelAdjustment(l);
             e->set(0.0f, 1.0f, 0.5f);
             if (bad) e->setRed(nan, 1.0f, 1.0f);
             l->addEffect(e);
         },
         "levels of red nan, 1, 1, 0, 1 refused: not a finite number"},
        {"edge choker",
         [&](RenderTask&, RenderLayer* l, bool bad) {
             auto* e = new EdgeChokerEffect(l);
             e->setEdgeWidth(2.0f);
             if (bad) {
                 e->setEdgeWidth(nan);
                 e->setClip(0.0f, nan, 0.0f, 0.0f);
             }
             l->addEffect(e);
         },
         "edge width nan refused: not a finite number"},
        {"chroma key similarity",
         [&](RenderTask& task, RenderLayer*, bool bad) {
             if (bad) task.context()->cameraTemplateManager()->setSimilarity(nan);
         },
         "Camera chroma key: similarity nan refused: not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frames[2];
        std::string log;
        for (bool bad : {false, true}) {
            log = renderGreyLogged(frames[bad],
                                   [&](RenderTask& task, RenderLayer* layer) { c.edit(task, layer, bad); });
        }
        EXPECT_TRUE(frames[0] == frames[1]) << "the refused call changed the frame";
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

// A fill whose parameter objects carry no "type": no value is read, the
// picture is left unchanged, and the WARNING names the parameter and its type.
TEST(InProcessApi, FillParametersWithoutTypeAreNamed) {
    initLogger();
    setLoggerLevel(1);
    std::vector<uint8_t> frames;
    const std::string log = renderGreyLogged(frames, [](RenderTask&, RenderLayer* layer) {
        auto* e = new VEFill(layer);
        rapidjson::Document json;
        json.Parse(R"({"name": "fill", "data": [
            {"param_index": 1, "frames": 1, "value": 1},
            {"param_index": 2, "frames": 1, "value": [1, 0, 0, 1]},
            {"param_index": 10, "frames": 1, "value": 6}]})");
        e->loadFromJson(json, nullptr);
        layer->addEffect(e);
    });
    EXPECT_TRUE(looksLike(pixel(frames, 32, 16), {64, 64, 64}, 2));
    for (int index : {1, 2, 10})
        EXPECT_NE(log.find("parameter " + std::to_string(index) + " has a \"value\" that its \"type\" 0 does not read"),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("fill type 0 (parameter 1) or blend mode 0 (parameter 10) is not known (0: none read)"),
              std::string::npos)
        << log;
}

// Calls the delegate receives, in order.
class Calls : public RenderDelegate {
public:
    void renderStarted() override { list += "started "; }
    void renderEnd(bool success) override { list += success ? "end(true) " : "end(false) "; }
    void renderError(int code) override { list += "error(" + std::to_string(code) + ") "; }
    std::string list;
};

// Output sizes that cannot be drawn are refused by start() before anything
// of their size is allocated, into a frame buffer and into a file: a ratio of
// 0 or less, and a frame beyond the picture limits (16384 on a side).
TEST(InProcessApi, OutputSizesThatCannotBeDrawnAreRefusedByName) {
    initLogger();
    setLoggerLevel(1);
    const struct {
        int ratio;
        bool file;
        std::string line;
    } cases[] = {
        {0, false, "Output ratio 0 refused"},
        {-50, false, "Output ratio -50 refused"},
        {100000, false, "Render refused: the output frame of 64000 x 64000 (64 x 64 at output ratio 100000) is larger"},
        {100000, true, "Render refused: the output frame of 64000 x 64000 (64 x 64 at output ratio 100000) is larger"},
        {25601, true, "Render refused: the output frame of 16384 x 16384 (64 x 64 at output ratio 25601)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio) + (c.file ? " into a file" : " into a buffer"));
        Scratch scratch;
        Calls calls;
        std::vector<uint8_t> buffer(2 * kFrameBytes, 7);
        bool started = true;
        int error = 0;
        const std::string log = capturedStdout([&] {
            RenderTask task((kFixtures + "main").c_str(), scratch.file("never.mp4").c_str(), &calls);
            task.setUseHardwareEncoder(false);
            task.setEnableOutputFile(c.file);
            task.setEnableVideoBuffer(!c.file);
            task.setVideoBuffer(buffer.data());
            task.setOutputRatio(c.ratio);
            task.commit();
            started = task.start();
            error = task.error();
        });
        EXPECT_FALSE(started);
        EXPECT_EQ(error, -1);
        EXPECT_EQ(calls.list, "started ") << "a failed preparation reports only its start";
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("allocate memory"), std::string::npos) << log;
        EXPECT_EQ(log.find("Texture of"), std::string::npos) << log;
        EXPECT_EQ(buffer, std::vector<uint8_t>(2 * kFrameBytes, 7)) << "no frame written";
        int code = 0;
        EXPECT_EQ(qvapi::run("ls -A '" + scratch.path() + "'", &code), "") << "nothing written";
    }
}

// A blank clip far beyond the picture limits is refused before its frame is
// allocated (40 GB here); one at the limits renders.
TEST(InProcessApi, BlankClipBeyondThePictureLimitsIsRefusedByName) {
    initLogger();
    setLoggerLevel(1);
    Scratch scratch;
    Calls calls;
    bool started = true;
    const std::string log = capturedStdout([&] {
        RenderTask task(scratch.file("clip.mp4").c_str(), 100000, 100000, 25.0f, 2, &calls);
        task.setUseHardwareEncoder(false);
        task.commit();
        started = task.start();
    });
    EXPECT_FALSE(started);
    EXPECT_EQ(calls.list, "started ");
    EXPECT_NE(log.find("Render refused: the output frame of 100000 x 100000"), std::string::npos) << log;
}


// A delegate that throws from one of its calls: start() catches it and ends
// the render as failed with 20070; no frame after the throw is drawn and no
// output is left.
class ThrowingCalls : public RenderDelegate {
public:
    ThrowingCalls(const char* at, int count) : mAt(at), mCount(count) {}
    void renderStarted() override { call("started"); }
    void renderUpdate(float) override { call("update"); }
    void renderEnd(bool success) override { list += success ? "end(true) " : "end(false) "; }
    void renderError(int code) override { list += "error(" + std::to_string(code) + ") "; }
    std::string list;
    int updates = 0;

private:
    void call(const std::string& name) {
        if (name == "update") ++updates;
        if (name == mAt && --mCount == 0) throw std::runtime_error("thrown by the test's " + name);
    }
    std::string mAt;
    int mCount;
};

TEST(InProcessApi, DelegateThatThrowsEndsTheRenderAsFailed) {
    initLogger();
    setLoggerLevel(1);
    const struct {
        const char* at;
        int count;
        bool file;
        int updatesSeen;  // those before the throw, the throwing one and the closing 1.0
    } cases[] = {
        {"started", 1, false, 1},
        {"update", 3, false, 4},
        {"update", 3, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + (c.file ? " into a file" : " into a buffer"));
        Scratch scratch;
        ThrowingCalls calls(c.at, c.count);
        constexpr unsigned long kFrames = 10;
        std::vector<uint8_t> buffer(kFrames * kFrameBytes, 7);
        bool started = true, rendering = true;
        int error = 0;
        const std::string out = scratch.file("clip.mp4");
        const std::string log = capturedStdout([&] {
            RenderTask task(out.c_str(), kSize, kSize, 25.0f, kFrames, &calls);
            task.setUseHardwareEncoder(false);
            task.setEnableOutputFile(c.file);
            task.setEnableVideoBuffer(!c.file);
            task.setVideoBuffer(buffer.data());
            task.commit();
            started = task.start();
            rendering = task.isRendering();
            error = task.error();
        });
        EXPECT_FALSE(started);
        EXPECT_FALSE(rendering);
        EXPECT_EQ(error, 20070) << log;
        EXPECT_EQ(calls.list, "error(20070) end(false) ");
        EXPECT_EQ(calls.updates, c.updatesSeen + 1) << "with the destructor's 1.0";
        EXPECT_NE(log.find("The render delegate's render" + std::string(c.at == std::string("update") ? "Update" : "Started") +
                           " threw (thrown by the test's " + c.at + ")"),
                  std::string::npos)
            << log;
        if (c.file) {
            int code = 0;
            EXPECT_EQ(qvapi::run("ls -A '" + scratch.path() + "'", &code), "") << "no output, no intermediate";
        } else {
            // Frames 0 to 2 were drawn, the rest of the buffer is untouched.
            EXPECT_EQ(buffer[3 * kFrameBytes], 7);
        }
    }
}

TEST(InProcessApi, StickersThatCannotBeAddedAreNamedWithTheirPaths) {
    initLogger();
    setLoggerLevel(1);
    const struct {
        std::string folder;
        std::string named;
    } cases[] = {
        {kFixtures + "no-such-sticker", "Sticker folder " + kFixtures + "no-such-sticker not found"},
        {kFixtures + "main", "Template " + kFixtures + "main is not a sticker template"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string id = "unset";
        const std::string log = capturedStdout([&] {
            renderMain([&](RenderTask& task) { id = task.addSticker(c.folder); });
        });
        EXPECT_EQ(id, "");
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find(c.named), std::string::npos) << log;
    }
}

// The keys of the replaceable JSON mean nothing to a slot list: named once.
TEST(InProcessApi, SlotListKeysThatAreNotReadAreNamed) {
    initLogger();
    setLoggerLevel(1);
    std::vector<uint8_t> frames;
    const std::string log = renderGreyLogged(frames, [](RenderTask& task, RenderLayer* layer) {
        ReplaceSourceManager::ReplaceableData slot;
        slot.found = true;
        slot.layers.push_back(static_cast<RenderAVLayer*>(layer));
        slot.json = R"({"type": 1, "main_file": ")" + kFixtures + R"(blue.png", "assetData": {"file": "x"}})";
        task.context()->replaceSourceManager()->replace({slot, slot});
    });
    size_t warnings = 0;
    for (size_t at = log.find("keys not read"); at != std::string::npos; at = log.find("keys not read", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find(R"("assetData", "main_file")"), std::string::npos) << log;
    EXPECT_TRUE(looksLike(pixel(frames, 32, 16), {64, 64, 64}, 2)) << "the grey solid stays";
}

TEST(InProcessApi, LoggerLevelQuietsTheEngine) {
    initLogger();
    setLoggerLevel(6);
    EXPECT_EQ(getLoggerLevel(), 6);
    const std::string quiet = capturedStdout([] { renderMain([](RenderTask&) {}); });
    EXPECT_EQ(quiet.find("[INFO]"), std::string::npos) << quiet;
    setLoggerLevel(3);
    const std::string loud = capturedStdout([] { renderMain([](RenderTask&) {}); });
    EXPECT_NE(loud.find("[INFO]"), std::string::npos);
    EXPECT_FALSE(QVVersion().empty());
}

// A watermark built by the caller, through the render-process functions: a
// blank 64x64 clip with the blue picture at (40, 40).
TEST(InProcessApi, WatermarkOfTheCallerIsRenderedIntoTheClip) {
    Scratch scratch;
    const std::string out = scratch.file("clip.mp4");
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_clip_process(&handle, out.c_str(), 7), 0);
    ASSERT_EQ(ve_render_clip_process_set_params(&handle, kSize, kSize, 25.0f), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    Watermark mark;
    mark.mFiles = {kFixtures + "blue.png"};
    mark.mPosition = Vec2(40.0f, 40.0f);
    mark.mTime = Vec2(0.0f, 0.0f);
    mark.mScale = Vec2(1.0f, 1.0f);
    ASSERT_EQ(ve_render_process_set_watermarks(&handle, {mark}), 0);
    EXPECT_EQ(ve_render_process_start(&handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&handle), "end");
    EXPECT_EQ(ve_render_process_error(&handle), kTaskSuccess);
    ve_render_process_release(&handle);
    EXPECT_EQ(handle, 0u);

    const qvapi::Frame frame(out, 0, kSize, kSize);
    ASSERT_TRUE(frame.valid());
    EXPECT_TRUE(looksLike(frame.at(42, 42), {0, 0, 255}, 40)) << "the watermark";
    EXPECT_TRUE(looksLike(frame.at(10, 10), {255, 255, 255}, 20)) << "the blank clip's white";
}
