#include "base/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora {

std::string formatFatalDiagnostic(std::string_view thread, const std::source_location& where,
                                  std::string_view message) {
    std::string out = "thread '";
    out += thread;
    out += "' failed at ";
    out += where.file_name();
    out += ":" + std::to_string(where.line()) + ":\n";
    out += message;
    out += "\n";
    return out;
}

void fatal(std::string_view message, std::source_location where) {
    char name[32] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The process that runs main() is named after the executable; call its
    // thread "main" as every diagnostic reader expects.
    std::string thread = (getpid() == gettid()) ? "main" : name;
    std::string text = formatFatalDiagnostic(thread, where, message);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
    std::abort();
}

}  // namespace velmora
