#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell_handle.hpp"

namespace velmora::app {

// Whether a window's page still answers when nobody touches it. WebKit
// notices a page that stopped answering only when it sends the page input,
// and a trader may watch prices for hours without a click. So once a second
// the page's process is asked to run an empty script: three beats without an
// answer report that the page stopped answering, and the next answer reports
// that it answers again. Main thread only.
class PageHeartbeat : public std::enable_shared_from_this<PageHeartbeat> {
  public:
    static constexpr std::chrono::seconds kBeat{1};
    static constexpr int kBeatsWithoutAnswer = 3;
    // A page stuck in a loop keeps its probes; a few are enough to tell.
    static constexpr int kMostInFlight = 3;

    using Report = std::function<void(bool responsive)>;

    PageHeartbeat(shell::ShellHandle app, std::string label, Report report);

    // The first beat, one beat from now; the beats end with the window.
    void start();
    // Probes in flight died with the page's process; the next one asks anew.
    void onPageProcessEnded();
    // The engine shows (true) or closed (false) a dialog for the page: a
    // prompt, a question before leaving, a password, a file chooser. The
    // page's process may wait on the trader as long as it stays open, which
    // is no hang: no beat counts meanwhile, and a page reported stopped is
    // reported answering again. The count starts afresh when the last closes.
    void onDialog(bool shown);

  private:
    void beat();

    shell::ShellHandle app_;
    std::string label_;
    Report report_;
    std::uint64_t generation_ = 0;
    int inFlight_ = 0;
    int beatsWithoutAnswer_ = 0;
    int dialogsOpen_ = 0;
    bool reportedStopped_ = false;
};

}  // namespace velmora::app
