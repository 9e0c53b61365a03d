#pragma once

// The one fake of the platform interface the unit tests share: an event loop
// the test drives, windows whose state is plain data and whose every step can
// be made to fail, and dialogs answered from a script.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "shell/application.hpp"
#include "shell/platform.hpp"

namespace velmora::testing {

// Posted work waits until the test's own thread (the "main thread") runs it:
// through `run` as the real loop does, or step by step with `drain`,
// `runUntil` and `discardPending`.
class FakeEventLoop : public shell::EventLoop {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        wake_.notify_all();
    }
    // Kept aside until the test fires it: time in these tests moves only
    // when the test says so.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        delayed.push_back({delay, std::move(work)});
    }
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    // Runs posted work until quit; gives up when nothing arrives for a while,
    // so a test that forgets to quit fails instead of hanging.
    int run(std::function<void()> onReady) override {
        post(std::move(onReady));
        while (!quitCode) {
            auto work = next(std::chrono::seconds(5));
            if (!work)
                return -1;
            work();
        }
        return *quitCode;
    }
    void quit(int code) override {
        post([this, code] { quitCode = code; });
    }
    void onEndRequested(std::function<void()> handler) override {
        endRequested = std::move(handler);
    }

    // Runs the delayed work posted so far, in the order it was posted, then
    // what it posted in turn.
    void fireDelayed() {
        std::vector<Delayed> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(delayed);
        }
        for (auto& d : due)
            d.work();
        drain();
    }

    // The delays of the work kept aside, in the order it was posted.
    std::vector<std::chrono::milliseconds> pendingDelays() {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& d : delayed)
            out.push_back(d.delay);
        return out;
    }

    // Runs the work posted so far, and whatever that work posts, then returns.
    void drain() {
        while (auto work = next(std::chrono::seconds(0)))
            work();
    }
    // Runs posted work until `done` holds, waiting for more when needed.
    void runUntil(const std::function<bool()>& done) {
        for (;;) {
            if (auto work = next(std::chrono::milliseconds(20)))
                work();
            else if (done())
                return;
        }
    }
    // Waits for `count` pieces of work, then drops them, as an event loop
    // that has ended does.
    void discardPending(std::size_t count) {
        std::deque<std::function<void()>> dropped;  // destroyed after the lock is let go
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return queue_.size() >= count; });
        dropped.swap(queue_);
    }

    std::optional<int> quitCode;
    // What the loop runs when the session asks the process to end.
    std::function<void()> endRequested;
    struct Delayed {
        std::chrono::milliseconds delay;
        std::function<void()> work;
    };
    std::vector<Delayed> delayed;

  private:
    std::function<void()> next(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, wait, [&] { return !queue_.empty(); }))
            return nullptr;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::thread::id mainThread_ = std::this_thread::get_id();
};

class FakeWebView : public shell::WebView {
  public:
    std::string label() const override { return "main"; }
    std::string currentUrl() const override { return url; }
    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void runEditCommand(shell::EditCommand command) override { edits.push_back(command); }
    void loadUrl(const std::string& u) override {
        loads.push_back(u);
        url = u;
    }
    // As the real view does, the end is reported from inside the call.
    void terminatePageProcess() override {
        ++terminations;
        if (hooks && hooks->onPageProcessEnded)
            hooks->onPageProcessEnded(*this, shell::PageProcessEnd::EndedByShell);
    }

    // Kept until the test answers them, as a page busy in a script does.
    void probe(std::function<void()> answered) override { probes.push_back(std::move(answered)); }
    void answerProbes() {
        auto pending = std::move(probes);
        probes.clear();
        for (auto& answered : pending)
            answered();
    }

    void reload(bool bypassCache) override { reloads.push_back(bypassCache); }
    double zoomLevel() const override { return zoom; }
    void setZoomLevel(double level) override { zoom = level; }

    std::string url;
    double zoom = 1.0;
    std::vector<bool> reloads;  // bypassing the cache or not
    std::vector<std::function<void()>> probes;
    std::vector<std::string> loads;
    int terminations = 0;
    const shell::WebViewHooks* hooks = nullptr;  // the window's, once created
    std::vector<std::string> scripts;
    std::vector<shell::EditCommand> edits;
};

// Every operation is logged by name, and any operation or query named in
// `failing` fails, so tests can see where a procedure stops.
class FakeWindow : public shell::Window {
  public:
    explicit FakeWindow(std::string label = "main", std::vector<std::string>* lifeLog = nullptr)
        : label_(std::move(label)), lifeLog_(lifeLog) {}
    ~FakeWindow() override {
        if (lifeLog_)
            lifeLog_->push_back("window destroyed: " + label_);
    }

