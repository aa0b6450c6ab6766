// Files and folders a process removes when a signal ends it: a table of
// fixed size that a signal handler walks with system calls only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Quorvane {
namespace Core {

namespace LeftoverFiles {

// How many paths the table holds.
constexpr size_t kCapacity = 256;

// From now on this process keeps the paths it is given, in an empty table.
// Called by a process that will remove them itself (a render child, right
// after the fork, while it has one thread); until then add() keeps nothing.
// Processes it forks later add to the same table (shared memory).
void enable();
// Whether add() keeps paths.
bool enabled();
// Keeps `path` (a file, or with `folder` a folder and what it holds) to be
// removed by removeAll(). Any thread may call it, while removeAll() runs too;
// a path is never taken out again. False when nothing was kept: not enabled,
// the table is full or the path too long.
bool add(const std::string& path, bool folder = false);
// Removes every path kept; only system calls, so a signal handler may call
// it. Folders are removed with what they hold, links not followed. A
// program named by setRunningProgram() is killed and waited for first, so
// that it writes nothing after the removal.
void removeAll();
// The program this process runs and waits for right now (the mux's ffmpeg),
// or 0 once it has been waited for.
void setRunningProgram(pid_t pid);

}  // namespace LeftoverFiles

}  // namespace Core
}  // namespace Quorvane
