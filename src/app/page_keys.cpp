/*
 * Turns page keys into reloads and zoom steps on the web view. install() loads the settings once
 * and hands the stored zoom to the hooks; from then on onKey() changes the live view first and
 * saves afterwards, so a failed save costs only a log line.
 */
#include "app/page_keys.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/page_zoom.hpp"
#include "services/window_state_file.hpp"

namespace velmora::app {

PageKeys::PageKeys(ShellSettings settings, Save save, Log log)
    : settings_(std::move(settings)), save_(std::move(save)), log_(std::move(log)) {}

void PageKeys::install(shell::ShellHandle& app, const std::string&, shell::WebViewHooks& hooks) {
    auto log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto folder = services::appConfigDir(app.config().package.identifier);
    std::shared_ptr<ShellSettingsFile> file;
    ShellSettings settings;
    if (folder) {
        file = std::make_shared<ShellSettingsFile>(*folder / kShellSettingsFileName);
        auto loaded = file->load();
        if (loaded)
            settings = std::move(*loaded);
        else
            log("settings: " + loaded.error().message + "; the page opens at 100 %");
    }
    // Shares the object that loaded the file, since that load decides whether a save must first
    // move a damaged file aside. Without a folder zoom still works, but each save fails and is
    // logged.
    auto save = [file](const ShellSettings& chosen) -> Status {
        if (!file)
            return fail("no home folder");
        return file->save(chosen);
    };
    auto keys = std::make_shared<PageKeys>(std::move(settings), save, log);
    hooks.zoomLevel = keys->zoom();
    // The hook's copy of the pointer keeps the PageKeys alive after install() returns.
    hooks.onPageKey = [keys](shell::WebView& view, shell::PageKey key) { keys->onKey(view, key); };
}

void PageKeys::onKey(shell::WebView& view, shell::PageKey key) {
    ZoomChange change = ZoomChange::Reset;
    switch (key) {
        case shell::PageKey::Reload:
            view.reload(false);
            return;
        case shell::PageKey::ReloadBypassingCache:
            view.reload(true);
            return;
        case shell::PageKey::ZoomIn:
            change = ZoomChange::In;
            break;
        case shell::PageKey::ZoomOut:
            change = ZoomChange::Out;
            break;
        case shell::PageKey::ZoomReset:
            break;
    }
    double level = zoomAfter(view.zoomLevel(), change);
    // At a limit nothing changes: zooming in at 3.0 gives 3.0 again, so neither the view nor the
    // file is touched.
    if (std::abs(level - view.zoomLevel()) < 1e-9)
        return;
    view.setZoomLevel(level);
    settings_.zoom = level;
    // The page keeps its zoom either way; only the next start would not.
    if (auto saved = save_(settings_); !saved)
        log_("settings: " + saved.error().message);
}

}  // namespace velmora::app
