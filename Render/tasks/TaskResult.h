// Result codes that tasks and their process wrappers report.
#pragma once

namespace Quorvane {
namespace Core {

enum TaskResult : int {
    kTaskSuccess = 0,
    // No code of its own (also the render task's code before any result).
    kTaskFailed = -1,
    // The image or cut process failed.
    kTaskProcessFailed = 1,
    kTaskInvalidTemplate = 20001,
    kTaskMuxFailed = 20002,
    // The output's folder is missing or not writable, or its suffix names no writer.
    kTaskOutputInvalid = 20003,
    // A JSON text of the caller does not parse.
    kTaskCallerJsonInvalid = 20004,
    // A text layer has no font face at all.
    kTaskFontMissing = 20005,
    // The music is missing or has no audio that can be decoded.
    kTaskMusicInvalid = 20006,
    // Writing the intermediate video or audio beside the output failed (a
    // full disk, a lost folder).
    kTaskWriteFailed = 20007,
    // The `ffmpeg` program the mux runs is not found or does not start.
    kTaskMuxProgramMissing = 20008,
    // The render was cancelled: no output was made, the output path is as it was.
    kTaskCancelled = 20009,
    // The video writer could not open its encoder (its ERROR names the cause).
    kTaskWriterInput = 20020,
    // The video encoder failed on a frame, or its packets could not be
    // written out (its ERROR names the cause).
    kTaskEncodeFailed = 20021,
    kTaskForkFailed = 20040,
    // The render child made no progress toward its start in time (or did not
    // start within the start limit) and the parent ended it.
    kTaskStartDeadline = 20041,
    // The render child sent nothing for the stall deadline and the parent
    // ended it; the rendered information's "stalledIn" names where it stood.
    kTaskStallDeadline = 20042,
    // The render's message queue could not be made (the system's queues
    // used up, a memory limit): nothing was started.
    kTaskQueueFailed = 20043,
    // An output of a cut or image job would replace one of its own inputs.
    kTaskOutputIsInput = 20060,
    // A photo of an image job cannot be read as a picture.
    kTaskImageUnreadable = 20061,
    // A filter folder of an image job is missing or holds no filter template.
    kTaskFilterInvalid = 20062,
    // A filter's look-up effect of an image job has no usable table: the
    // images are written without that effect and the batch fails.
    kTaskFilterNotApplied = 20063,
    // The template script outlived its time limit and the render was ended.
    kTaskScriptTimeLimit = 20050,
    // The caller's main script is missing, not a regular file or unreadable.
    kTaskScriptMainInvalid = 20051,
    // A call of the caller's render delegate threw: the render ended as failed.
    kTaskDelegateThrew = 20070,
    // A shader of the engine did not compile or link: the render ended as
    // failed (a fault of the engine, never of the template).
    kTaskShaderFailed = 20080,
};

}  // namespace Core
}  // namespace Quorvane
