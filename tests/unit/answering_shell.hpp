#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "config/app_config.hpp"
#include "shell/application.hpp"
#include "shell/platform.hpp"

namespace velmora::testing {

// A main loop the test drives: posted work waits until the test's own thread
// (the "main thread") runs it.
class DrivenEventLoop final : public shell::EventLoop {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        wake_.notify_all();
    }
    bool isMainThread() const override { return std::this_thread::get_id() == main_; }
    int run(std::function<void()>) override { return 0; }
    void quit(int) override {}

    // Runs posted work until `done` holds, waiting for more when needed.
    void runUntil(const std::function<bool()>& done) {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return !queue_.empty(); });
                if (queue_.empty()) {
                    if (done())
                        return;
                    continue;
                }
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    // Waits for `count` pieces of work, then drops them, as an event loop
    // that has ended does.
    void discardPending(std::size_t count) {
        std::deque<std::function<void()>> dropped;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return queue_.size() >= count; });
            dropped.swap(queue_);
        }
    }

  private:
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// Records each dialog and answers it with the next scripted response.
class AnsweringPlatform final : public shell::Platform {
  public:
    shell::EventLoop& eventLoop() override { return loop; }
    Result<std::unique_ptr<shell::Window>> createWindow(const shell::WindowSpec&,
                                                        shell::WebViewHooks) override {
        return fail("no windows here");
    }
    Status installMenu(const shell::MenuBar&, std::function<void(shell::MenuAction)>) override {
        return {};
    }
    void presentDialog(const shell::DialogSpec& desc, shell::Window* parent,
                       std::function<void(int)> done) override {
        dialogs.push_back(desc);
        parents.push_back(parent);
        presentedOnMain.push_back(loop.isMainThread());
        done(responses.empty() ? -4 : responses.front());
        if (!responses.empty())
            responses.pop_front();
    }

    DrivenEventLoop loop;
    std::deque<int> responses;
    std::vector<shell::DialogSpec> dialogs;
    std::vector<shell::Window*> parents;
    std::vector<bool> presentedOnMain;
};

// A running application as services and the bridge see it, over the fakes.
struct FakeShell {
    explicit FakeShell(const CommandAccessTable* table = nullptr, std::string key = "the-key") {
        auto config = std::make_shared<AppConfig>();
        config->package.productName = "Velmora FT";
        if (table)
            config->accessTable = [table]() -> const CommandAccessTable& { return *table; };
        state->config = config;
        state->platform = &platform;
        state->options.invokeKey = std::move(key);
    }
    shell::ShellHandle handle() const { return shell::ShellHandle(state); }

    AnsweringPlatform platform;
    std::shared_ptr<shell::AppState> state = std::make_shared<shell::AppState>();
};

}  // namespace velmora::testing
