// The library's own small program that a forked render child executes right
// after the fork, so that the render runs in a clean process image: nothing
// of the caller's threads (their stacks, locks, thread-local blocks, which a
// fork copies in whatever state they were) is in it. The fork hands the
// program a sealed in-memory file: its role, the process-wide settings a
// caller made (locale, log, picture budget, script and painter limits, the
// YUV drawing choice, the font registry) and the role's own record; the
// program reads it and goes on where the forked child would have.
#pragma once

#include <cstdint>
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

// What an image or cut start hands its child's program besides the role's
// own settings, written in forkChild's copy right before the fork: the
// parent, the starting thread's signal mask (before forkChild blocks the
// shutdown signals), the record of the files the child makes
// (LeftoverRecords), the write end of its ExitNote and the scalar test seams
// it runs with.
struct ForkedChild {
    int parent = 0;
    std::string mask;
    int madeFiles = -1;
    int exitNote = -1;
    uint64_t startDelayMicros = 0;
    uint64_t handlersDelayMicros = 0;
};

// Parent: begin(role) followed by that part.
Quorvane::Core::FlatWriter beginForked(const char* role, int madeFiles, int exitNote);
// Parent: the record in its file for exec(); -1 with a WARNING that the
// `kind` of `output` goes on in a fork of its caller when the system has no
// file for it.
int seal(const Quorvane::Core::FlatWriter& record, const char* kind, const std::string& output);
// In the forked child, for a record >= 0: exec(record, keep); when that
// returns, a WARNING that the `kind` of `output` goes on in the fork, and
// the record is closed.
void execForked(int record, std::initializer_list<int> keep, const char* kind, const std::string& output);
// In the program: that part of the record.
ForkedChild readForked(Quorvane::Core::FlatReader& record);
// In the program, once the role has read its settings too: a record not
// read whole ends the program with 2. Otherwise the program takes over what
// forkChild made of the child (ChildFork::adoptExecutedFork), its exit
// note, the caller's home for its confinement and the seams; the part's
// descriptors and `more` are closed on exec from now on.
void adoptForked(const ForkedChild& forked, const Quorvane::Core::FlatReader& record, std::initializer_list<int> more);

}  // namespace ChildProgram

// The program's body: argv is {name, record descriptor}. Returns an exit code
// only when the record cannot be taken over.
extern "C" VE_EXPORT int qv_child_program_main(int argc, char** argv);
