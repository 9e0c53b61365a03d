#include "update/updater_service.hpp"

namespace velmora::update {

shell::ShellService makeUpdaterService() {
    shell::ShellService service;
    service.name = "updater";
    return service;
}

}  // namespace velmora::update
