#include "app/app_menu.hpp"

#include "shell/default_menu.hpp"

namespace velmora::app {

Result<shell::MenuBar> buildAppMenu(shell::ShellHandle& app) {
    const auto& package = app.config().package;
    // On this desktop the name the system knows the program by is its
    // product name, as the bundle name is on macOS.
    return shell::buildDefaultMenu({package.productName, package.productName, package.versionText});
}

void onAppMenuAction(shell::ShellHandle& app, shell::MenuAction action) {
    // Quit leaves through the ordinary exit sequence: services see the exit
    // (the window state is saved), then resources are released.
    if (action == shell::MenuAction::Quit)
        app.requestExit(0);
}

}  // namespace velmora::app
