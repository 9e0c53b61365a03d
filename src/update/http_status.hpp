#pragma once

#include <string>

namespace velmora::update {

// "404 Not Found": the status number and its registered reason phrase
// (IANA HTTP Status Code Registry); "<unknown status code>" for the rest.
std::string describeHttpStatus(long status);

}  // namespace velmora::update
