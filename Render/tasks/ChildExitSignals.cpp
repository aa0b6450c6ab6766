/*
 * Formats one message per shutdown signal ahead of time, so that the handler only looks its line
 * up by signal number. The pid enters the text at that moment, so prepare() has to run in the
 * child itself, before install().
 */
#include "tasks/ChildExitSignals.h"

#include "foundation/LeftoverFiles.h"
#include "tasks/ChildFork.h"
#include "tasks/RenderProcessSeams.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace ChildExitSignals {

namespace {

struct SignalLine {
    int signal;
    char text[96];
    size_t length;
};
// Lengths stay 0 until prepare() runs, so an earlier signal writes no text; install() reads these
// three entries by index.
SignalLine gLines[] = {{SIGHUP, {}, 0}, {SIGTERM, {}, 0}, {SIGABRT, {}, 0}};

}  // namespace

void prepare(const char* prefix) {
    const int pid = static_cast<int>(getpid());
    for (SignalLine& line : gLines) {
        const int n = snprintf(line.text, sizeof(line.text), "%s Child receive signo  pid  %d, signo = %d\n", prefix,
                               pid, line.signal);
        line.length = n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void exitOnSignal(int signal) {
    for (const SignalLine& line : gLines) {
        if (line.signal != signal) continue;
        ssize_t ignored = write(STDERR_FILENO, line.text, line.length);
        (void)ignored;
        Quorvane::Core::LeftoverFiles::removeAll();
        _exit(1);
    }
}

void install(void (*handler)(int), int deathSignal) {
    install(handler, {gLines[0].signal, gLines[1].signal, gLines[2].signal}, deathSignal);
}

void install(void (*handler)(int), std::initializer_list<int> signals, int deathSignal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ChildFork::addShutdownSignals(&action.sa_mask);
    // Comes before the unblocking below: a pending SIGTERM would otherwise meet the inherited
    // disposition and skip the handler.
    for (const int signal : signals) sigaction(signal, &action, nullptr);
    // The start forked with them blocked: one sent meanwhile arrives now.
    ChildFork::restoreSignals();
    if (const unsigned long delay = RenderProcessSeams::instance().handlersDelayMicros) usleep(delay);
    prctl(PR_SET_PDEATHSIG, deathSignal);
    // A parent that died before the death signal was asked for sends none.
    const pid_t parent = ChildFork::parentAtFork();
    // Parent 0 means none was recorded, so nothing is compared; an orphan has been reparented, so
    // getppid() differs.
    if (parent != 0 && getppid() != parent) raise(deathSignal);
}

void flushOutput() {
    // Goes first because cout by default passes its text to stdout, flushed next.
    std::cout.flush();
    fflush(stdout);
    fflush(stderr);
}

}  // namespace ChildExitSignals
