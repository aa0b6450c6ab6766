// Signal handling of the image and cut children: the lines their handlers
// write are made before the handlers are installed, so that a handler only
// writes and exits (async-signal-safe).
#pragma once

namespace ChildExitSignals {

// Prepares "<prefix> Child receive signo  pid  <pid>, signo = <n>" for
// SIGHUP, SIGTERM and SIGABRT.
void prepare(const char* prefix);
// For those signals: writes the prepared line to stderr, removes what the
// child keeps in LeftoverFiles (the program it runs first) and _exit(1);
// other signals are ignored.
void exitOnSignal(int signal);
// Installs handler for those signals (each blocking the others while it
// runs), unblocks them (ChildFork::restoreSignals) and asks for deathSignal
// when the parent dies.
void install(void (*handler)(int), int deathSignal);
// Flushes the C and C++ standard streams (before a fork or an _exit).
void flushOutput();

}  // namespace ChildExitSignals
