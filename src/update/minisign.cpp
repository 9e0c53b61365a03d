/*
 * Turns the text of minisign public keys and signatures into fixed-size arrays and checks data
 * against them with libsodium. Both parsers split the text into lines, demand an exact decoded
 * size for each Base64 line and then slice the bytes at fixed offsets. Their results go to
 * verifyMinisign, which compares key ids first, then checks the signature over the data, and last
 * the global signature that covers the trusted comment.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.hpp"

namespace velmora::update {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

std::unexpected<Error> invalidEncoding() {
    return fail(std::string(kInvalidEncoding));
}

// Lines end at "\n"; a "\r" before it belongs to the line ending too.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // The views point into `text`, which must outlive them. A final "\n" adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The Base64 payload of a line, when it decodes to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decodeLine(std::string_view line, std::size_t size) {
    auto bytes = base64Decode(trimSpaces(line));
    // The exact size matters beyond validation: copyInto has no bounds check and relies on it.
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return std::move(*bytes);
}

template <std::size_t N>
void copyInto(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
              std::size_t offset) {
    // Needs offset + N <= bytes.size(). The callers' sizes fit exactly: 10 + 32 = 42 for a key, 10
    // + 64 = 74 for a signature.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

bool sodiumReady() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
    // keeps the first answer, so a failure lasts for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view text) {
    auto lines = splitLines(text);
    if (lines.size() < 2)
        return invalidEncoding();
    auto bytes = decodeLine(lines[1], 42);
    if (!bytes)
        return invalidEncoding();
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. Either spelling is accepted here
    // because the mode is taken from the signature alone.
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
        return fail(std::string(kUnsupported));
    }
    MinisignPublicKey key;
    copyInto(key.keyId, *bytes, 2);
    copyInto(key.key, *bytes, 10);
    return key;
}

Result<MinisignSignature> parseMinisignSignature(std::string_view text) {
    auto lines = splitLines(text);
    if (lines.size() < 4)
        return invalidEncoding();
    auto bytes = decodeLine(lines[1], 74);
    if (!bytes)
        return invalidEncoding();
    MinisignSignature signature;
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.mode = SignatureMode::Plain;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.mode = SignatureMode::Prehashed;
    } else {
        return fail(std::string(kUnsupported));
    }
    copyInto(signature.keyId, *bytes, 2);
    copyInto(signature.signature, *bytes, 10);

    // The line is not trimmed, since the global signature covers the comment byte for byte.
    if (!lines[2].starts_with(kTrustedCommentPrefix))
        return invalidEncoding();
    signature.trustedComment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));

    auto global = decodeLine(lines[3], 64);
    if (!global)
        return invalidEncoding();
    copyInto(signature.globalSignature, *global, 0);
    return signature;
}

Status verifyMinisign(std::span<const std::uint8_t> data, const MinisignPublicKey& key,
                      const MinisignSignature& signature) {
    // Matching ids prove nothing about the data; this check only gives a wrong key its own
    // message.
    if (key.keyId != signature.keyId) {
        return fail("The signature was created with a different key than the one provided");
    }
    auto rejected = [] { return fail("The signature verification failed"); };
    if (!sodiumReady())
        return rejected();

    int status = -1;
    if (signature.mode == SignatureMode::Prehashed) {
        // A null key of length 0 selects unkeyed BLAKE2b, and 64 bytes of output make it
        // BLAKE2b-512.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        static_assert(digest.size() == 64);
        if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr,
                               0) != 0) {
            return rejected();
        }
        status = crypto_sign_verify_detached(signature.signature.data(), digest.data(),
                                             digest.size(), key.key.data());
    } else {
        status = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                             key.key.data());
    }
    if (status != 0)
        return rejected();

    // The signed message is the 64 signature bytes followed by the comment without its prefix.
    // This ties the comment to this one signature, so it cannot be carried over to another.
    std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(),
                                    signedComment.size(), key.key.data()) != 0) {
        return rejected();
    }
    return {};
}

}  // namespace velmora::update
