#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/load_failure_class.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::app {

// The local page shown in place of a page that could not be reached. Its
// query says why ("why=network" or "why=unsafe"), when the shell tries again
// ("in=N" seconds) and what its "Tentar agora" button loads ("to=").
inline constexpr const char* kUnreachablePageUrl = "app://localhost/unreachable.html";

// Keeps a window whose page could not be reached from being a dead end. A
// main-frame load that failed for the network (or on a connection the engine
// would not trust) gives way to the local page; the load is tried again after
// 2 s, 4 s … up to 60 s (load_retry_schedule.hpp), and at once when the
// system says the network is available again. The first page that arrives
// ends it. One per window; main thread only.
class LoadRetry : public std::enable_shared_from_this<LoadRetry> {
  public:
    using Log = std::function<void(const std::string& line)>;

    LoadRetry(shell::ShellHandle app, std::string label, Log log);

    // Adds a retry for the window `label` to its web view's hooks, writing to
    // standard error; hooks already set there still run first.
    static void install(shell::ShellHandle& app, const std::string& label,
                        shell::WebViewHooks& hooks);

    // true: the failure is handled here (the engine shows no error text).
    bool onLoadFailed(const shell::LoadFailure& failure);
    void onLoadCommitted(const std::string& url);
    void onNetworkChanged(bool available);

    static std::string unreachablePageUrl(LoadFailureClass why, std::chrono::seconds wait,
                                          const std::string& target);

  private:
    void load(std::uint64_t generation, std::string url);
    void watchNetwork();

    shell::ShellHandle app_;
    std::string label_;
    Log log_;
    std::string target_;            // the page to load again
    int failures_ = 0;              // in a row, since the last page arrived
    std::uint64_t generation_ = 0;  // a newer failure or page overtakes a pending load
    bool waiting_ = false;
    // The network's return brings one try per failure: a monitor that reports
    // change after change must not turn into a reload loop.
    bool networkTryLeft_ = false;
    bool watchingNetwork_ = false;
};

}  // namespace velmora::app
