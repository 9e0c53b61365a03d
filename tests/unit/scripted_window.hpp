/*
 * Stands in for real windows and their platform in tests of code that drives the shell interfaces.
 * A test sets a window's fields and its failing names, runs the procedure, drains the posted work
 * on its own thread and then reads the log and the changed fields. The platform hands each window
 * to its caller but keeps a plain pointer, so the test can still reach it. Two helpers supply the
 * shared configuration and an ordinary exit.
 */
#pragma once

#include <set>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "fake_platform.hpp"
#include "shell/application.hpp"
#include "shell/window.hpp"

namespace velmora::testing {

// A window whose state is plain data. Every operation is logged by name, and
// any operation or query named in `failing` fails, so tests can see where a
// procedure stops. (FakeWindow cannot fail.)
class ScriptedWindow : public shell::Window {
  public:
    explicit ScriptedWindow(std::string label = "main") : label_(std::move(label)) {}

    shell::Size size{800, 600};
    shell::Position position{100, 50};
    bool maximized = false, minimized = false, fullscreen = false, visible = true;
    bool decorated = true, resizable = true, focused = false;
    bool knowsPosition = true;  // false: as under Wayland
    std::string activationToken;
    // One 1920 by 1080 monitor at the origin. The default window spans 100 to 900 across and 50 to
    // 650 down, so it starts wholly inside it.
    std::vector<shell::Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}};
    // Holds method names exactly as passed to query and op, such as "isVisible" or "show". It is
    // read at each call, so a test can change it between steps.
    std::set<std::string> failing;
    std::vector<std::string> log;
    // Runs after each logged operation, as a window system that reports
    // changes at once would.
    std::function<void(const std::string&)> afterOp;
    std::vector<std::function<void(const shell::WindowEvent&)>> listeners;

    std::string label() const override { return label_; }
    shell::WebView& webView() override { return webView_; }

    Result<shell::Size> innerSize() const override { return query("innerSize", size); }
    Result<shell::Position> outerPosition() const override {
        return query("outerPosition", position);
    }
    Result<bool> isMaximized() const override { return query("isMaximized", maximized); }
    Result<bool> isMinimized() const override { return query("isMinimized", minimized); }
    Result<bool> isFullscreen() const override { return query("isFullscreen", fullscreen); }
    Result<bool> isVisible() const override { return query("isVisible", visible); }
    Result<bool> isDecorated() const override { return query("isDecorated", decorated); }
    Result<bool> isResizable() const override { return query("isResizable", resizable); }
    // This and positionKnown answer directly, so naming them in failing has no effect.
    std::vector<shell::Monitor> availableMonitors() const override { return monitors; }
    bool positionKnown() const override { return knowsPosition; }

    Status setInnerSize(shell::Size s) override {
        return op("setInnerSize", [&] { size = s; });
    }
    Status setOuterPosition(shell::Position p) override {
        return op("setOuterPosition", [&] { position = p; });
    }
    Status setDecorations(bool d) override {
        return op("setDecorations", [&] { decorated = d; });
    }
    Status setFullscreen(bool f) override {
        return op("setFullscreen", [&] { fullscreen = f; });
    }
    Status maximize() override {
        return op("maximize", [&] { maximized = true; });
    }
    Status unminimize() override {
        return op("unminimize", [&] { minimized = false; });
    }
    Status show() override {
        return op("show", [&] { visible = true; });
    }
    Status setFocus() override {
        return op("setFocus", [&] { focused = true; });
    }
    Status close() override {
        // Closing only leaves its name in the log. No field changes and no event goes out, so a
        // test that needs listeners to hear of it calls emit itself.
        return op("close", [] {});
    }
    Status useActivationToken(const std::string& token) override {
        return op("useActivationToken", [&] { activationToken = token; });
    }

    void addEventListener(std::function<void(const shell::WindowEvent&)> listener) override {
        listeners.push_back(std::move(listener));
    }
    // Calls the listeners in the order they were added. A listener must not add another from
    // inside the call, because growing the vector would invalidate the loop.
    void emit(const shell::WindowEvent& event) {
        for (auto& listener : listeners)
            listener(event);
    }

  private:
    // Queries are not logged, so a test can compare the log with the expected operations alone,
    // whatever the code asked in between.
    template <class T>
    Result<T> query(const std::string& name, T value) const {
        if (failing.contains(name))
            return fail(name + " failed");
        return value;
    }
    template <class F>
    Status op(const std::string& name, F apply) {
        // Logged before the failure check, so a failed attempt shows in the log too, while its
        // field keeps the old value because apply is not reached.
        log.push_back(name);
        if (failing.contains(name))
            return fail(name + " failed");
        apply();
        return {};
    }

    std::string label_;
    FakeWebView webView_;
};

// The fake platform, making scripted windows.
class ScriptedPlatform : public FakePlatform {
  public:
    Result<std::unique_ptr<shell::Window>> createWindow(const shell::WindowSpec& desc,
                                                        shell::WebViewHooks) override {
        auto window = std::make_unique<ScriptedWindow>(desc.label);
        // The pointer has to be taken before the move below empties the local one. It is not owned
        // here and is valid only while the caller keeps the window alive.
        scripted.push_back(window.get());
        return std::unique_ptr<shell::Window>(std::move(window));
    }
    // Runs the work posted so far, as the main thread would, without a loop.
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                // The lock covers only the taking of one item. It is released before the work
                // runs, so work that posts more finds the mutex free, and the next round picks
                // that up in the same drain.
                std::lock_guard lock(loop.mutex);
                if (loop.queue.empty())
                    return;
                work = std::move(loop.queue.front());
                loop.queue.pop_front();
            }
            work();
        }
    }
    // In order of creation, so the first window made is at index 0.
    std::vector<ScriptedWindow*> scripted;
};

// The configuration the build compiled in, built once.
inline std::shared_ptr<const AppConfig> testConfig() {
    // A function-local static is initialised once even when several threads get here together, as
    // tests that launch applications in parallel do.
    static auto config = buildAppConfig().value();
    return config;
}

// Ends the application the ordinary way: the exit sequence runs.
inline int runToExit(shell::Application& app) {
    // Asked for first, because run then occupies this thread until the application ends.
    app.handle().requestExit(0);
    return app.run();
}

}  // namespace velmora::testing
