#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "update/minisign.hpp"
#include "update/update_offer.hpp"

namespace velmora::update {

// Checks a downloaded package held in memory against the offer's signature
// text and the configured public key (both Base64 of the minisign file
// texts), then binds the signed version to the announced one. Success is the
// only outcome that lets an update proceed.
[[nodiscard]] Status verifyPackage(std::span<const std::uint8_t> package,
                                   std::string_view signatureBase64, std::string_view pubkeyBase64,
                                   std::string_view announcedVersion, bool requireSignedVersion);

// What a successful verification established.
struct VerifiedSignature {
    MinisignKeyId keyId{};
    std::string trustedComment;
    std::optional<std::string> signedVersion;  // none: the signature binds no version
};

// verifyPackage(), telling what it found.
Result<VerifiedSignature> verifyPackageSignature(std::span<const std::uint8_t> package,
                                                 std::string_view signatureBase64,
                                                 std::string_view pubkeyBase64,
                                                 std::string_view announcedVersion,
                                                 bool requireSignedVersion);

// The offer's package against the configured key, as the update task checks
// it: the offer's signature, announced version and signed-version rule, and
// the kind and platform the signature names: an update package for this
// platform.
Result<VerifiedSignature> verifyOfferedPackage(std::span<const std::uint8_t> package,
                                               const UpdateOffer& offer,
                                               std::string_view pubkeyBase64);

// A key id as minisign prints it: 16 upper-case hex digits.
std::string keyIdText(const MinisignKeyId& id);

}  // namespace velmora::update
