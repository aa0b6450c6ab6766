// A caller outside the tree, built against the installed package: renders a
// blank clip through the render-process functions, cuts it and filters a
// photo through the image and cut processes (processes.cpp), links a few
// members of the C++ surface and renders in this process (types.cpp).
//   caller <output.mp4>
#include <cstdio>
#include <cstring>

#include <string>

#include <quorvane/engine.h>

int runProcesses(const std::string& clip, const std::string& folder);
int runInProcess();

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace Quorvane::Core;
    setLoggerLevel(5);
    // Members of the C++ surface, linked but not called.
    void (StickerManager::*enable)(const std::string&, bool) = &StickerManager::setEnable;
    void (RenderLayer::*addEffect)(RenderEffect*) = &RenderLayer::addEffect;
    void (LevelAdjustment::*levels)(float, float, float) = &LevelAdjustment::set;
    if (!enable || !addEffect || !levels) return 3;

    Watermark mark;
    mark.mScale = Vec2(0.5f, 0.5f);
    unsigned long handle = 0;
    if (ve_create_render_clip_process(&handle, argv[1], 1) != 0) return 4;
    ve_render_clip_process_set_params(&handle, 32, 32, 25.0f);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    const int started = ve_render_process_start(&handle, nullptr);
    const char* status = ve_render_process_status(&handle);
    const bool ended = started == 0 && status && std::strcmp(status, "end") == 0 &&
                       ve_render_process_error(&handle) == kTaskSuccess;
    ve_render_process_release(&handle);
    std::printf("%s %s (engine %s)\n", ended ? "rendered" : "failed", argv[1], QVVersion().c_str());
    if (!ended) return 1;
    const std::string clip = argv[1];
    const size_t slash = clip.rfind('/');
    const int processes = runProcesses(clip, slash == std::string::npos ? "." : clip.substr(0, slash));
    std::printf("image and cut processes: %d\n", processes);
    if (processes != 0) return processes;
    const int inProcess = runInProcess();
    std::printf("in-process render with type information: %d\n", inProcess);
    return inProcess;
}
