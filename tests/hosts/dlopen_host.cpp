// A host that loads the engine with dlopen, as a Java VM does, and starts
// renders from several threads at once, in bursts. Before each burst, threads
// of its own use a module's thread-local storage and end, so that the
// engine's next thread starts reuse stacks with blocks listed (run it with
// fork_window preloaded to watch those starts). With "churn" the host also
// starts such threads of its own while the renders start, as a Java VM's
// pools do (QV_FORK_WINDOW_ALL=1 watches those). The starts are renders of a
// template (the default, INPUT the template), image batches (INPUT a folder
// holding a filter template "filter" and a picture "photo.png") or cuts
// (INPUT the video).
//
//   dlopen_host LIBRARY INPUT OUTPUT_FOLDER TLS_MODULE BURSTS STARTS [churn] [render|image|cut]
// prints "renders W/N": W of the N starts ended whole (a render "end" with
// error 0, a batch or cut 0). Between the library's load and the first start,
// as a service that loaded it might, the host changes its working folder to
// $DLOPEN_HOST_THEN_CHDIR and points the link $DLOPEN_HOST_THEN_LINK (written
// LINK=TARGET) to another target, when they are set.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One start of the host's kind into the output named `out` (no suffix); true
// when it ended whole. The function is found in `engine`, or null.
using StartOne = std::function<bool(const std::string& out)>;

