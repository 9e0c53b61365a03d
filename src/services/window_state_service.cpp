#include "services/window_state_service.hpp"

namespace velmora::services {

shell::ShellService makeWindowStateService(WindowStateOptions options) {
    shell::ShellService service;
    service.name = "window-state";
    (void)options;
    return service;
}

}  // namespace velmora::services
