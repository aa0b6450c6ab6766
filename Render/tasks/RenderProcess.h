// The child's side of a forked render: its signal-handler slot and body.
#pragma once

#include <chrono>
#include <functional>

class RenderProcessData;
namespace Quorvane {
namespace Core {
class FlatReader;
}  // namespace Core
}  // namespace Quorvane

namespace RenderProcess {

// Called by signal_handler with the signal number; empty until a render
// child installs its handler.
extern std::function<void(int)> shutdown_handler;
// The plain handler installed for SIGTERM and SIGABRT in a render child.
void signal_handler(int signal);
// The child's body: runs the render described by its own copy of the record
// and ends the process with code 0; never returns.
[[noreturn]] void render_process_main(RenderProcessData* data);
// The body of the program a render child executes after the fork: takes over
// the child's record and what the fork handed it (the rest of `handover`)
// and renders as the forked child would; never returns.
[[noreturn]] void runExecutedChild(Quorvane::Core::FlatReader& handover);

// How long a started render child may go without sending any message before
// the parent ends it (SIGTERM, then SIGKILL) and reports the failure 20042. Default
// kDefaultStallTimeout; process-wide, read by the watch of a running start at
// each of its looks (at least once a second).
constexpr std::chrono::milliseconds kDefaultStallTimeout{300 * 1000};
void setStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds stallTimeout();

// True on a thread that is inside the status callback of this record.
bool inStatusCallbackOf(const RenderProcessData* data);

// Held while process-wide state that a render child copies (the font
// registry) is changed: no start forks meanwhile.
class ForkExclusion {
public:
    ForkExclusion();
    ~ForkExclusion();
    ForkExclusion(const ForkExclusion&) = delete;
    ForkExclusion& operator=(const ForkExclusion&) = delete;
};

}  // namespace RenderProcess
