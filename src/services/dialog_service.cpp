#include "services/dialog_service.hpp"

namespace velmora::services {

shell::ShellService makeDialogService(std::string pageScript) {
    shell::ShellService service;
    service.name = "dialog";
    service.pageScript = std::move(pageScript);
    return service;
}

}  // namespace velmora::services