template <class F>
F find(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

StartOne renders(void* engine, const std::string& templatePath) {
    using Create = int (*)(unsigned long*, const char*, const char*, int);
    using SetFlag = int (*)(unsigned long*, bool);
    using Start = int (*)(unsigned long*, void (*)(unsigned long*, const char*));
    using Status = const char* (*)(unsigned long*);
    using Error = int (*)(unsigned long*);
    using Release = void (*)(unsigned long*);
    const auto create = find<Create>(engine, "ve_create_render_process");
    const auto software = find<SetFlag>(engine, "ve_render_process_set_use_hardware_encoder");
    const auto start = find<Start>(engine, "ve_render_process_start");
    const auto status = find<Status>(engine, "ve_render_process_status");
    const auto error = find<Error>(engine, "ve_render_process_error");
    const auto release = find<Release>(engine, "ve_render_process_release");
    if (!create || !software || !start || !status || !error || !release) return nullptr;
    return [=](const std::string& out) {
        const std::string file = out + ".mp4";
        unsigned long handle = 0;
        create(&handle, templatePath.c_str(), file.c_str(), 0);
        software(&handle, false);
        const int result = start(&handle, nullptr);
        const bool whole = strcmp(status(&handle), "end") == 0 && error(&handle) == 0;
        if (!whole)
            fprintf(stderr, "dlopen_host: %s ended %s, %d, its start %d\n", file.c_str(), status(&handle),
                    error(&handle), result);
        release(&handle);
        return whole;
    };
}

// The image and cut functions are C++ ones: found by their mangled names.
StartOne images(void* engine, const std::string& folder) {
    using Create = int (*)(unsigned long*, std::vector<std::string>, std::string);
    using AddFilter = int (*)(unsigned long*, std::string);
    using Start = int (*)(unsigned long*);
    using Release = void (*)(unsigned long*);
    const auto create = find<Create>(engine, "_Z30ve_create_render_image_processPmSt6vectorINSt7__cxx1112basic_"
                                             "stringIcSt11char_traitsIcESaIcEEESaIS6_EES6_");
    const auto addFilter = find<AddFilter>(
        engine, "_Z34ve_render_image_process_add_filterPmNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    const auto start = find<Start>(engine, "_Z29ve_render_image_process_startPm");
    const auto release = find<Release>(engine, "_Z31ve_render_image_process_releasePm");
    if (!create || !addFilter || !start || !release) return nullptr;
    return [=](const std::string& out) {
        if (mkdir(out.c_str(), 0755) != 0) return false;
        unsigned long handle = 0;
        create(&handle, {folder + "/photo.png"}, out + "/");
        addFilter(&handle, folder + "/filter");
        const int result = start(&handle);
        if (result != 0) fprintf(stderr, "dlopen_host: the batch into %s ended %d\n", out.c_str(), result);
        release(&handle);
        return result == 0;
    };
}

StartOne cuts(void* engine, const std::string& video) {
    using Create = int (*)(unsigned long*, std::string, std::string, int);
    using Start = int (*)(unsigned long*);
    using Release = void (*)(unsigned long*);
    const auto create = find<Create>(engine, "_Z28ve_create_render_cut_processPmNSt7__cxx1112basic_stringIcSt11char_"
                                             "traitsIcESaIcEEES5_N8Quorvane4Core17RenderCutTaskTypeE");
    const auto start = find<Start>(engine, "_Z27ve_render_cut_process_startPm");
    const auto release = find<Release>(engine, "_Z29ve_render_cut_process_releasePm");
    if (!create || !start || !release) return nullptr;
    return [=](const std::string& out) {
        const std::string file = out + ".mp4";
        unsigned long handle = 0;
        create(&handle, video, file, 2);  // a video's cut
        const int result = start(&handle);
        if (result != 0) fprintf(stderr, "dlopen_host: the cut into %s ended %d\n", file.c_str(), result);
        release(&handle);
        return result == 0;
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool churn = false, usage = argc < 7;
    std::string kind = "render";
    for (int i = 7; i < argc; ++i) {
        if (strcmp(argv[i], "churn") == 0) churn = true;
        else if (strcmp(argv[i], "render") == 0 || strcmp(argv[i], "image") == 0 || strcmp(argv[i], "cut") == 0)
            kind = argv[i];
        else usage = true;
    }
    if (usage) {
        fprintf(stderr,
                "usage: dlopen_host LIBRARY INPUT OUTPUT_FOLDER TLS_MODULE BURSTS STARTS [churn] [render|image|cut]\n");
        return 2;
    }
    const std::string input = argv[2], outputs = argv[3];
    const int bursts = atoi(argv[5]), starts = atoi(argv[6]);
    void* engine = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* module = dlopen(argv[4], RTLD_NOW | RTLD_LOCAL);
    if (!engine || !module) {
        fprintf(stderr, "dlopen_host: %s\n", dlerror());
        return 2;
    }
    if (const char* folder = getenv("DLOPEN_HOST_THEN_CHDIR")) {
        if (chdir(folder) != 0) {
            perror("dlopen_host: chdir");
            return 2;
        }
    }
    if (const char* relink = getenv("DLOPEN_HOST_THEN_LINK")) {
        const std::string both = relink, link = both.substr(0, both.find('=')), staged = link + ".new";
        if (both.find('=') == std::string::npos || symlink(both.substr(both.find('=') + 1).c_str(), staged.c_str()) != 0 ||
            rename(staged.c_str(), link.c_str()) != 0) {
            perror("dlopen_host: relink");
            return 2;
        }
    }
    using Touch = void (*)(int);
    const auto touch = find<Touch>(module, "qv_host_touch");
    const StartOne startOne =
        kind == "image" ? images(engine, input) : kind == "cut" ? cuts(engine, input) : renders(engine, input);
    if (!startOne || !touch) {
        fprintf(stderr, "dlopen_host: a symbol is missing\n");
        return 2;
    }

    std::atomic<int> whole{0};
    for (int burst = 0; burst < bursts; ++burst) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < starts; ++i) {
            callers.emplace_back([&, i] {
                const std::string out = outputs + "/b" + std::to_string(burst) + "-" + std::to_string(i);
                ready.fetch_add(1);
                while (!go.load()) usleep(100);
                if (startOne(out)) whole.fetch_add(1);
            });
        }
        while (ready.load() < starts) usleep(100);
        // Threads of the host that used a module's thread-local storage and
        // ended: their stacks wait in the cache for the engine's next thread
        // starts, each with a block listed.
        std::vector<std::thread> used;
        for (int i = 0; i < 16; ++i) used.emplace_back([touch, i] { touch(i); });
        for (std::thread& t : used) t.join();
        std::atomic<int> ended{0};
        std::thread churner;
        if (churn) {
            // Until every render of the burst has ended, the host keeps
            // starting threads that use the module's storage and end.
            churner = std::thread([&] {
                for (int i = 0; ended.load() < starts; ++i) {
                    std::thread([touch, i] { touch(i); }).join();
                    usleep(1000);
                }
            });
        }
        go.store(true);
        for (std::thread& t : callers) {
            t.join();
            ended.fetch_add(1);
        }
        if (churner.joinable()) churner.join();
    }
    printf("renders %d/%d\n", whole.load(), bursts * starts);
    fflush(stdout);
    return 0;
}
