#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora {

// The shared worker pool. Some tasks block for the life of the process (the
// instance listener, a worker waiting out a restart), so an idle worker is
// reused when there is one and a new one is started otherwise: no task ever
// waits behind a blocked one.
class TaskRuntime {
  public:
    static TaskRuntime& shared();

    void spawn(std::function<void()> task);

  private:
    TaskRuntime() = default;
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
};

}  // namespace velmora
