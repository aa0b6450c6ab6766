// Whole renders of small effect templates through the render task, with PNG
// snapshots of chosen frames read back top row first.
#pragma once

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "tasks/RenderTask.h"

namespace qvtest {

// PNG bytes of a size x size picture of red, green, blue and white quadrants
// (top-left, top-right, bottom-left, bottom-right).
inline std::string quadrantPng(int size) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const bool right = x >= size / 2, bottom = y >= size / 2;
            const uint8_t r = right == bottom ? 255 : 0;
            rgba.insert(rgba.end(), {r, uint8_t(right ? 255 : 0), uint8_t(bottom ? 255 : 0), 255});
        }
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &out, size, size, 4, rgba.data(), size * 4);
    return out;
}

struct EffectRender {
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> snapshots;  // one per frame asked for, rows top first

    bool ended() const {
        for (const std::string& e : events)
            if (e == "end 1") return true;
        return false;
    }
};

// Writes `config` into the folder and renders it with snapshots of `frames`.
inline EffectRender renderSnapshots(TemplateFolder& folder, const std::string& config, const std::vector<int>& frames,
                                    int width, int height) {
    EffectRender result;
    EXPECT_TRUE(folder.writeConfig(config));
    TempFolder dir;
    const std::string prefix = dir.file("shot_");
    RecordingDelegate delegate;
    {
        Quorvane::Core::RenderTask task(folder.path().c_str(), dir.file("out.mp4").c_str(), &delegate);
        task.setUseHardwareEncoder(false);
        task.setSnapShotDir(prefix);
        task.setSnapFrames(frames);
        EXPECT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    result.events = delegate.events();
    for (int frame : frames) {
        result.snapshots.push_back(decodeVideoFrame(prefix + std::to_string(frame) + ".png", 0));
        EXPECT_EQ(result.snapshots.back().size(), size_t(width) * height * 4) << frame;
    }
    return result;
}

// RGB of pixel (x, y) of top-first rows `width` wide.
inline std::vector<uint8_t> rgbAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const size_t i = (size_t(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

}  // namespace qvtest
