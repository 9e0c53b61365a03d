/*
 * Tests page zoom from the key press to the settings file. zoomAfter picks the next step,
 * parseShellSettings accepts or refuses the file's text, ShellSettingsFile loads and saves it
 * without losing what it does not understand, and PageKeys ties keys to a view and a save
 * callback. The file tests work in a temporary directory, while the key test uses a fake view and
 * lambdas that record saves and log lines.
 */
#include "app/page_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/page_zoom.hpp"
#include "app/shell_settings.hpp"
#include "fake_platform.hpp"
#include "temp_dir.hpp"

namespace velmora::app {
namespace {

TEST(PageZoom, KeysMoveThroughTheStepsAndStopAtTheEnds) {
    struct Case {
        double from;
        ZoomChange change;
        double to;
    };
    for (const Case& c : std::initializer_list<Case>{
             {1.0, ZoomChange::In, 1.1},
             {1.0, ZoomChange::Out, 0.9},
             {1.1, ZoomChange::In, 1.2},
             {0.5, ZoomChange::Out, 0.3},
             {0.3, ZoomChange::Out, 0.3},  // held at 30 %
             {3.0, ZoomChange::In, 3.0},   // held at 300 %
             {2.4, ZoomChange::In, 3.0},
             {1.15, ZoomChange::In, 1.2},  // between steps: the next one each way
             {1.15, ZoomChange::Out, 1.1},
             {1.1000000001, ZoomChange::In, 1.2},  // the engine's rounding is the same step
             {5.0, ZoomChange::Out, 3.0},          // outside the range: back inside it
             {0.1, ZoomChange::In, 0.3},
             {2.4, ZoomChange::Reset, 1.0},
             {std::nan(""), ZoomChange::In, 1.0},
         }) {
        EXPECT_DOUBLE_EQ(zoomAfter(c.from, c.change), c.to)
            << c.from << " " << static_cast<int>(c.change);
    }
}

// Both ends of the range are accepted, and values beyond them are refused, not clamped. An absent
// zoom means 1.0, but null is refused like any other wrong type. A repeated key is refused rather
// than one value winning, as is text after the object, while unknown members are allowed.
TEST(ShellSettings, OnlyAnObjectWithAZoomInRangeIsRead) {
    struct Case {
        const char* text;
        std::optional<double> zoom;  // nullopt: refused
    };
    for (const Case& c : std::initializer_list<Case>{
             {R"({"zoom": 1.5})", 1.5},
             {R"({})", 1.0},
             {R"({"zoom": 3, "later": {"a": [1]}})", 3.0},
             {R"({"zoom": 0.3})", 0.3},
             {R"({"zoom": 0.29})", std::nullopt},
             {R"({"zoom": 3.01})", std::nullopt},
             {R"({"zoom": "1.5"})", std::nullopt},
             {R"({"zoom": null})", std::nullopt},
             {R"({"zoom": 1.2, "zoom": 1.5})", std::nullopt},
             {R"([1.5])", std::nullopt},
             {R"({"zoom": 1.5)", std::nullopt},
             {R"({"zoom": 1.5} x)", std::nullopt},
             {"", std::nullopt},
         }) {
        auto settings = parseShellSettings(c.text);
        // Stops the test on a mismatch, so the comparison below does not read an empty expected
        // zoom.
        ASSERT_EQ(settings.has_value(), c.zoom.has_value()) << c.text;
        if (settings)
            EXPECT_DOUBLE_EQ(settings->zoom, *c.zoom) << c.text;
    }
}

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier contents. The temporary stream closes at the end of the statement, so the
// file is complete when the next line reads it; its directory must already exist.
void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Members the shell does not know travel with the loaded settings and are written back on save.
TEST(ShellSettingsFile, ASaveKeepsWhatALaterVersionWrote) {
    testing::TempDir dir;
    auto path = dir.path() / "cfg" / kShellSettingsFileName;
    ShellSettingsFile file(path);
    auto first = file.load();  // no file yet: the defaults
    ASSERT_TRUE(first.has_value());
    EXPECT_DOUBLE_EQ(first->zoom, 1.0);

    std::filesystem::create_directories(path.parent_path());
    write(path, R"({"zoom": 1.2, "theme": "escuro"})");
    auto loaded = file.load();
    ASSERT_TRUE(loaded.has_value());
    // Changes the loaded object instead of a new one, since that object carries "theme" to the
    // save.
    loaded->zoom = 1.5;
    ASSERT_TRUE(file.save(*loaded).has_value());
    auto again = parseShellSettings(contents(path));
    ASSERT_TRUE(again.has_value());
    EXPECT_DOUBLE_EQ(again->zoom, 1.5);
    EXPECT_EQ(again->members["theme"], "escuro");
}

TEST(ShellSettingsFile, ADamagedFileIsNotUsedAndIsKeptAsideAtTheNextSave) {
    testing::TempDir dir;
    auto path = dir.path() / kShellSettingsFileName;
    // Valid JSON, but a zoom of 9 is out of range, so the file as a whole is refused, "theme"
    // included.
    const std::string damaged = R"({"zoom": 9, "theme": "escuro"})";
    write(path, damaged);
    ShellSettingsFile file(path);
    auto loaded = file.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().message.find("between 0.3 and 3"), std::string::npos);
    // Until the trader changes something, nothing is touched.
    EXPECT_EQ(contents(path), damaged);

