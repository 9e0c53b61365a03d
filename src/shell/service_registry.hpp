#pragma once

#include <string_view>
#include <vector>

#include "shell/shell_service.hpp"

namespace velmora::shell {

// Services in registration order. Registering a name again removes the
// earlier entry and appends the new one, so names stay unique and the order
// is that of the last registrations.
class ServiceRegistry {
  public:
    void add(ShellService service);
    const std::vector<ShellService>& services() const { return services_; }
    const ShellService* find(std::string_view name) const;

  private:
    std::vector<ShellService> services_;
};

}  // namespace velmora::shell
