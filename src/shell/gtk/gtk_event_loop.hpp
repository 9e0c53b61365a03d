#pragma once

#include <glib.h>

#include <atomic>
#include <thread>

#include "shell/event_loop.hpp"

namespace velmora::gtk {

// The GLib main loop. Posted work goes through idle sources of one priority,
// which GLib dispatches in the order they were added.
class GtkEventLoop final : public shell::EventLoop {
  public:
    GtkEventLoop();
    ~GtkEventLoop() override;

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    bool isMainThread() const override;
    int run(std::function<void()> onReady) override;
    void quit(int exitCode) override;

  private:
    GMainLoop* loop_;
    std::thread::id mainThread_;
    std::atomic<int> exitCode_{0};
};

}  // namespace velmora::gtk
