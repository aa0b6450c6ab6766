// FFmpeg's filter library (libavfilter), which only the cut's sound mix
// uses, loaded with dlopen where it is first needed: the engine and every
// child's program start without it and the 30 libraries it brings in.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#define QV_AVFILTER_FUNCTIONS(X)                                                                               \
    X(avfilter_graph_alloc)                                                                                    \
    X(avfilter_graph_free)                                                                                     \
    X(avfilter_graph_create_filter)                                                                            \
    X(avfilter_graph_parse_ptr)                                                                                \
    X(avfilter_graph_config)                                                                                   \
    X(avfilter_get_by_name)                                                                                    \
    X(avfilter_inout_alloc)                                                                                    \
    X(avfilter_inout_free)                                                                                     \
    X(av_buffersrc_add_frame)                                                                                  \
    X(av_buffersrc_write_frame)                                                                                \
    X(av_buffersink_get_frame)

namespace Quorvane {
namespace Core {

struct FFFilterLibrary {
#define QV_DECLARE_FILTER_FUNCTION(name) decltype(&::name) name = nullptr;
    QV_AVFILTER_FUNCTIONS(QV_DECLARE_FILTER_FUNCTION)
#undef QV_DECLARE_FILTER_FUNCTION

    // The library's functions, loaded once a process (any thread); null when
    // it cannot be loaded, with the cause in `cause` when given: the file
    // name and the loader's text.
    static const FFFilterLibrary* get(std::string* cause = nullptr);

    // The file loaded: the soname of the version built against (tests name
    // one that is missing before the first get()).
    static const char* sFile;
};

}  // namespace Core
}  // namespace Quorvane
