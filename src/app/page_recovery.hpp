#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/restart_schedule.hpp"
#include "services/message_dialog.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::app {

// The local page that says the platform stopped, with a button that brings
// it back; with "?in=N" it says the platform is reloaded in N seconds.
inline constexpr const char* kStoppedPageUrl = "app://localhost/stopped.html";

// How long a page may stop answering before the user is asked, and how long
// after "wait" the user is asked again while it still does not answer.
inline constexpr std::chrono::seconds kAskAfter{10};
inline constexpr std::chrono::seconds kAskAgainAfter{30};

inline constexpr const char* kHungTitle = "A plataforma não está respondendo";
inline constexpr const char* kHungReload = "Recarregar";
inline constexpr const char* kHungWait = "Aguardar";
inline constexpr const char* kHungMessage =
    "A página da plataforma Velmora FT parou de responder: os preços desta janela podem estar "
    "desatualizados.\n\nVocê pode aguardar que ela volte a responder ou recarregá-la.";

// Keeps a window's page from ever standing still as if it were live. When the
// page's process ends, it loads the page again (see RestartSchedule) and
// writes one line on standard error; when the page stops answering, it asks
// the user whether to wait or reload, and takes the question back if the page
// answers again first. One per window; main thread only.
class PageRecovery : public std::enable_shared_from_this<PageRecovery> {
  public:
    using Now = std::function<RestartSchedule::Clock::time_point()>;
    using Log = std::function<void(const std::string& line)>;

    PageRecovery(shell::ShellHandle app, std::string label, Now now, Log log);

    // Adds a recovery for the window `label` to its web view's hooks, on the
    // steady clock, writing to standard error.
    static void install(shell::ShellHandle& app, const std::string& label,
                        shell::WebViewHooks& hooks);

    void onPageProcessEnded(shell::WebView& view, shell::PageProcessEnd end);
    void onResponsivenessChanged(bool responsive);

    // What to load after the page's process ended on `current`: the page
    // itself when the navigation policy lets the view go there and a load
    // can bring it back, else the platform origin. The waiting page stands
    // for the page it waits to reload.
    std::string reloadTarget(const std::string& current) const;

  private:
    void load(std::uint64_t generation, std::string url);
    void askAfter(std::chrono::seconds delay);
    void ask();
    void takeQuestionBack();
    shell::WebView* view() const;

    shell::ShellHandle app_;
    std::string label_;
    Now now_;
    Log log_;
    RestartSchedule schedule_;
    std::string lastPage_;              // the page the waiting page stands for
    std::uint64_t loadGeneration_ = 0;  // a newer end overtakes a pending load
    std::uint64_t askGeneration_ = 0;   // a newer answer or end overtakes a pending question
    bool responsive_ = true;
    std::optional<services::ShownDialog> question_;
};

}  // namespace velmora::app
