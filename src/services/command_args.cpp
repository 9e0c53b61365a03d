/*
 * Reads string arguments from a command's JSON and turns each mismatch into one uniform error
 * text. The two string readers return the value or an error built by invalid(), with
 * describeJsonType naming what was found. The JSON is held by reference, so it must outlive the
 * CommandArgs and the pointers that optional() returns.
 */
#include "services/command_args.hpp"

namespace velmora::services {

std::string describeJsonType(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer";
        case nlohmann::json::value_t::number_float:
            return "floating point";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "value";
}

// Returns an unexpected value, which converts to any Result, so readers of different types can
// return it directly. A number as title of `message` gives "invalid args `title` for command
// `message`: invalid type: integer, expected a string".
std::unexpected<Error> CommandArgs::invalid(std::string_view name, std::string_view reason) const {
    return fail("invalid args `" + std::string(name) + "` for command `" + command_ +
                "`: " + std::string(reason));
}

const nlohmann::json* CommandArgs::optional(std::string_view name) const {
    // Arguments that are not an object count as having no members here, unlike in requiredString,
    // which reports them.
    if (!args_.is_object())
        return nullptr;
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null())
        return nullptr;
    return &*it;
}

Result<std::string> CommandArgs::requiredString(std::string_view name) const {
    // Checked first because find on a non-object simply finds nothing, and an array would then be
    // reported as a missing key.
    if (!args_.is_object()) {
        return invalid(name, "invalid type: " + describeJsonType(args_) + ", expected a map");
    }
    auto it = args_.find(name);
    if (it == args_.end()) {
        return invalid(name, "command " + command_ + " missing required key " + std::string(name));
    }
    // A null member ends up here and not above: the key exists, so the error is "invalid type:
    // null, expected a string".
    if (!it->is_string()) {
        return invalid(name, "invalid type: " + describeJsonType(*it) + ", expected a string");
    }
    return it->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optionalString(std::string_view name) const {
    const nlohmann::json* value = optional(name);
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string()) {
        return invalid(name, "invalid type: " + describeJsonType(*value) + ", expected a string");
    }
    return value->get<std::string>();
}

}  // namespace velmora::services
