#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureMode {
    Plain,      // "Ed": Ed25519 over the bytes themselves
    Prehashed,  // "ED": Ed25519 over their BLAKE2b-512 digest
};

struct MinisignSignature {
    SignatureMode mode = SignatureMode::Prehashed;
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

// The text of a minisign public-key file: a comment line, then the Base64 of
// "Ed" + key id + Ed25519 key. Fails with "Invalid encoding in minisign data"
// or "This signature algorithm is not supported by this implementation".
Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view text);

// The text of a minisign signature file: comment, signature, "trusted
// comment: " line, global signature. Same error texts as the key.
Result<MinisignSignature> parseMinisignSignature(std::string_view text);

// Key id, then the signature over `data`, then the global signature over the
// signature and the trusted comment. Every mismatch rejects.
[[nodiscard]] Status verifyMinisign(std::span<const std::uint8_t> data,
                                    const MinisignPublicKey& key,
                                    const MinisignSignature& signature);

}  // namespace velmora::update
