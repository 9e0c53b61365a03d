#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace velmora::release_check {

// A minisign public-key file as the shell carries it: the Base64 of its text
// (what `base64 -w0 release.pub` prints). Only a small regular file is read.
Result<std::string> pubkeySettingFromFile(const std::filesystem::path& file);

}  // namespace velmora::release_check
