#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace velmora::services {

// Hands a URL to the desktop's default handler, or to a named application,
// and waits for the outcome: success only when the program exits with 0.
class SystemUrlOpener {
  public:
    explicit SystemUrlOpener(std::string openerProgram) : program_(std::move(openerProgram)) {}

    Status open(const std::string& url, const std::optional<std::string>& application = {}) const;

  private:
    std::string program_;
};

}  // namespace velmora::services
