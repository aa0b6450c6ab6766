// Signal handling of the forked children: the one installer of their
// shutdown handlers, and for the image and cut children the lines their
// handlers write, made before the handlers are installed, so that a handler
// only writes and exits (async-signal-safe).
#pragma once

#include <initializer_list>

namespace ChildExitSignals {

// Prepares "<prefix> Child receive signo  pid  <pid>, signo = <n>" for
// SIGHUP, SIGTERM and SIGABRT.
void prepare(const char* prefix);
// For those signals: writes the prepared line to stderr, removes what the
// child keeps in LeftoverFiles (the program it runs first) and _exit(1);
// other signals are ignored.
void exitOnSignal(int signal);
// Installs handler for `signals` (each blocking the shutdown signals while it
// runs), unblocks the shutdown signals (ChildFork::restoreSignals) and asks
// for deathSignal when the parent dies, raising it at once when the parent
// died before.
void install(void (*handler)(int), std::initializer_list<int> signals, int deathSignal);
// The same for the prepared signals: SIGHUP, SIGTERM and SIGABRT.
void install(void (*handler)(int), int deathSignal);
// Flushes the C and C++ standard streams (before a fork or an _exit).
void flushOutput();

}  // namespace ChildExitSignals
