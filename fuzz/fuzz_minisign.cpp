// A minisign signature file and the verification of a package against it.
// The input is the signature text, a zero byte, then the signed message.
// The seeds hold signatures made by the minisign tool with the key below.
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "update/minisign.hpp"

namespace {

using velmora::update::MinisignPublicKey;
using velmora::update::MinisignSignature;
using velmora::update::parseMinisignSignature;
using velmora::update::verifyMinisign;

constexpr std::string_view kSeedKey =
    "untrusted comment: minisign public key 657AE9085C6BC40E\n"
    "RWQOxGtcCOl6ZTFy2HJO8NHCBY1p45w6Xip8WJY45i8v5HHbv2NaMxEd\n";

// A key of the target's own, to sign what the fuzzer makes up.
struct OwnKey {
    MinisignPublicKey pub;
    std::uint8_t secret[crypto_sign_SECRETKEYBYTES];
    OwnKey() {
        if (sodium_init() < 0)
            std::abort();
        std::uint8_t seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pub.key.data(), secret, seed);
        pub.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    }
};

std::string base64(const std::uint8_t* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// The signature file minisign would write for `message`.
std::string sign(const OwnKey& key, std::span<const std::uint8_t> message, bool prehashed,
                 std::string_view comment) {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
    std::uint8_t block[74] = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    std::memcpy(block + 2, key.pub.keyId.data(), 8);
    if (prehashed) {
        crypto_sign_detached(block + 10, nullptr, digest, sizeof digest, key.secret);
    } else {
        crypto_sign_detached(block + 10, nullptr, message.data(), message.size(), key.secret);
    }
    std::vector<std::uint8_t> global(block + 10, block + 74);
    global.insert(global.end(), comment.begin(), comment.end());
    std::uint8_t globalSignature[64];
    crypto_sign_detached(globalSignature, nullptr, global.data(), global.size(), key.secret);
    return "untrusted comment: fuzz\n" + base64(block, sizeof block) +
           "\ntrusted comment: " + std::string(comment) + "\n" +
           base64(globalSignature, sizeof globalSignature) + "\n";
}

// A verified signature holds for its exact message only: one byte changed,
// added or taken away, and it fails.
void checkExact(std::vector<std::uint8_t> message, const MinisignPublicKey& key,
                const MinisignSignature& signature) {
    FUZZ_CHECK(verifyMinisign(message, key, signature));
    for (std::size_t i : {std::size_t{0}, message.size() / 2, message.size() - 1}) {
        if (i >= message.size())
            continue;
        message[i] ^= 0x01;
        FUZZ_CHECK(!verifyMinisign(message, key, signature));
        message[i] ^= 0x01;
    }
    message.push_back(0);
    FUZZ_CHECK(!verifyMinisign(message, key, signature));
    message.pop_back();
    if (!message.empty()) {
        message.pop_back();
        FUZZ_CHECK(!verifyMinisign(message, key, signature));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const OwnKey own;
    static const MinisignPublicKey seedKey = *velmora::update::parseMinisignPublicKey(kSeedKey);

    auto input = velmora::fuzz::text(data, size);
    auto zero = input.find('\0');
    auto signatureText = input.substr(0, zero);
    std::vector<std::uint8_t> message;
    if (zero != input.npos)
        message.assign(data + zero + 1, data + size);

    if (auto signature = parseMinisignSignature(signatureText)) {
        if (verifyMinisign(message, seedKey, *signature))
            checkExact(message, seedKey, *signature);
        // The trusted comment is a single line of the file.
        FUZZ_CHECK(signature->trustedComment.find('\n') == std::string::npos);
    }

    // Whatever the message, a signature made for it reads and verifies.
    std::string_view comment = signatureText.substr(0, signatureText.find_first_of("\r\n"));
    bool prehashed = size % 2 == 0;
    auto own_signature = parseMinisignSignature(sign(own, message, prehashed, comment));
    FUZZ_CHECK(own_signature && own_signature->trustedComment == comment);
    checkExact(message, own.pub, *own_signature);
    return 0;
}
