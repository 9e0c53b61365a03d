#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::app {

// What the trader chose in the shell itself and expects back at the next
// start; kept apart from the window-state file, whose format stays fixed.
struct ShellSettings {
    double zoom = 1.0;
    // Every member as read, those of a later version included, so a save
    // writes back what it does not know.
    nlohmann::json members = nlohmann::json::object();
};

inline constexpr const char* kShellSettingsFileName = "settings.json";
// A handful of members; anything larger is not a file this shell wrote.
inline constexpr std::size_t kMaxShellSettingsBytes = 16 * 1024;

// Strict: one JSON object, each key once; "zoom", when present, a number
// from 0.3 to 3. Anything else is an error, and none of it is used.
Result<ShellSettings> parseShellSettings(std::string_view text);
std::string serializeShellSettings(const ShellSettings& settings);

// The settings file in the shell's configuration folder.
class ShellSettingsFile {
  public:
    explicit ShellSettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

    // No file: the defaults. A file that cannot be read is not used either
    // (the defaults, and the error), and is not lost: the first save moves it
    // aside to "settings.json.damaged" before it writes a new one.
    Result<ShellSettings> load();
    Status save(const ShellSettings& settings);

  private:
    std::filesystem::path file_;
    bool keepAside_ = false;
};

}  // namespace velmora::app
