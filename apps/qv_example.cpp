// Engine main job: brings up a headless GL context and reports the renderer.
#include <cstdio>

#include "Common/QVCommon.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "log/corelog.h"

using namespace Quorvane::Core;

int main() {
    if (!Driver::IsDeviceSupported(kGLDeviceDefault) && !Driver::IsDeviceSupported(kGLDeviceCPU)) {
        VELogError("No GL device can be loaded ");
        return 1;
    }
    Driver::SetDriverDevice(kGLDeviceDefault);
    GLContext* ctx = GLContextGet(64, 64, nullptr);
    if (!ctx || !GLContextMakeCurrent(ctx)) {
        VELogError("Headless GL context could not be created");
        if (ctx) GLContextDoneUse(ctx);
        return 1;
    }
    const char* renderer = reinterpret_cast<const char*>(Driver::GL()->glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(Driver::GL()->glGetString(GL_VERSION));
    VELogInfo("GL renderer: %s, version: %s", renderer ? renderer : "?", version ? version : "?");
    VELogInfo("Engine version: %s", QVVersion().c_str());
    GLContextDoneUse(ctx);
    return 0;
}
