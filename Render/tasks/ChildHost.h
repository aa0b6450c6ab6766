// One clean process per caller process that forks the render, image and cut
// children: started once from the library's program (the same exec and
// checks as a child's), it starts no thread, so each child it forks is as
// clean as an executed program, without paying the dynamic loader again.
// It is not the caller's child (a process forked only to fork it ends at
// once), so no wait of the caller's sees it; a caller that reaps orphans
// would get it as its child, and has none. The caller hands it each child's
// record and descriptors over a socket; the host forks, answers the pid, and
// relays the child's wait status, keeping the child unreaped (its pid not
// reused) until the caller has taken it. The host ends when the caller does
// (it holds a pidfd of the caller); its children then get their parent's
// death signal.
#pragma once

#include <sys/types.h>

#include <initializer_list>

#include "foundation/FlatRecord.h"

namespace ChildHost {

// Caller, before a child's fork: the host runs (started at the first call,
// and again after one ended); false when it cannot be (the program cannot be
// run, it refused, no pidfd of the caller) or where the caller reaps orphans
// (a child subreaper, or its pid namespace's init): children then take the
// exec road.
bool ready();

// Caller, with the child's record made: the host forks a child that runs the
// program's body on `record`, holding `fds` (and the record, 0-2 and the
// working folder) at the numbers they have here. The child's pid, or -1
// when the host cannot be used (then it is not used again until the next
// ready() starts another).
pid_t start(int record, std::initializer_list<int> fds);

// waitpid(pid, status, options) where `pid` is any child of this process; a
// child of the host is answered by the host: -1 with ECHILD when the host
// ended before it could tell (ERROR logged).
pid_t wait(pid_t pid, int* status, int options);

// In a child forked from the caller: drops the caller's end of the host.
void forgetInChild();

// In the program: the host's body on its record. Never returns.
[[noreturn]] void serve(Quorvane::Core::FlatReader& record);

// In a child the host forked: the host's pid; 0 in any other process.
pid_t hostOfThisChild();

}  // namespace ChildHost
