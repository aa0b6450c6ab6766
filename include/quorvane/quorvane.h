// Quorvane video template engine: the render-process API for native callers.
//
// Create a record in a handle slot, store options with the setters, start the
// render (it runs in a forked child; the call returns when the child has
// ended), poll status, progress, error code and rendered information, and
// release the record. The result codes are listed in tasks/TaskResult.h and
// in docs/error-codes.md.
//
// The image process (tasks/RenderImageProcess.h: photos through filter
// templates and watermarks) and the cut process (tasks/RenderCutProcess.h: a
// video or GIF re-encoded into an MP4) are driven the same way through their
// own handle slots; their start answers 0 (success) or 1 (failure), the log
// tells why. docs/image-and-cut.md describes both.
//
// Logging: every engine line goes to standard output once the logger is set
// up; setLoggerLevel(6) keeps only fatal lines and turns FFmpeg's, the
// encoders' and the ffmpeg program's own lines down (docs/output.md says
// what is still printed). Forked renders inherit the
// level set before their start.
#pragma once

#include "common/QVCommon.h"
#include "log/corelog.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/TaskResult.h"
