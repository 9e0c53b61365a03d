// The window-state file on disk: what may be read, and how it is replaced.
#include "base/small_file.hpp"
#include "services/window_state_file.hpp"

namespace velmora::services {

Result<WindowStateTable> readWindowStateFile(const std::filesystem::path& file) {
    auto text = readSmallFile(file, kMaxWindowStateFileBytes, "a window-state file");
    if (!text)
        return std::unexpected(text.error());
    return parseWindowStates(*text);
}

Status writeWindowStateFile(const std::filesystem::path& file, const WindowStateTable& table) {
    return replaceSmallFile(file, serializeWindowStates(table));
}

}  // namespace velmora::services
