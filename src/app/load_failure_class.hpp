#pragma once

#include "shell/web_view.hpp"

namespace velmora::app {

// What a failed main-frame load means for the window.
enum class LoadFailureClass {
    // The platform could not be reached (no route, name not resolved,
    // connection refused or reset, time-out): worth trying again.
    Network,
    // The engine refused the connection's security (a certificate, a TLS
    // handshake): never bypassed, but tried again (a captive portal may
    // clear).
    NotSafe,
    // A cancelled load, a refusal by the navigation policy, or a failure
    // that trying again cannot mend: the engine shows what it shows.
    NotOurs,
};

LoadFailureClass classifyLoadFailure(const shell::LoadFailure& failure);

}  // namespace velmora::app
