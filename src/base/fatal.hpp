#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace velmora {

// "thread '{thread}' failed at {file}:{line}:\n{message}\n"
std::string formatFatalDiagnostic(std::string_view thread, const std::source_location& where,
                                  std::string_view message);

// Start-up failures are fatal: the diagnostic goes to standard error and the
// process ends by SIGABRT, never by a normal exit.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace velmora
