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
#include "tasks/ChildFork.h"

namespace ChildProgram {

// What the library pinned as it was loaded, whatever the working folder, a
// link switched or LD_LIBRARY_PATH say later: its own file (resolved then),
// its build-id and "quorvane/qv-render-child" in its folder, opened then and
// executed through that descriptor. path() is "" when the program cannot be
// run (one WARNING per process: children then render in the fork itself).
const std::string& path();
const std::string& library();
const std::string& buildId();

// The exit code of a program that could not take the child over (its
// library not loaded, not the caller's build): it writes that code and its
// cause to the note it was handed, which the parent names in its ERROR.
constexpr int kProgramFailed = 126;

// The names the program runs under: a child's, and the host's that forks
// the children (ChildHost).
constexpr const char* kChildName = "qv-render-child";
constexpr const char* kHostName = "qv-child-host";

// What the program of a child said in `said` as it could not take the
// child over; "" when it said nothing.
std::string failure(const ChildFork::ExitNote::Said& said);

// The wait status of an image or cut child that has ended, judged with what
// it noted in `note`: `waited` false when its status was lost to this
// process (SIGCHLD ignored, reaped elsewhere; a WARNING, and the code it
// noted decides), and a child that exited 0 without noting it (it never
// reported) fails with one ERROR, as does one whose program could not take
// it over (its cause named). `tag` begins the log lines, `kind` names the
// job of `output`.
int judgeExit(ChildFork::ExitNote& note, bool waited, int status, const char* tag, const char* kind, pid_t pid,
              const std::string& output);

// A record for `role`: its header and the process-wide settings, to which
// the role appends its own.
Quorvane::Core::FlatWriter begin(const char* role);

// In a forked child: runs the program with the record file `record`, the
// write end `note` of the child's ExitNote (-1 for none) and the descriptors
// of `keep` open; no other descriptor but 0-2 reaches it. Returns only when
// it could not be run, with the cause (the library file is no longer the
// one loaded, or the exec's error), the descriptors unchanged but closed on
// exec.
// `name` is the process's name (argv[0]), the host's or a child's.
const char* exec(int record, int note, std::initializer_list<int> keep, const char* name = kChildName);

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
// In the forked child, for a record >= 0: exec(record, note, keep); when
// that returns, a WARNING that the `kind` of `output` goes on in the fork,
// and the record is closed.
void execForked(int record, int note, std::initializer_list<int> keep, const char* kind, const std::string& output);
// In the program: that part of the record.
ForkedChild readForked(Quorvane::Core::FlatReader& record);
// In the program, once the role has read its settings too: a record not
// read whole ends the program with 2. Otherwise the program takes over what
// forkChild made of the child (ChildFork::adoptExecutedFork), its exit
// note, the caller's home for its confinement and the seams; the part's
// descriptors and `more` are closed on exec from now on.
void adoptForked(const ForkedChild& forked, const Quorvane::Core::FlatReader& record, std::initializer_list<int> more);

}  // namespace ChildProgram

// The program's body, called by the program once it has loaded the library:
// argv is {name, record descriptor}. Returns an exit code only when the
// record cannot be taken over.
extern "C" VE_EXPORT int qv_child_program_main(int argc, char** argv);
