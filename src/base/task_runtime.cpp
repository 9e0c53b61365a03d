/*
 * Queues tasks under one mutex for detached threads, which release it while a task runs and wait
 * when the queue is empty.
 */
#include "base/task_runtime.hpp"

#include <thread>

namespace velmora {

TaskRuntime& TaskRuntime::shared() {
    // Never destroyed: workers may still be blocked when the process exits.
    static TaskRuntime* runtime = new TaskRuntime();
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // The new task is already in the queue: 2 idle workers and 2 tasks give 2 > 1 and a wake-up, 1
    // idle worker and 2 tasks a new thread.
    if (idle_ > queue_.size() - 1) {
        wake_.notify_one();
        return;
    }
    lock.unlock();
    std::thread([this] { workerLoop(); }).detach();
}

void TaskRuntime::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (queue_.empty()) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace velmora
