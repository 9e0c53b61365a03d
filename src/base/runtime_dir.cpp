/*
 * Tests the variable's text first, then the folder it names, and gives none at the first failed
 * test.
 */
#include "base/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/start_environment.hpp"

namespace velmora {

std::optional<std::filesystem::path> userRuntimeDir() {
    const char* dir = startEnv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/')
        return std::nullopt;
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // 077 covers the group and other bits: 0700 passes, 0750 leaves 050 and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    return std::filesystem::path(dir);
}

}  // namespace velmora
