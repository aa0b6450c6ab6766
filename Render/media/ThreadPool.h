// Three worker threads that run queued tasks, smallest priority value first.
// The source cache drops the whole queue on every new frame, so clearing is
// cheap and fairness is not a goal.
#pragma once

#include <atomic>
#include <functional>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Semaphore.h"

namespace Quorvane {
namespace Core {

enum taskPriorityE : int32_t {
    kTaskPriorityHigh = 0,
    kTaskPriorityMedium = 1,
    kTaskPriorityDefault = 2,
};
using taskPriority = taskPriorityE;

class ThreadPool {
public:
    using Task = std::pair<taskPriority, std::function<void()>>;

    ThreadPool();
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void start();
    // Queued tasks stay queued; running ones finish before this returns.
    void stop();
    void addTask(const Task& task);
    void addTask(const std::function<void()>& fn);
    // Drops every queued task; running ones go on.
    void removeAllTask();
    bool isRunning() const { return running.load(); }

private:
    struct TaskPriorityCmp {
        bool operator()(const Task& a, const Task& b) const { return a.first > b.first; }
    };

    void removeThread();
    std::function<void()> take();
    void threadLoop();

    std::vector<std::thread*> threads;
    std::priority_queue<Task, std::vector<Task>, TaskPriorityCmp> tasks;
    std::atomic<bool> running{false};
    Semaphore threadsLock{1};
    Semaphore queueLock{1};
    Semaphore taskSignal{0};
};

}  // namespace Core
}  // namespace Quorvane
