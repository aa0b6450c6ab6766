// Test seams of the forked render. They are plain library globals, set by a
// test before it starts a render and read by the child after the fork.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

class RenderProcessData;

struct RenderProcessSeams {
    // Runs in the child in place of the render task when set.
    std::function<void(RenderProcessData*)> childBody;
    // Runs in the child first thing after the fork, when set, with the
    // child's own record; it ends the child itself. (Under AddressSanitizer a
    // child that allocates may wait for ever on an allocator lock that
    // another thread of the parent held at the fork.)
    void (*childAtFork)(const RenderProcessData*) = nullptr;
    // An image or cut child sleeps this long before it asks for its
    // parent's death signal (a child the scheduler has not run yet).
    unsigned long handlersDelayMicros = 0;
    // The child sleeps this long before it begins its render.
    unsigned long startDelayMicros = 0;
    // The parent's message receiver sleeps this long before it takes the
    // first message (a parent too busy to run it).
    unsigned long receiverDelayMicros = 0;
    // An image child dies by SIGSEGV as it begins to read or draw this
    // image (as on a picture that crashes its reader).
    std::string imageCrashesOn;
    // The child's program lists on stderr the descriptors open as it takes
    // the child over ("qv-render-child holds descriptors: 0 1 2 ...").
    bool listDescriptors = false;
    // The child kills itself with SIGKILL right after it has sent "start".
    bool killAfterStart = false;
    // The host of this process's children (ChildHost) stops itself with
    // SIGSTOP before its greeting (a host that neither greets nor ends).
    bool hostStopsBeforeGreeting = false;
    // Runs in the parent as its start reaches a step: "watcher" before it
    // forks the watcher, "child" before it forks the render child.
    void (*parentAtStep)(const char* step) = nullptr;
    // Sees every signal that the parent sends to a render child.
    std::function<void(pid_t pid, int signal)> onSignal;

    static RenderProcessSeams& instance();
};
