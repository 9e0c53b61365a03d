#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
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
    // SIGTERM, SIGHUP and SIGINT, through GLib's signal sources, which only
    // wake the loop when a signal comes.
    void onEndRequested(std::function<void()> handler) override;

  private:
    GMainLoop* loop_;
    std::thread::id mainThread_;
    std::atomic<int> exitCode_{0};
    std::function<void()> onEndRequested_;
};

}  // namespace velmora::gtk
