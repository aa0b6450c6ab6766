// How a task draws and who draws the replacement texts.
#pragma once

namespace Quorvane {
namespace Core {

// 0: the system's EGL and GLES; any other value: the GL libraries of the local
// drivers folder; 1 also turns the hardware encoder off.
typedef int TaskRenderMode;
constexpr TaskRenderMode kTaskRenderModeDefault = 0;
constexpr TaskRenderMode kTaskRenderModeCPU = 1;

// 1: the engine's text engine draws the replaceable JSON's texts (default);
// 0: the external text painter draws them.
typedef int TaskDrawTextMode;
constexpr TaskDrawTextMode kTaskDrawTextExternal = 0;
constexpr TaskDrawTextMode kTaskDrawTextCore = 1;

}  // namespace Core
}  // namespace Quorvane
