#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::services {

// Reads one argument of a bridge command. Failures carry the bridge's
// argument text: "invalid args `{name}` for command `{command}`: {reason}".
class CommandArgs {
  public:
    CommandArgs(const nlohmann::json& args, std::string_view command)
        : args_(args), command_(command) {}

    Result<std::string> requiredString(std::string_view name) const;
    // Absent and null are both "not given".
    Result<std::optional<std::string>> optionalString(std::string_view name) const;
    // The raw member, or nothing when absent or null.
    const nlohmann::json* optional(std::string_view name) const;

    std::unexpected<Error> invalid(std::string_view name, std::string_view reason) const;

  private:
    const nlohmann::json& args_;
    std::string command_;
};

// How the JSON reader names a value it did not expect.
std::string describeJsonType(const nlohmann::json& value);

}  // namespace velmora::services
