#include "services/opener_service.hpp"

namespace velmora::services {

shell::ShellService makeOpenerService(std::string pageScript) {
    shell::ShellService service;
    service.name = "opener";
    service.pageScript = std::move(pageScript);
    return service;
}

}  // namespace velmora::services
