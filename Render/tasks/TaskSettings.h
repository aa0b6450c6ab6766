// What the caller set on a render task before its start: the values of the
// setters, read by the task's collaborators (preparation, frame loop,
// drawing pipelines, painter texts). Preparation fills in what the caller
// left open (the asset folder, the script's full name).
#pragma once

#include <string>
#include <vector>

#include "tasks/TaskRenderMode.h"

namespace Quorvane {
namespace Core {

struct TaskSettings {
    // 0: a template folder; 1: a blank clip of a given size.
    int clipMode = 0;
    bool loopAsset = true;
    float bitrateControl = 0.25f;
    std::string advanceReplaceableJson;
    std::vector<std::string> replaceablePaths;
    std::string assetDir;
    std::string luaMainFile;
    std::string luaDir;
    std::string luaData;
    // Plain prefix of snapshot names: prefix + frame + ".png".
    std::string snapshotDir;
    std::vector<int> snapFrames;
    std::string fontDir;
    TaskDrawTextMode drawTextMode = kTaskDrawTextCore;
    bool useHardwareEncoder = true;
    TaskRenderMode taskRenderMode = kTaskRenderModeDefault;
    // An output ratio of 0 or less that was refused; preparation fails on it.
    bool outputRatioRefused = false;
    int refusedOutputRatio = 0;
    // The caller's replaceable JSON did not parse.
    bool replaceableJsonInvalid = false;
    bool enableOutputFile = true;
    bool enableVideoBuffer = false;
    // Frame count x width x height x 4 bytes of the output size, caller-owned.
    unsigned char* videoBuffer = nullptr;
    // The process ends right after the task: the encoder's memory, the scene
    // and GL are left to it.
    bool processEndsWithTask = false;
    // Frames that show the same as the one before are handed on undrawn.
    bool repeatUnchangedFrames = true;
    // The delegate changes nothing in the scene between frames.
    bool delegateLeavesScene = false;
};

}  // namespace Core
}  // namespace Quorvane
