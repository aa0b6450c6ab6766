// Renders the bundled example template (examples/showcase) to an MP4 through
// the render task and prints where the file is.
//
//   qv_example [template-folder [output.mp4]]
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Common/QVCommon.h"
#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "tasks/RenderCommonTask.h"
#include "tasks/RenderTask.h"
#include "tasks/RenderTaskInfo.h"

using namespace Quorvane::Core;

namespace {

// Folder of this program, with a trailing "/".
std::string programFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string exe(path);
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string here = programFolder();
    const std::string templateFolder = argc > 1 ? argv[1] : here + "../examples/showcase";
    const std::string output = argc > 2 ? argv[2] : here + "showcase.mp4";
    if (!FileManager::exist(templateFolder + "/config.json")) {
        fprintf(stderr, "No template at %s\n", templateFolder.c_str());
        return 1;
    }
    VELogInfo("Engine version: %s", QVVersion().c_str());

    bool ok = false;
    RenderTaskInfo info;
    std::string status;
    int error = 0;
    {
        RenderCommonTask render(templateFolder.c_str(), output.c_str());
        ok = render.start();
        info = *render.task()->renderTaskInfo();
        status = render.status();
        error = render.error();
    }
    if (!ok) {
        fprintf(stderr, "Render failed: status \"%s\", error %d\n", status.c_str(), error);
        return 1;
    }
    printf("Rendered %.2f s of video in %.2f s (drawing %.2f s, encoding %.2f s)\n",
           double(info.duration), info.totalTime, info.renderTime, info.encodeTime);
    printf("Output: %s\n", absolute(output).c_str());
    fflush(stdout);
    return 0;
}
