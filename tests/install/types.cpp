// The C++ surface's type information from outside the library: a blank clip
// rendered in this process into a frame buffer, its render context reached as
// the layer and composition it is by dynamic_cast. Built once more with
// -fsanitize=undefined, whose checks of member calls read the same type
// information.
#include <vector>

#include <quorvane/engine.h>

int runInProcess() {
    using namespace Quorvane::Core;
    constexpr int kSide = 32, kFrames = 2;
    std::vector<unsigned char> frames(size_t(kSide) * kSide * 4 * kFrames, 7);
    RenderTask task("/dev/null/never.mp4", kSide, kSide, 25.0f, kFrames, nullptr);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(frames.data());
    task.commit();
    RenderLayer* layer = task.context();
    auto* comp = dynamic_cast<RenderComp*>(layer);
    auto* avLayer = dynamic_cast<RenderAVLayer*>(layer);
    auto* manager = dynamic_cast<RenderManager*>(comp);
    if (!comp || !avLayer || manager != task.context()) return 10;
    auto* levels = new LevelAdjustment(avLayer);
    if (!dynamic_cast<RenderEffect*>(levels)) return 11;
    levels->set(0.0f, 1.0f, 1.0f);
    avLayer->addEffect(levels);
    if (!task.start()) return 12;
    return frames[0] == 7 ? 13 : 0;
}
