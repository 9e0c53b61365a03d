#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <optional>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_network_watch.hpp"
#include "shell/platform.hpp"

namespace velmora::gtk {

class GtkPlatform final : public shell::Platform {
  public:
    // Initialises GTK; fails without a display. The event loop is the
    // executable's: it exists before this module is loaded.
    static Result<std::unique_ptr<GtkPlatform>> create(shell::EventLoop& loop,
                                                       const std::string& identifier,
                                                       const std::string& applicationName);

    shell::EventLoop& eventLoop() override { return loop_; }
    Result<std::unique_ptr<shell::Window>> createWindow(const shell::WindowSpec& desc,
                                                        shell::WebViewHooks hooks) override;
    Status installMenu(const shell::MenuBar& menu,
                       std::function<void(shell::MenuAction)> onAction) override;
    shell::DialogId presentDialog(const shell::DialogSpec& desc, shell::Window* parent,
                                  std::function<void(int)> done) override;
    void dismissDialog(shell::DialogId id) override;
    void watchNetwork(std::function<void(bool available)> changed) override {
        network_.add(std::move(changed));
    }

    const std::optional<shell::MenuBar>& menu() const { return menu_; }
    const std::function<void(shell::MenuAction)>& menuHandler() const { return onMenuAction_; }

    // The one web context of the process, with persistent website data kept
    // under `dataFolderName` in the XDG data and cache folders, and a page
    // process ended past `pageMemoryLimitMb` (0: the engine's own limit).
    WebKitWebContext* webContext(const std::string& dataFolderName, unsigned pageMemoryLimitMb);

  private:
    explicit GtkPlatform(shell::EventLoop& loop) : loop_(loop) {}

    shell::EventLoop& loop_;
    GObjectPtr<WebKitWebContext> context_;
    std::optional<shell::MenuBar> menu_;
    std::function<void(shell::MenuAction)> onMenuAction_;
    // Dialogs still open, by the id their presenter was given.
    std::map<shell::DialogId, GtkWidget*> openDialogs_;
    shell::DialogId lastDialogId_ = 0;
    NetworkWatch network_;
};

}  // namespace velmora::gtk
