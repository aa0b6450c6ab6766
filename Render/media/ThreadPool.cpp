/*
 * Workers block on taskSignal in take(), pop one task under queueLock and run it with no lock
 * held. Stopping clears the flag first, then wakes the workers and joins them.
 */
#include "media/ThreadPool.h"

namespace Quorvane {
namespace Core {

namespace {
constexpr int kWorkers = 3;
}

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool() {
    if (running.load()) stop();
}

void ThreadPool::start() {
    // The exchange lets just one of several callers create the threads.
    if (running.exchange(true)) return;
    SemaphoreLock lock(threadsLock);
    for (int i = 0; i < kWorkers; ++i) threads.push_back(new std::thread(&ThreadPool::threadLoop, this));
}

void ThreadPool::stop() {
    running = false;
    // One signal for each worker, so that those blocked in take() wake and see the cleared flag.
    taskSignal.signal(kWorkers);
    removeThread();
}

void ThreadPool::removeThread() {
    SemaphoreLock lock(threadsLock);
    for (std::thread* t : threads) {
        if (t->joinable()) t->join();
        delete t;
    }
    threads.clear();
}

void ThreadPool::addTask(const Task& task) {
    {
        SemaphoreLock lock(queueLock);
        tasks.push(task);
    }
    taskSignal.signal(1);
}

void ThreadPool::addTask(const std::function<void()>& fn) { addTask(Task(kTaskPriorityDefault, fn)); }

void ThreadPool::removeAllTask() {
    decltype(tasks) removed;
    SemaphoreLock lock(queueLock);
    tasks.swap(removed);
    // The removed tasks are destroyed after the lock is released.
}

std::function<void()> ThreadPool::take() {
    taskSignal.wait();
    std::function<void()> task;
    SemaphoreLock lock(queueLock);
    if (!tasks.empty() && running.load()) {
        // Only the function is moved out; the priority stays intact for the comparisons in pop().
        task = std::move(const_cast<Task&>(tasks.top()).second);
        tasks.pop();
        // A worker woken by stop() can use up a signal without taking its task, so each task taken
        // passes one on for the rest.
        if (!tasks.empty()) taskSignal.signal(1);
    }
    return task;
}

void ThreadPool::threadLoop() {
    while (running.load()) {
        std::function<void()> task = take();
        if (task && running.load()) task();
    }
}

}  // namespace Core
}  // namespace Quorvane