    ShellSettings chosen;
    chosen.zoom = 1.1;
    ASSERT_TRUE(file.save(chosen).has_value());
    auto aside = path;
    // += appends to the file name itself, giving a neighbour of the settings file; /= would have
    // made a path below it.
    aside += ".damaged";
    EXPECT_EQ(contents(aside), damaged);
    EXPECT_DOUBLE_EQ(parseShellSettings(contents(path))->zoom, 1.1);
}

// A directory under the settings file's name makes both load and save fail, and it must not be
// moved aside as a damaged file would be.
TEST(ShellSettingsFile, SomethingElseInThePlaceOfTheFileIsLeftAlone) {
    testing::TempDir dir;
    auto path = dir.path() / kShellSettingsFileName;
    std::filesystem::create_directory(path);
    ShellSettingsFile file(path);
    EXPECT_FALSE(file.load().has_value());
    EXPECT_FALSE(file.save(ShellSettings{}).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(path));
    auto aside = path;
    aside += ".damaged";
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// Zoom goes 1.2, 1.33, 1.2, 1.1, 1.0 and then stays, so five zoom presses make four saves.
TEST(PageKeys, ReloadKeysReloadAndZoomKeysZoomAndSave) {
    testing::FakeWebView view;
    std::vector<double> saved;
    std::vector<std::string> lines;
    // Captured by reference, so setting it later makes the same save callback start to fail.
    bool saveFails = false;
    ShellSettings start;
    start.zoom = 1.2;
    PageKeys keys(
        start,
        [&](const ShellSettings& s) -> Status {
            if (saveFails)
                return fail("disk full");
            saved.push_back(s.zoom);
            return {};
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_DOUBLE_EQ(keys.zoom(), 1.2);
    // Gives the fake view the starting zoom by hand, so view and keys agree before the first step.
    view.zoom = 1.2;

    keys.onKey(view, shell::PageKey::Reload);
    keys.onKey(view, shell::PageKey::ReloadBypassingCache);
    // The flag tells whether the cache was bypassed, so the order shows which key caused which
    // reload.
    EXPECT_EQ(view.reloads, (std::vector<bool>{false, true}));

    keys.onKey(view, shell::PageKey::ZoomIn);
    EXPECT_DOUBLE_EQ(view.zoom, 1.33);
    keys.onKey(view, shell::PageKey::ZoomOut);
    keys.onKey(view, shell::PageKey::ZoomOut);
    EXPECT_DOUBLE_EQ(view.zoom, 1.1);
    keys.onKey(view, shell::PageKey::ZoomReset);
    keys.onKey(view, shell::PageKey::ZoomReset);  // already 100 %: nothing to save
    EXPECT_EQ(saved, (std::vector<double>{1.33, 1.2, 1.1, 1.0}));

    // A save that fails leaves the page at its zoom and says why.
    saveFails = true;
    keys.onKey(view, shell::PageKey::ZoomIn);
    EXPECT_DOUBLE_EQ(view.zoom, 1.1);
    // The reason is logged behind a "settings: " prefix. It is the only line, so the earlier
    // successful saves logged nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"settings: disk full"}));
}

}  // namespace
}  // namespace velmora::app
