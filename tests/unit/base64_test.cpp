/*
 * Holds the decoder to strict standard Base64: known vectors, refusals with their exact messages,
 * and round trips through a separate encoder. Results and errors both pass through decodedText(),
 * so one string comparison covers either outcome.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/random.hpp"
#include "update_test_support.hpp"

namespace velmora {
namespace {

// Gives the decoded bytes as text, or the message after "error: ", so an unexpected failure shows
// its reason in the test output.
std::string decodedText(std::string_view input) {
    auto bytes = base64Decode(input);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().message;
}

TEST(Base64, DecodesTheStandardVectors) {
    // RFC 4648, section 10, plus both symbols that differ from the URL alphabet.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/8=", "\xfb\xff"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(decodedText(input), expected) << input;
}

// Symbols are reported by character code and offset from zero: `!` is 33. Lengths leave out the
// padding, so "Zm9vY===" counts as 5, and one symbol over a group of four cannot fill a byte. In
// "Zh==" the `h` stands for 33, binary 100001; its last four bits belong to no byte and must be
// zero, as they are in the `g` (32) of "Zg==".
TEST(Base64, RejectsNonCanonicalInputWithTheDecoderMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v!A==", "Invalid symbol 33, offset 4."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},  // no whitespace skipping
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm-v", "Invalid symbol 45, offset 2."},      // URL-safe alphabet
        {"Zg==Zg==", "Invalid symbol 61, offset 3."},  // padding inside the text
        {"=Zg=", "Invalid symbol 61, offset 0."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY===", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},  // padding is required
        {"Zg=", "Invalid padding"},
        {"Zg===", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(decodedText(input), std::string("error: ") + expected) << input;
    }
}

TEST(Base64, DecodesWhatAnIndependentEncoderWrites) {
    // Sizes 0 to 69 go through each padding length, none, one and two, many times over.
    for (std::size_t size = 0; size < 70; ++size) {
        auto bytes = randomBytes(size).value();
        std::string raw(bytes.begin(), bytes.end());
        EXPECT_EQ(decodedText(testing::base64Encode(raw)), raw) << size;
    }
}

}  // namespace
}  // namespace velmora
