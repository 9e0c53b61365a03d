// A minisign public-key file: the updater's configured key.
#include <sodium.h>

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto key = velmora::update::parseMinisignPublicKey(velmora::fuzz::text(data, size));
    if (!key)
        return 0;
    // The key written back in the file's own form reads as the same key.
    std::uint8_t raw[42] = {'E', 'd'};
    std::ranges::copy(key->keyId, raw + 2);
    std::ranges::copy(key->key, raw + 10);
    char base64[sodium_base64_ENCODED_LEN(42, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    auto again = velmora::update::parseMinisignPublicKey(std::string("untrusted comment: k\n") +
                                                         base64 + "\n");
    FUZZ_CHECK(again && again->keyId == key->keyId && again->key == key->key);
    return 0;
}
