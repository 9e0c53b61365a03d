#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "services/window_state_record.hpp"

namespace velmora::services {

// Two-space indent, ": " between key and value, the ten members in their
// fixed order, no newline after the final "}".
std::string serializeWindowStates(const WindowStateTable& table);

// Strict: one object of labels, each an object with all ten keys exactly
// once or an array of the ten values in order. Anything else is an error.
Result<WindowStateTable> parseWindowStates(std::string_view text);

// $XDG_CONFIG_HOME/{identifier}, or ~/.config/{identifier}.
Result<std::filesystem::path> appConfigDir(std::string_view identifier);

Result<WindowStateTable> readWindowStateFile(const std::filesystem::path& file);

// Creates the folder and its parents as needed, then writes the table.
Status writeWindowStateFile(const std::filesystem::path& file, const WindowStateTable& table);

}  // namespace velmora::services
