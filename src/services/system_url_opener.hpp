#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/process.hpp"

namespace velmora::services {

// Hands a URL to the desktop's default handler, or to a named application,
// and waits for the outcome: success only when the program exits with 0.
class SystemUrlOpener {
  public:
    explicit SystemUrlOpener(std::string openerProgram) : program_(std::move(openerProgram)) {}

    Status open(const std::string& url, const std::optional<std::string>& application = {}) const;

    // The same program, started for the default handler without waiting:
    // the caller decides how long the outcome is worth waiting for.
    Result<ChildProcess> start(const std::string& url) const;

  private:
    Result<std::vector<std::string>> command(const std::string& url,
                                             const std::optional<std::string>& application) const;

    std::string program_;
};

// Opens URLs for one thread, one after another, without waiting on a
// program that stays: xdg-open may keep a browser it started in the
// foreground until the browser quits. Each run gets `patience`; one still
// running then is kept and reaped later, and while `maxKept` are kept the
// next URL waits for the oldest. Outcomes are not reported.
class PatientUrlOpener {
  public:
    PatientUrlOpener(std::string openerProgram, std::chrono::milliseconds patience,
                     std::size_t maxKept)
        : opener_(std::move(openerProgram)), patience_(patience), maxKept_(maxKept) {}

    void open(const std::string& url);

  private:
    SystemUrlOpener opener_;
    std::chrono::milliseconds patience_;
    std::size_t maxKept_;
    std::deque<ChildProcess> kept_;
};

}  // namespace velmora::services
