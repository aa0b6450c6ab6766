// The engine's render, image-batch and cut starts as a host that loads the
// library with dlopen calls them: each found in the library's handle by its
// name (the image and cut functions are C++ ones, found by their mangled
// names). A start runs one job into the output named `out` (no suffix) and
// answers whether it ended whole (a render "end" with error 0, a batch or
// cut 0); one that did not says so on stderr after `who`.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace hosts {

using EngineStart = std::function<bool(const std::string& out)>;

template <class F>
F find(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// Renders of the template folder `templatePath` with the libx264 writer;
// null when a function is missing.
inline EngineStart renderStart(void* engine, const std::string& templatePath, const char* who) {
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
            fprintf(stderr, "%s: %s ended %s, %d, its start %d\n", who, file.c_str(), status(&handle),
                    error(&handle), result);
        release(&handle);
        return whole;
    };
}

// Batches of the one picture `photo` through the filter folder `filter`,
// into the folder `out`.
inline EngineStart imageStart(void* engine, const std::string& photo, const std::string& filter, const char* who) {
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
        create(&handle, {photo}, out + "/");
        addFilter(&handle, filter);
        const int result = start(&handle);
        if (result != 0) fprintf(stderr, "%s: the batch into %s ended %d\n", who, out.c_str(), result);
        release(&handle);
        return result == 0;
    };
}

// Cuts of the video `video`, its sound kept.
inline EngineStart cutStart(void* engine, const std::string& video, const char* who) {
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
        if (result != 0) fprintf(stderr, "%s: the cut into %s ended %d\n", who, file.c_str(), result);
        release(&handle);
        return result == 0;
    };
}

}  // namespace hosts
