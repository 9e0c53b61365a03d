/*
 * Searches a plain vector by name, so a pointer from find, null for an unknown name, points into
 * that vector and must not be kept across an add.
 */
#include "shell/service_registry.hpp"

#include <algorithm>

namespace velmora::shell {

void ServiceRegistry::add(ShellService service) {
    std::erase_if(services_, [&](const ShellService& s) { return s.name == service.name; });
    services_.push_back(std::move(service));
}

const ShellService* ServiceRegistry::find(std::string_view name) const {
    auto it = std::find_if(services_.begin(), services_.end(),
                           [&](const ShellService& s) { return s.name == name; });
    return it == services_.end() ? nullptr : &*it;
}

}  // namespace velmora::shell
