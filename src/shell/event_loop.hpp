#pragma once

#include <chrono>
#include <functional>

namespace velmora::shell {

// The main-thread event loop. `post` may be called from any thread; posted
// work runs on the main thread in the order it was posted.
class EventLoop {
  public:
    virtual ~EventLoop() = default;
    virtual void post(std::function<void()> work) = 0;
    // Any thread. Runs `work` on the main thread once `delay` has passed;
    // nothing cancels it, so work that may be overtaken checks that it is
    // still wanted.
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
    // Runs until `quit`; `onReady` runs once, inside the loop, when it starts.
    // Returns the exit code given to `quit`.
    virtual int run(std::function<void()> onReady) = 0;
    // Any thread. The loop ends after the work already posted has run.
    virtual void quit(int exitCode) = 0;
    // Before `run`. While the loop runs, `handler` runs on the main thread
    // each time the session asks the process to end (logout, shutdown, a
    // terminal closed or interrupted) instead of the process dying at once.
    virtual void onEndRequested(std::function<void()> handler) = 0;
};

}  // namespace velmora::shell
