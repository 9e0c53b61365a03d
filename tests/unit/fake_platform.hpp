#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "fake_window.hpp"
#include "shell/application.hpp"

namespace velmora::testing {

// Posted work waits in a queue until the test drains it on its own thread,
// which plays the main thread.
class FakeEventLoop : public shell::EventLoop {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    bool isMainThread() const override { return std::this_thread::get_id() == main_; }
    int run(std::function<void()> onReady) override {
        onReady();
        drain();
        return exitCode_;
    }
    void quit(int exitCode) override {
        exitCode_ = exitCode;
        quitRequested = true;
    }
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    bool quitRequested = false;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::thread::id main_ = std::this_thread::get_id();
    int exitCode_ = 0;
};

class FakePlatform : public shell::Platform {
  public:
    shell::EventLoop& eventLoop() override { return loop; }
    Result<std::unique_ptr<shell::Window>> createWindow(const shell::WindowSpec& spec,
                                                        shell::WebViewHooks) override {
        auto window = std::make_unique<FakeWindow>(spec.label);
        windows.push_back(window.get());
        return std::unique_ptr<shell::Window>(std::move(window));
    }
    Status installMenu(const shell::MenuBar& bar, std::function<void(shell::MenuAction)>) override {
        menu = bar;
        return {};
    }
    void presentDialog(const shell::DialogSpec&, shell::Window*,
                       std::function<void(int)>) override {}

    FakeEventLoop loop;
    std::vector<FakeWindow*> windows;
    std::optional<shell::MenuBar> menu;
};

// An application over the fake platform, with the configuration the build
// compiled in.
inline std::shared_ptr<const AppConfig> testConfig() {
    static auto config = buildAppConfig().value();
    return config;
}

}  // namespace velmora::testing
