/*
 * Holds one process-wide copy of the environment that serves lookups and children once the flag is
 * set; before that, both use the live environment. The flag is set last, so a reader that sees it
 * finds the copy complete.
 */
#include "base/start_environment.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velmora {
namespace {

struct Copy {
    std::vector<std::string> entries;
    std::vector<char*> forChildren;
};

Copy& copy() {
    static Copy c;
    return c;
}

std::atomic<bool> captured{false};

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

void captureStartEnvironment() {
    if (captured.load())
        return;
    Copy& c = copy();
    for (char** entry = environ; entry && *entry; ++entry)
        c.entries.emplace_back(*entry);
    // Pointers are taken only once all strings are in: a growing vector would move the strings and
    // leave earlier pointers dangling.
    for (auto& entry : c.entries) {
        auto name = nameOf(entry);
        if (name != "DESKTOP_STARTUP_ID" && name != "XDG_ACTIVATION_TOKEN")
            c.forChildren.push_back(entry.data());
    }
    c.forChildren.push_back(nullptr);
    captured.store(true);
}

const char* startEnv(const char* name) {
    if (!captured.load())
        return std::getenv(name);
    for (const auto& entry : copy().entries) {
        if (nameOf(entry) == name)
            return entry.c_str() + std::strlen(name) + 1;
    }
    return nullptr;
}

char* const* childEnvironment() {
    if (!captured.load())
        return environ;
    return copy().forChildren.data();
}

}  // namespace velmora
