/*
 * Checks Z85 encoding against a known vector and a bad length, then the form and uniqueness of
 * generated invoke keys.
 */
#include "base/z85.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/invoke_key.hpp"

namespace velmora {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85Encode(hello).value(), "HelloWorld");
}

TEST(Z85, RefusesAPartialGroup) {
    // Z85 turns four bytes into five characters, so three bytes can't be encoded.
    EXPECT_FALSE(z85Encode(std::vector<std::uint8_t>(3)).has_value());
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto key = app::makeInvokeKey().value();
        ASSERT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos) << key;
        seen.insert(key);
    }
    // The set drops duplicates, so one repeated key would leave 49.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace velmora
