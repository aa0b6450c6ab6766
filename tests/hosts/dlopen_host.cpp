// A host that loads the engine with dlopen, as a Java VM does, and starts
// renders from several threads at once, in bursts. Before each burst, threads
// of its own use a module's thread-local storage and end, so that the
// engine's next thread starts reuse stacks with blocks listed (run it with
// fork_window preloaded to watch those starts). With "churn" the host also
// starts such threads of its own while the renders start, as a Java VM's
// pools do (QV_FORK_WINDOW_ALL=1 watches those).
//
//   dlopen_host LIBRARY TEMPLATE OUTPUT_FOLDER TLS_MODULE BURSTS STARTS [churn]
// prints "renders W/N": W of the N renders ended "end" with error 0.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7 && !(argc == 8 && strcmp(argv[7], "churn") == 0)) {
        fprintf(stderr, "usage: dlopen_host LIBRARY TEMPLATE OUTPUT_FOLDER TLS_MODULE BURSTS STARTS [churn]\n");
        return 2;
    }
    const std::string templatePath = argv[2], outputs = argv[3];
    const int bursts = atoi(argv[5]), starts = atoi(argv[6]);
    const bool churn = argc == 8;
    void* engine = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* module = dlopen(argv[4], RTLD_NOW | RTLD_LOCAL);
    if (!engine || !module) {
        fprintf(stderr, "dlopen_host: %s\n", dlerror());
        return 2;
    }
    using Create = int (*)(unsigned long*, const char*, const char*, int);
    using SetFlag = int (*)(unsigned long*, bool);
    using Start = int (*)(unsigned long*, void (*)(unsigned long*, const char*));
    using Status = const char* (*)(unsigned long*);
    using Error = int (*)(unsigned long*);
    using Release = void (*)(unsigned long*);
    using Touch = void (*)(int);
    const auto create = reinterpret_cast<Create>(dlsym(engine, "ve_create_render_process"));
    const auto software = reinterpret_cast<SetFlag>(dlsym(engine, "ve_render_process_set_use_hardware_encoder"));
    const auto start = reinterpret_cast<Start>(dlsym(engine, "ve_render_process_start"));
    const auto status = reinterpret_cast<Status>(dlsym(engine, "ve_render_process_status"));
    const auto error = reinterpret_cast<Error>(dlsym(engine, "ve_render_process_error"));
    const auto release = reinterpret_cast<Release>(dlsym(engine, "ve_render_process_release"));
    const auto touch = reinterpret_cast<Touch>(dlsym(module, "qv_host_touch"));
    if (!create || !software || !start || !status || !error || !release || !touch) {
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
                const std::string out = outputs + "/b" + std::to_string(burst) + "-" + std::to_string(i) + ".mp4";
                unsigned long handle = 0;
                create(&handle, templatePath.c_str(), out.c_str(), 0);
                software(&handle, false);
                ready.fetch_add(1);
                while (!go.load()) usleep(100);
                start(&handle, nullptr);
                if (strcmp(status(&handle), "end") == 0 && error(&handle) == 0) whole.fetch_add(1);
                else fprintf(stderr, "dlopen_host: %s ended %s, %d\n", out.c_str(), status(&handle), error(&handle));
                release(&handle);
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
