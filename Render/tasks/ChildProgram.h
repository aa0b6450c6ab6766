// The library's own small program that a forked render child executes right
// after the fork, so that the render runs in a clean process image: nothing
// of the caller's threads (their stacks, locks, thread-local blocks, which a
// fork copies in whatever state they were) is in it. The fork hands the
// program a sealed in-memory file: its role, the process-wide settings a
// caller made (locale, log, picture budget, script and painter limits, the
// YUV drawing choice, the font registry) and the role's own record; the
// program reads it and goes on where the forked child would have.
#pragma once

#include <initializer_list>
#include <string>

#include "common/QVCommon.h"
#include "foundation/FlatRecord.h"

namespace ChildProgram {

// "quorvane/qv-render-child" in the folder of the library that holds this
// code; "" when it is not there or cannot be run (one WARNING per process:
// children then render in the fork itself).
const std::string& path();

// A record for `role`: its header and the process-wide settings, to which
// the role appends its own.
Quorvane::Core::FlatWriter begin(const char* role);

// In a forked child: runs the program with the record file `record` and the
// descriptors of `keep` open (every other descriptor but 0-2 is closed in
// it); returns only when it could not be run, with errno, the descriptors
// unchanged but closed on exec.
void exec(int record, std::initializer_list<int> keep);

}  // namespace ChildProgram

// The program's body: argv is {name, record descriptor}. Returns an exit code
// only when the record cannot be taken over.
extern "C" VE_EXPORT int qv_child_program_main(int argc, char** argv);
