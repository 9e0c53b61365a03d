#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "services/window_state_record.hpp"
#include "shell/window.hpp"

namespace velmora::services {

// The shared table of records and the rules that move placements between the
// windows and the table. Window operations happen on the main thread; the
// table's mutex keeps the commands' workers out of the way.
class WindowStateStore {
  public:
    void replaceTable(WindowStateTable table);
    WindowStateTable snapshot() const;

    // Applies the saved record to the window, or records the window as it is
    // when there is none (a record equal to the default counts as none). The
    // first failing window operation ends it with that error.
    Status restore(shell::Window& window, std::uint32_t flags);

    // Makes sure the label has a record, so later events have one to update.
    void ensureRecord(const std::string& label);

    // The window's event, already known to belong to `label`.
    void onWindowEvent(shell::Window& window, const std::string& label, std::uint32_t flags,
                       const shell::WindowEvent& event);

    // Refreshes the records of the open windows, then hands the table over to
    // `write`; the first failing query ends it before anything is written.
    Status save(std::uint32_t flags, const std::function<shell::Window*(const std::string&)>& open,
                const std::function<Status(const WindowStateTable&)>& write);

  private:
    bool restoreRunning();

    mutable std::mutex tableMutex_;
    WindowStateTable table_;
    // Held for a whole restore; taken before the table's mutex, never after,
    // so the moves and resizes a restore causes find it held and are dropped.
    std::mutex restoreLock_;
};

// The record refreshed from the window. Size and position are left alone
// while the window is maximized or minimized, and a zero size never replaces
// a real one.
Status updateWindowState(shell::Window& window, WindowStateRecord& record, std::uint32_t flags);

}  // namespace velmora::services
