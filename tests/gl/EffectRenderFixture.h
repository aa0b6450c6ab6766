// Whole renders of small effect templates through the render task, with PNG
// snapshots of chosen frames read back top row first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "Picture.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "tasks/RenderTask.h"

namespace qvtest {

struct EffectRender {
    std::vector<std::string> events;
    std::vector<Picture> snapshots;  // one per frame asked for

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
        result.snapshots.push_back({width, height, decodeVideoFrame(prefix + std::to_string(frame) + ".png", 0)});
        EXPECT_EQ(result.snapshots.back().rgba.size(), size_t(width) * height * 4) << frame;
    }
    return result;
}

// RGB of pixel (x, y) of the picture.
inline std::vector<uint8_t> rgbAt(const Picture& picture, int x, int y) {
    const Rgba c = picture.at(x, y);
    return {c[0], c[1], c[2]};
}

}  // namespace qvtest
