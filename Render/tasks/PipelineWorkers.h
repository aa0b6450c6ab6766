// Drawing pipelines in processes of their own. llvmpipe rasterises the
// contexts of one process one scene at a time, so pipelines on threads of one
// process wait for each other; a forked worker has a GL driver of its own.
//
// A spawner process is forked before this process brings up any GL context
// (a child may only start its GL driver afresh); the workers are its
// children, forked when the parent asks for them, so the parent pays one
// fork before its first frame. Each worker waits for the parent's word:
// build its scene (or end), then draw frame after frame into a shared slot
// of its own. Words travel as 8-byte numbers on a socket per worker; a
// worker that dies closes its socket, and the parent sees it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace Quorvane {
namespace Core {

class PipelineWorkers {
public:
    // The worker's side, handed to its main function.
    class Worker {
    public:
        // The next word: kBuild and the GL driver's threads, then frame after
        // frame to draw; -1 when the parent is done.
        long long next();
        // Where the worker reads its frames back to (the frame's bytes).
        unsigned char* slot() const { return mSlot; }
        // Answers a word: the frames of the scene built or kFailed, then
        // each frame drawn.
        void reply(long long word);

    private:
        friend class PipelineWorkers;
        int mIn = -1;
        int mOut = -1;
        unsigned char* mSlot = nullptr;
    };
    using Main = std::function<void(Worker& worker)>;

    static constexpr long long kBuild = -2;
    // Tests: a worker asked for this frame ends half a second later, as if
    // it crashed while drawing it.
    static long long sEndAtFrameForTests;
    static constexpr long long kFailed = -4;

    // Room for `count` workers sharing a slot of `frameBytes` each with this
    // process; each, once asked for, runs `main` and ends. None when the
    // spawner cannot be forked.
    PipelineWorkers(int count, size_t frameBytes, const Main& main);
    // Ends and reaps every worker still running.
    ~PipelineWorkers();
    PipelineWorkers(const PipelineWorkers&) = delete;
    PipelineWorkers& operator=(const PipelineWorkers&) = delete;

    int count() const { return int(mWorkers.size()); }
    // Starts worker `k` and asks it to build its scene, its GL driver
    // drawing with `threads` threads.
    void build(int k, int threads);
    // Waits for worker `k`'s scene; true when it has `frames` frames like
    // this process's and the worker is ready to draw.
    bool built(int k, long long frames, const std::atomic<bool>& cancelled);
    // Worker `k`'s frame `frame`, or null when the worker failed or the
    // render was cancelled meanwhile.
    const unsigned char* draw(int k, long long frame, const std::atomic<bool>& cancelled);
    // Tells worker `k` to end and reaps it.
    void end(int k);
    // Ends every worker still running.
    void endAll();
    // The largest resident size each ended worker reached, added up.
    long long peakResidentBytes() const { return mPeakBytes; }

private:
    struct Remote {
        pid_t pid = -1;
        int to = -1;    // words to the worker
        int from = -1;  // words from the worker
        bool ended = false;
    };
    // In the spawner: forks worker after worker; never returns.
    [[noreturn]] void spawnerLoop(int socket, const Main& main);
    // Worker `k`'s process, started when it has none; false when it failed.
    bool spawn(int k);
    void reap(pid_t pid);
    // The worker's next word within `limitMs`; false when it ended, failed,
    // was cancelled or took longer (it is killed then).
    bool await(Remote& remote, long long& word, int limitMs, const std::atomic<bool>* cancelled);

    std::vector<Remote> mWorkers;
    pid_t mSpawner = -1;
    int mSpawnerSocket = -1;
    unsigned char* mSlots = nullptr;
    size_t mSlotsBytes = 0;
    size_t mFrameBytes = 0;
    std::atomic<long long> mPeakBytes{0};
};

}  // namespace Core
}  // namespace Quorvane
