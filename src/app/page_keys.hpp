#pragma once

#include <functional>
#include <string>

#include "app/shell_settings.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::app {

// What the page's keys do: reload (the navigation decision asked as for any
// load) and zoom, in steps, kept in the settings file so the page opens at
// the trader's zoom after a restart. Main thread only.
class PageKeys {
  public:
    using Save = std::function<Status(const ShellSettings&)>;
    using Log = std::function<void(const std::string& line)>;

    PageKeys(ShellSettings settings, Save save, Log log);

    // Adds the keys to the window's web view hooks, with the zoom read from
    // the settings file in the shell's configuration folder.
    static void install(shell::ShellHandle& app, const std::string& label,
                        shell::WebViewHooks& hooks);

    double zoom() const { return settings_.zoom; }
    void onKey(shell::WebView& view, shell::PageKey key);

  private:
    ShellSettings settings_;
    Save save_;
    Log log_;
};

}  // namespace velmora::app
