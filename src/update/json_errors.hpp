#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// "invalid type for `{field}`: {actual type}, expected {expected}", the one
// shape of type errors in the settings and the release JSON.
inline std::unexpected<Error> invalidType(std::string_view field, const nlohmann::json& value,
                                          std::string_view expected) {
    return fail("invalid type for `" + std::string(field) + "`: " + value.type_name() +
                ", expected " + std::string(expected));
}

}  // namespace velmora::update
