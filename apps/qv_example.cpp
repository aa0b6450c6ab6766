// Renders the bundled example template (examples/showcase) to an MP4 through
// the library's exported render-process functions and prints where the file is.
//
//   qv_example [template-folder [output.mp4]]
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "tasks/RenderProcessApi.h"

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

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

double number(const std::map<std::string, std::string>& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? 0.0 : strtod(it->second.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string here = programFolder();
    const std::string templateFolder = argc > 1 ? argv[1] : here + "../examples/showcase";
    const std::string output = argc > 2 ? argv[2] : here + "showcase.mp4";
    if (!isFile(templateFolder + "/config.json")) {
        fprintf(stderr, "No template at %s\n", templateFolder.c_str());
        return 1;
    }

    unsigned long handle = 0;
    if (ve_create_render_process(&handle, templateFolder.c_str(), output.c_str(), 0) != 0) {
        fprintf(stderr, "Could not create the render\n");
        return 1;
    }
    const int started = ve_render_process_start(&handle, nullptr);
    const char* statusText = ve_render_process_status(&handle);
    const std::string status = statusText ? statusText : "";
    const int error = ve_render_process_error(&handle);
    const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    ve_render_process_release(&handle);
    if (started != 0 || status != "end") {
        fprintf(stderr, "Render failed: status \"%s\", error %d\n", status.c_str(), error);
        return 1;
    }
    printf("Rendered %.2f s of video in %.2f s (drawing %.2f s, encoding %.2f s)\n",
           number(info, "duration"), number(info, "totalTime"), number(info, "renderTime"),
           number(info, "encodeTime"));
    printf("Output: %s\n", absolute(output).c_str());
    fflush(stdout);
    return 0;
}
