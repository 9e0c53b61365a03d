#include "app/second_instance.hpp"

#include "app/main_window.hpp"

namespace velmora::app {

void onSecondInstance(shell::ShellHandle app, std::vector<std::string>, std::string,
                      std::string activationToken) {
    bringMainWindowForward(std::move(app), std::move(activationToken));
}

void bringMainWindowForward(shell::ShellHandle app, std::string activationToken) {
    // The token goes first: a Wayland compositor raises a window only when it
    // is presented with the token of the launch that asked for it.
    if (!activationToken.empty()) {
        app.runOnMain([app, token = std::move(activationToken)] {
            if (auto* window = app.window(kMainWindowLabel))
                (void)window->useActivationToken(token);
        });
    }
    // Three separate requests, in this order, each finding the window afresh:
    // one that fails must not keep the next from running.
    app.runOnMain([app] {
        if (auto* window = app.window(kMainWindowLabel))
            (void)window->unminimize();
    });
    app.runOnMain([app] {
        if (auto* window = app.window(kMainWindowLabel))
            (void)window->show();
    });
    app.runOnMain([app] {
        if (auto* window = app.window(kMainWindowLabel))
            (void)window->setFocus();
    });
}

}  // namespace velmora::app
