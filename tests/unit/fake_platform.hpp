#pragma once

// Fakes of the platform interface: an event loop that runs posted work when
// told to, windows that remember what was done to them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.hpp"

namespace velmora::testing {

class FakeEventLoop : public shell::EventLoop {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
        wake.notify_all();
    }
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread; }
    // Runs posted work until quit; gives up when nothing arrives for a while,
    // so a test that forgets to quit fails instead of hanging.
    int run(std::function<void()> onReady) override {
        post(std::move(onReady));
        std::unique_lock lock(mutex);
        while (!quitCode) {
            if (!wake.wait_for(lock, std::chrono::seconds(5), [&] { return !queue.empty(); })) {
                return -1;
            }
            auto work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
        return *quitCode;
    }
    void quit(int code) override {
        post([this, code] { quitCode = code; });
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::optional<int> quitCode;
    std::thread::id mainThread = std::this_thread::get_id();
};

class FakeWebView : public shell::WebView {
  public:
    std::string label() const override { return "main"; }
    std::string currentUrl() const override { return url; }
    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void runEditCommand(shell::EditCommand command) override { edits.push_back(command); }

    std::string url;
    std::vector<std::string> scripts;
    std::vector<shell::EditCommand> edits;
};

class FakeWindow : public shell::Window {
  public:
    explicit FakeWindow(std::string label = "main", std::vector<std::string>* log = nullptr)
        : label_(std::move(label)), log_(log) {}
    ~FakeWindow() override {
        if (log_)
            log_->push_back("window destroyed: " + label_);
    }

    std::string label() const override { return label_; }
    shell::WebView& webView() override { return view; }
    Result<shell::Size> innerSize() const override { return size; }
    Result<shell::Position> outerPosition() const override { return position; }
    Result<bool> isMaximized() const override { return maximized; }
    Result<bool> isMinimized() const override { return minimized; }
    Result<bool> isFullscreen() const override { return fullscreen; }
    Result<bool> isVisible() const override { return visible; }
    Result<bool> isDecorated() const override { return decorated; }
    Result<bool> isResizable() const override { return resizable; }
    std::vector<shell::Monitor> availableMonitors() const override { return monitors; }
    Status setInnerSize(shell::Size s) override { return record("size"), size = s, Status{}; }
    Status setOuterPosition(shell::Position p) override {
        return record("position"), position = p, Status{};
    }
    Status setDecorations(bool d) override {
        return record("decorations"), decorated = d, Status{};
    }
    Status setFullscreen(bool f) override { return record("fullscreen"), fullscreen = f, Status{}; }
    Status maximize() override { return record("maximize"), maximized = true, Status{}; }
    Status unminimize() override { return record("unminimize"), minimized = false, Status{}; }
    Status show() override { return record("show"), visible = true, Status{}; }
    Status setFocus() override { return record("focus"), Status{}; }
    Status close() override { return record("close"), Status{}; }
    void addEventListener(std::function<void(const shell::WindowEvent&)> l) override {
        listeners.push_back(std::move(l));
    }
    void emit(const shell::WindowEvent& event) {
        for (auto& l : listeners)
            l(event);
    }

    shell::Size size{1440, 900};
    shell::Position position{240, 90};
    bool maximized = false, minimized = false, fullscreen = false, visible = true, decorated = true,
         resizable = true;
    std::vector<shell::Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}};
    std::vector<std::string> calls;
    std::vector<std::function<void(const shell::WindowEvent&)>> listeners;
    FakeWebView view;

  private:
    void record(const std::string& call) { calls.push_back(call); }
    std::string label_;
    std::vector<std::string>* log_;
};

class FakePlatform : public shell::Platform {
  public:
    shell::EventLoop& eventLoop() override { return loop; }
    Result<std::unique_ptr<shell::Window>> createWindow(const shell::WindowSpec& desc,
                                                        shell::WebViewHooks h) override {
        if (failWindows)
            return fail("no display");
        descs.push_back(desc);
        hooks.push_back(std::move(h));
        auto window = std::make_unique<FakeWindow>(desc.label, log);
        windows.push_back(window.get());
        return std::unique_ptr<shell::Window>(std::move(window));
    }
    Status installMenu(const shell::MenuBar& m, std::function<void(shell::MenuAction)>) override {
        menu = m;
        return {};
    }
    void presentDialog(const shell::DialogSpec& desc, shell::Window*,
                       std::function<void(int)> done) override {
        dialogs.push_back(desc);
        pendingDialogs.push_back(std::move(done));
    }

    FakeEventLoop loop;
    bool failWindows = false;
    std::vector<std::string>* log = nullptr;
    std::vector<shell::WindowSpec> descs;
    std::vector<shell::WebViewHooks> hooks;
    std::vector<FakeWindow*> windows;
    std::optional<shell::MenuBar> menu;
    std::vector<shell::DialogSpec> dialogs;
    std::vector<std::function<void(int)>> pendingDialogs;
};

}  // namespace velmora::testing
