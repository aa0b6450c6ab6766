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
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EngineStarts.h"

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
    const auto touch = hosts::find<Touch>(module, "qv_host_touch");
    const hosts::EngineStart startOne =
        kind == "image"  ? hosts::imageStart(engine, input + "/photo.png", input + "/filter", "dlopen_host")
        : kind == "cut" ? hosts::cutStart(engine, input, "dlopen_host")
                        : hosts::renderStart(engine, input, "dlopen_host");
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
