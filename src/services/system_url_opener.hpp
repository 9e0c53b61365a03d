#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace velmora::services {

// Hands a URL to the desktop: runs the opener program with the URL as its one
// argument, or the named application with the URL, and waits for it. Success
// is a clean exit with status 0; output goes nowhere.
class SystemUrlOpener {
  public:
    explicit SystemUrlOpener(std::string program) : program_(std::move(program)) {}

    Status open(const std::string& url,
                const std::optional<std::string>& with = std::nullopt) const;

  private:
    std::string program_;
};

}  // namespace velmora::services
