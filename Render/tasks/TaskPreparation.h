// Everything a render does before its first frame: the GL device, the
// project and the output checked, the caller's inputs checked, fonts, the
// read-back buffer and work folder, the scene built (also by every pipeline
// copy), the caller's files the scene could not use counted, the sound
// tracks. It works on the task that holds it.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

class RenderTask;

class TaskPreparation {
public:
    explicit TaskPreparation(RenderTask& task) : mTask(task) {}
    TaskPreparation(const TaskPreparation&) = delete;
    TaskPreparation& operator=(const TaskPreparation&) = delete;

    // Everything before the first frame, in the steps below; false (with
    // the task's error set) when the render cannot start.
    bool prepare();
    // The scene-building steps of preparation, from the render context on;
    // a pipeline copy leaves out what the first pipeline did for the render
    // as a whole. False when the scene cannot be drawn.
    bool buildScene();
    // Videos whose pictures were refused for their size while drawing: the
    // caller's count as failed replacements.
    void countRefusedPictures();
    // Releases what preparation took (scene, GL context, frame buffer), sets
    // the error and answers false.
    bool abandonPrepare(int error);
    // Whether the address space the process may still map (RLIMIT_AS) holds
    // what a GL context maps; an ERROR naming the render's 20040 otherwise.
    bool roomForGLContext();

    // A JSON text of the caller (named by `input` in the log) can be read:
    // empty, or it parses. Lua data is read as JSON only when it starts, after
    // white space, with '{' or '['; other Lua data is left to the script.
    // Otherwise logs an error with the byte offset, line, column and the
    // parser's message, and answers false.
    static bool checkCallerJson(const std::string& text, const char* input, bool luaData = false);

private:
    // The output ratio and the GL device of the render mode.
    bool chooseGLDevice();
    // The template loaded, the output frame within the picture limits, the
    // output path, the mux program when there is sound.
    bool checkProjectAndOutput();
    // The caller's JSON texts, music and audio tracks, and main script.
    bool checkCallerInputs();
    // The system's fonts when no font is known, then the caller's folder.
    void loadFonts();
    // The read-back buffer, the work folder, the pipelines' project copy
    // and worker processes.
    bool allocateFrameAndFolders();
    // The caller's files the scene could not use, counted in the render's
    // information.
    void countFailedReplacements();
    // The render's duration, the sound of its videos and the music as tracks.
    bool addSoundTracks();
    // False, with an error naming the layer, when a text source of the scene
    // would find no font face at all.
    bool textsHaveAFace();
    // The caller's main script is a regular file that can be read (a
    // relative name is taken from the script folder); else one ERROR line.
    bool scriptMainUsable();

    RenderTask& mTask;
};

}  // namespace Core
}  // namespace Quorvane
