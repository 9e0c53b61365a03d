#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// Checks a downloaded package held in memory against the offer's signature
// text and the configured public key (both Base64 of the minisign file
// texts), then binds the signed version to the announced one. Success is the
// only outcome that lets an update proceed.
[[nodiscard]] Status verifyPackage(std::span<const std::uint8_t> package,
                                   std::string_view signatureBase64, std::string_view pubkeyBase64,
                                   std::string_view announcedVersion, bool requireSignedVersion);

}  // namespace velmora::update
