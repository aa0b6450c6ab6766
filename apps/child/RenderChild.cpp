// The program a render child executes right after its fork: the render then
// runs in a clean process image (see Render/tasks/ChildProgram.h). It loads
// the very library file its caller had loaded, by the path it is handed (not
// by its name, which LD_LIBRARY_PATH could send elsewhere, nor beside itself,
// which takes /proc), and checks its build-id before it calls into it.
//
//   qv-render-child RECORD NOTE LIBRARY BUILD-ID
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/BuildIdentity.h"
#include "tasks/ChildProgram.h"

#if defined(__SANITIZE_THREAD__)
// A child ends with _exit once its render has reported, its threads (the GL
// driver's, the encoder's) left running: no leak of a process that ends.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

// Tells the parent, through the child's note, why the child ends here.
[[noreturn]] void fail(int note, const std::string& why) {
    fprintf(stderr, "qv-render-child: %s\n", why.c_str());
    if (note >= 0) {
        const std::string said = std::string(1, static_cast<char>(ChildProgram::kProgramFailed)) + why;
        ssize_t n;
        do n = write(note, said.data(), said.size());
        while (n < 0 && errno == EINTR);
    }
    _exit(ChildProgram::kProgramFailed);
}

}  // namespace

int main(int argc, char** argv) {
    // Executed through a descriptor, the process would be named by its number.
    prctl(PR_SET_NAME, strcmp(argv[0], ChildProgram::kHostName) == 0 ? ChildProgram::kHostName
                                                                      : ChildProgram::kChildName);
    if (argc != 5) {
        fprintf(stderr, "qv-render-child: run only by the Quorvane library's render starts\n");
        return 2;
    }
    char* end = nullptr;
    const long noteFd = strtol(argv[2], &end, 10);
    const int note = end != argv[2] && *end == '\0' && noteFd > 2 && noteFd < 65536 ? static_cast<int>(noteFd) : -1;
    const std::string library = argv[3], identity = argv[4];
    void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!loaded) fail(note, library + " cannot be loaded: " + dlerror());
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(dlsym(loaded, "qv_child_program_main"));
    if (!entry) fail(note, library + " is no Quorvane library: " + dlerror());
    const std::string build = Quorvane::Core::loadedBuildId(reinterpret_cast<const void*>(entry));
    if (build != identity)
        fail(note, library + " is not the library its caller loaded (its build-id " +
                       (build.empty() ? std::string("none") : build) + ", the caller's " + identity + ")");
    if (note >= 0) fcntl(note, F_SETFD, FD_CLOEXEC);
    char* rest[] = {argv[0], argv[1], nullptr};
    return entry(2, rest);
}
