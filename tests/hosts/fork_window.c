/* Preloaded into a host of the engine (LD_PRELOAD) to watch the one moment
   that breaks a forked child's heap in a host that loads the engine with
   dlopen (a Java VM, for one): a thread start on a reused stack frees that
   stack's thread-local blocks (those of modules loaded with dlopen) outside
   the thread library's lock; a child forked between that free and the
   start's end inherits the stack with the freed blocks still listed, and
   frees them again when it joins threads of its own.

   pthread_create, free and fork are taken over: when a thread start made by
   the engine frees a block, it holds on (up to 300 ms) until another thread
   has forked, so that a fork that may happen then does happen then. A child
   forked while such a start is between its free and its end is broken from
   its first thread start on (that start, or the cache trimming of a later
   join, frees the blocks again): such a start says so on stderr and ends the
   child with 86; a child that executes a program first is whole. At the
   host's exit one line on stderr counts the moments: "fork-window: windows
   S, forked-in-window K". With
   QV_FORK_WINDOW_ALL=1 in the environment the host's own thread starts are
   held the same way, which shows what the host's threads can do that the
   library cannot prevent. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void __libc_free(void*);

enum { kWindowMicros = 300000, kBrokenExit = 86 };

static int (*realCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static pid_t (*realFork)(void);
static atomic_int startsInWindow;
static atomic_uint forks;
static atomic_int windows;
static atomic_int forkedInWindow;
/* Per thread; a preloaded module's thread-local storage is static. */
static __thread int engineStarting;
static __thread int inWindow;
static int holdAll;
/* This process was forked in a window and has not executed a program since. */
static int broken;

__attribute__((constructor)) static void setUp(void) {
    realCreate = dlsym(RTLD_NEXT, "pthread_create");
    realFork = dlsym(RTLD_NEXT, "fork");
    const char* all = getenv("QV_FORK_WINDOW_ALL");
    holdAll = all && strcmp(all, "1") == 0;
    void* frames[2];
    backtrace(frames, 2); /* loads the unwinder now, not inside a thread start */
}

__attribute__((destructor)) static void report(void) {
    char line[96];
    const int n = snprintf(line, sizeof line, "fork-window: windows %d, forked-in-window %d\n",
                           atomic_load(&windows), atomic_load(&forkedInWindow));
    if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0) return;
}

/* Whether the engine's code is on the calling stack. */
static int calledByEngine(void) {
    void* frames[12];
    const int n = backtrace(frames, 12);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && strstr(info.dli_fname, "libquorvane")) return 1;
    }
    return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    if (broken) {
        static const char line[] = "fork-window: a thread started in a child forked while a thread start was "
                                   "freeing a reused stack's blocks\n";
        if (write(STDERR_FILENO, line, sizeof line - 1) < 0) _exit(kBrokenExit);
        _exit(kBrokenExit);
    }
    const int engine = holdAll || calledByEngine();
    engineStarting += engine;
    const int result = realCreate(thread, attr, body, arg);
    engineStarting -= engine;
    if (inWindow) {
        inWindow = 0;
        atomic_fetch_sub(&startsInWindow, 1);
    }
    return result;
}

void free(void* block) {
    __libc_free(block);
    if (!block || !engineStarting || inWindow) return;
    /* The start has freed a block of the stack it reuses and not yet ended. */
    inWindow = 1;
    atomic_fetch_add(&windows, 1);
    atomic_fetch_add(&startsInWindow, 1);
    const unsigned before = atomic_load(&forks);
    for (int waited = 0; waited < kWindowMicros && atomic_load(&forks) == before; waited += 1000) usleep(1000);
}

pid_t fork(void) {
    const pid_t pid = realFork();
    if (pid == 0) {
        /* This process's copy of the count is its value at the fork. */
        if (atomic_load(&startsInWindow) > 0) broken = 1;
        return 0;
    }
    if (pid > 0) {
        if (atomic_load(&startsInWindow) > 0) atomic_fetch_add(&forkedInWindow, 1);
        atomic_fetch_add(&forks, 1);
    }
    return pid;
}