    shell::Size size{800, 600};
    shell::Position position{100, 50};
    bool maximized = false, minimized = false, fullscreen = false, visible = true;
    bool decorated = true, resizable = true, focused = false;
    bool knowsPosition = true;  // false: as under Wayland
    std::string activationToken;
    std::vector<shell::Monitor> monitors{{{0, 0}, {1920, 1080}, 1.0}};
    std::set<std::string> failing;
    std::vector<std::string> log;
    // Runs after each logged operation, as a window system that reports
    // changes at once would.
    std::function<void(const std::string&)> afterOp;
    std::vector<std::function<void(const shell::WindowEvent&)>> listeners;
    FakeWebView view;

    std::string label() const override { return label_; }
    shell::WebView& webView() override { return view; }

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
        return op("close", [] {});
    }
    Status useActivationToken(const std::string& token) override {
        return op("useActivationToken", [&] { activationToken = token; });
    }
    Status requestAttention() override {
        return op("requestAttention", [] {});
    }

    void addEventListener(std::function<void(const shell::WindowEvent&)> listener) override {
        listeners.push_back(std::move(listener));
    }
    void emit(const shell::WindowEvent& event) {
        for (auto& listener : listeners)
            listener(event);
    }

  private:
    template <class T>
    Result<T> query(const std::string& name, T value) const {
        if (failing.contains(name))
            return fail(name + " failed");
        return value;
    }
    template <class F>
    Status op(const std::string& name, F apply) {
        log.push_back(name);
        if (failing.contains(name))
            return fail(name + " failed");
        apply();
        if (afterOp)
            afterOp(name);
        return {};
    }

    std::string label_;
    std::vector<std::string>* lifeLog_;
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
        auto window = std::make_unique<FakeWindow>(desc.label, lifeLog);
        window->view.url = desc.url;
        window->view.hooks = &hooks.back();
        windows.push_back(window.get());
        return std::unique_ptr<shell::Window>(std::move(window));
    }
    Status installMenu(const shell::MenuBar& m, std::function<void(shell::MenuAction)>) override {
        menu = m;
        return {};
    }
    // Answers at once with the next scripted response; with none left, as
    // if the user closed the dialog. kHold leaves the dialog open until the
    // test answers it with `answerOpen` or the caller dismisses it.
    shell::DialogId presentDialog(const shell::DialogSpec& desc, shell::Window* parent,
                                  std::function<void(int)> done) override {
        dialogs.push_back(desc);
        parents.push_back(parent);
        presentedOnMain.push_back(loop.isMainThread());
        int response = kClosed;
        if (!responses.empty()) {
            response = responses.front();
            responses.pop_front();
        }
        shell::DialogId id = dialogs.size();
        if (response == kHold)
            openDialogs.emplace_back(id, std::move(done));
        else
            done(response);
        return id;
    }
    void dismissDialog(shell::DialogId id) override {
        std::erase_if(openDialogs, [id](const auto& open) { return open.first == id; });
        dismissed.push_back(id);
    }
    void watchNetwork(std::function<void(bool available)> changed) override {
        networkListeners.push_back(std::move(changed));
    }
    // As the system's monitor reports it, on the main thread.
    void networkChanged(bool available) {
        auto listeners = networkListeners;
        for (auto& listener : listeners)
            listener(available);
    }
    std::vector<std::function<void(bool)>> networkListeners;

    // Answers the oldest dialog still open.
    void answerOpen(int response) {
        auto done = std::move(openDialogs.front().second);
        openDialogs.pop_front();
        done(response);
    }

    static constexpr int kClosed = -4;
    static constexpr int kHold = -100;
    std::deque<std::pair<shell::DialogId, std::function<void(int)>>> openDialogs;
    std::vector<shell::DialogId> dismissed;

    FakeEventLoop loop;
    bool failWindows = false;
    // Where windows note their destruction, when a test wants to see the order.
    std::vector<std::string>* lifeLog = nullptr;
    std::vector<shell::WindowSpec> descs;
    std::deque<shell::WebViewHooks> hooks;  // deque: views keep pointers to theirs
    std::vector<FakeWindow*> windows;
    std::optional<shell::MenuBar> menu;
    std::deque<int> responses;
    std::vector<shell::DialogSpec> dialogs;
    std::vector<shell::Window*> parents;
    std::vector<bool> presentedOnMain;
};

// A running application as services and the bridge see it, over the fake.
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
    // The windows' hooks and the kept states hold handles to the state; the
    // product's exit sequence lets go of them, and so does the end of a test.
    ~FakeShell() {
        shell::Application::exitSequence(*state);
        std::map<std::type_index, std::shared_ptr<void>> states;
        {
            std::lock_guard lock(state->statesMutex);
            states.swap(state->states);
        }
    }
    shell::ShellHandle handle() const { return shell::ShellHandle(state); }

    FakePlatform platform;
    std::shared_ptr<shell::AppState> state = std::make_shared<shell::AppState>();
};

// The configuration the build compiled in, built once.
inline std::shared_ptr<const AppConfig> testConfig() {
    static auto config = buildAppConfig().value();
    return config;
}

// Ends the application the ordinary way: the exit sequence runs.
inline int runToExit(shell::Application& app) {
    app.handle().requestExit(0);
    return app.run();
}

}  // namespace velmora::testing
