#include "services/single_instance_service.hpp"

namespace velmora::services {

shell::ShellService makeSingleInstanceService(SecondInstanceCallback onSecondInstance) {
    shell::ShellService service;
    service.name = "single-instance";
    (void)onSecondInstance;
    return service;
}

}  // namespace velmora::services
