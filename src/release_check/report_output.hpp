#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "release_check/release_check.hpp"

namespace velmora::release_check {

// One line per step ("download   ok    ..."), then the verdict and, when the
// shell would write one, its line exactly.
std::string reportText(const CheckReport& report);

// The same as one JSON object, for a release pipeline.
nlohmann::json reportJson(const CheckReport& report);

// 0 when the shell would install the release, 3 when it sees no update, 1
// otherwise.
int exitCodeOf(const CheckReport& report);

}  // namespace velmora::release_check
