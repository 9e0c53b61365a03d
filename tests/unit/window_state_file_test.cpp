/*
 * Pins down the text format of the window state file, the strictness of its parser, the folder it
 * lives in, and a basic write and read on disk. Most checks go through serializing and parsing in
 * memory; only the last test touches files. Records may be read as objects or as arrays, but they
 * are written as objects.
 */
#include "services/window_state_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "temp_dir.hpp"

namespace velmora::services {
namespace {

// The values follow the record's field order, which is also the order of the keys in the written
// object and of the items in the array form. Differing numbers make swapped fields show up.
const WindowStateRecord kSample{1440, 876, -12, 40, 3, 4, true, false, true, false};

TEST(WindowStateFile, WritesTheExactFormat) {
    const char* expected =
        "{\n"
        "  \"main\": {\n"
        "    \"width\": 1440,\n"
        "    \"height\": 876,\n"
        "    \"x\": -12,\n"
        "    \"y\": 40,\n"
        "    \"prev_x\": 3,\n"
        "    \"prev_y\": 4,\n"
        "    \"maximized\": true,\n"
        "    \"visible\": false,\n"
        "    \"decorated\": true,\n"
        "    \"fullscreen\": false\n"
        "  }\n"
        "}";
    // The comparison is byte for byte, including the two-space indent and the absence of a final
    // newline.
    EXPECT_EQ(serializeWindowStates({{"main", kSample}}), expected);
    EXPECT_EQ(serializeWindowStates({}), "{}");
}

TEST(WindowStateFile, ReadsWhatItWrites) {
    // The second record holds the ends of the ranges: width is an unsigned 32-bit value and
    // positions are signed ones, so neither may pass through a narrower type. Its booleans are
    // left at their defaults.
    WindowStateTable table{{"main", kSample},
                           {"other", {4294967295u, 1, -2147483648, 2147483647, 0, 0}}};
    EXPECT_EQ(parseWindowStates(serializeWindowStates(table)).value(), table);
}

TEST(WindowStateFile, AcceptsOnlyTheStrictForms) {
    // Nine of the ten keys, without "fullscreen". Each case adds that key before, after or not at
    // all, so the text alone is the "missing key" case.
    const std::string all =
        R"("width": 1440, "height": 876, "x": -12, "y": 40, "prev_x": 3, "prev_y": 4, )"
        R"("maximized": true, "visible": false, "decorated": true)";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"object", "{\"main\": {" + all + ", \"fullscreen\": false}}", true},
        {"keys in another order", "{\"main\": {\"fullscreen\": false, " + all + "}}", true},
        {"array of ten", R"({"main": [1440, 876, -12, 40, 3, 4, true, false, true, false]})", true},
        {"surrounding whitespace", " \n{\"main\": {" + all + ", \"fullscreen\": false}}\n", true},
        {"empty object", "{}", true},
        {"missing key", "{\"main\": {" + all + "}}", false},
        {"duplicated key", "{\"main\": {" + all + ", \"fullscreen\": false, \"x\": 1}}", false},
        {"duplicated label",
         "{\"main\": {" + all + ", \"fullscreen\": false}, \"main\": {" + all +
             ", \"fullscreen\": true}}",
         false},
        {"unknown key", "{\"main\": {" + all + ", \"fullscreen\": false, \"z\": 1}}", false},
        {"trailing text", "{\"main\": {" + all + ", \"fullscreen\": false}} x", false},
        {"two documents", "{} {}", false},
        {"not JSON", "window state", false},
        {"empty file", "", false},
        {"array of nine", R"({"main": [1440, 876, -12, 40, 3, 4, true, false, true]})", false},
        {"array of eleven", R"({"main": [1440, 876, -12, 40, 3, 4, true, false, true, false, 1]})",
         false},
        {"negative width", R"({"main": [-1, 876, -12, 40, 3, 4, true, false, true, false]})",
         false},
        {"width above 32 bits",
         R"({"main": [4294967296, 876, -12, 40, 3, 4, true, false, true, false]})", false},
        {"x above 32 bits", R"({"main": [1, 1, 2147483648, 40, 3, 4, true, false, true, false]})",
         false},
        {"fraction", R"({"main": [1.5, 876, -12, 40, 3, 4, true, false, true, false]})", false},
        {"number for a boolean", R"({"main": [1, 876, -12, 40, 3, 4, 1, false, true, false]})",
         false},
        {"string for a number", R"({"main": ["1", 876, -12, 40, 3, 4, true, false, true, false]})",
         false},
        {"null record", R"({"main": null})", false},
        {"top-level array", R"([[1, 876, -12, 40, 3, 4, true, false, true, false]])", false},
    };
    // One bad record rejects the whole text; nothing is clamped, converted or filled in. For
    // example 4294967296 is one above the largest width and 2147483648 one above the largest x. An
    // empty object is a valid table, while an empty file is an error.
    for (const auto& c : cases) {
        EXPECT_EQ(parseWindowStates(c.text).has_value(), c.accepted) << c.name;
    }
    // Index 2 is the "array of ten" row, so rows added above it would shift this check. It shows
    // that array items land in the same fields as the named keys.
    EXPECT_EQ(parseWindowStates(cases[2].text).value(), (WindowStateTable{{"main", kSample}}));
}

TEST(WindowStateFile, FolderFollowsXdgConfigHomeThenHome) {
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("HOME", "/home/u", 1);
    // The expectations depend on the order of the environment changes, which affect the whole
    // process: an absolute XDG_CONFIG_HOME wins, while a relative or unset one falls back to
    // ".config" under HOME.
    EXPECT_EQ(appConfigDir("com.velmora.x").value(), "/cfg/com.velmora.x");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(appConfigDir("com.velmora.x").value(), "/home/u/.config/com.velmora.x");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(appConfigDir("com.velmora.x").value(), "/home/u/.config/com.velmora.x");
}

TEST(WindowStateFile, WriteCreatesTheFolderAndReplacesTheFile) {
    testing::TempDir dir;
    auto file = dir.path() / "a" / "b" / ".window-state.json";
    // The first save has two records and the second has one, so reading back just "main" proves
    // that the old contents are replaced and not merged.
    ASSERT_TRUE(writeWindowStateFile(file, {{"main", kSample}, {"x", {}}}));
    ASSERT_TRUE(writeWindowStateFile(file, {{"main", kSample}}));
    EXPECT_EQ(readWindowStateFile(file).value(), (WindowStateTable{{"main", kSample}}));
    EXPECT_FALSE(readWindowStateFile(dir.path() / "missing.json"));
    // A folder where the file should be: the write fails and says so.
    EXPECT_FALSE(writeWindowStateFile(dir.path() / "a", {}));
}

}  // namespace
}  // namespace velmora::services
