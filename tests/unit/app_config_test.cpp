/*
 * Checks the configuration the application is built with, the per-service settings inside it and
 * the parser for plain versions. The settings are followed from the built configuration through
 * lookup() to loadUpdateSettings(), so the raw JSON and the values read from it must agree.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include "update/updater_service.hpp"
#include "velmora/build_settings.hpp"

namespace velmora {
namespace {

TEST(AppConfig, CarriesTheCompiledIdentityAndSettings) {
    auto config = buildAppConfig().value();
    EXPECT_EQ(config->package.productName, "Velmora FT");
    EXPECT_EQ(config->package.packageName, "velmora-desktop");
    EXPECT_EQ(config->package.description, "Velmora FT: plataforma de trade para computador");
    // Compares the two forms of the version with each other, so a new release needs no change
    // here.
    EXPECT_EQ(config->package.version, parsePlainVersion(config->package.versionText).value());
    EXPECT_TRUE(config->windowList.empty());
    EXPECT_FALSE(config->security.contentPolicy.has_value());
    EXPECT_FALSE(config->security.freezePrototype);
    EXPECT_EQ(config->security.bridgePattern, "brownfield");

    EXPECT_EQ(config->defaultWindowIcon.width, 32u);
    EXPECT_EQ(config->defaultWindowIcon.height, 32u);
    // 32 x 32 pixels of four bytes each make 4096; the pixel reads below depend on that size.
    ASSERT_EQ(config->defaultWindowIcon.rgba.size(), 4096u);
    // The mark is drawn on a rounded square: its corners are transparent, its middle is not.
    EXPECT_EQ(config->defaultWindowIcon.rgba[3], 0);
    // Row 16, column 16 is pixel 16 * 32 + 16 = 528, and its alpha byte is at 528 * 4 + 3 = 2115.
    EXPECT_EQ(config->defaultWindowIcon.rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(
        config->packaging.iconFiles,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));

    EXPECT_EQ(config->services.size(), 1u);
    const auto& updater = config->services.lookup("updater");
    ASSERT_TRUE(updater.is_object());
    EXPECT_EQ(updater["endpoints"].size(), 1u);
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
    EXPECT_TRUE(updater["pubkey"].is_string());
    // Every build binds signatures to their version unless told otherwise.
    EXPECT_EQ(updater.value("requireSignedVersion", false), build::updateRequireSignedVersion);
    EXPECT_TRUE(build::updateRequireSignedVersion);  // the default, kept by the test build
    auto settings = update::loadUpdateSettings(config->services);
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(settings->requireSignedVersion);
}

TEST(ServiceSettings, AMissingEntryIsNullAndAFailedConversionNamesItsKeyPath) {
    ServiceSettings settings({{"updater", {{"endpoints", 3}}}});
    // Asking for a service without an entry is no error: the answer is a null value.
    EXPECT_TRUE(settings.lookup("window-state").is_null());
    auto converted =
        readServiceSettings<int>(settings, "updater", [](const nlohmann::json& j) -> Result<int> {
            // The converter reports only what is wrong with the value; readServiceSettings puts
            // the path "plugins.updater: " in front.
            if (!j["endpoints"].is_array())
                return fail("invalid type: integer `3`, expected a sequence");
            return 1;
        });
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().message,
              "plugins.updater: invalid type: integer `3`, expected a sequence");
}

TEST(PlainVersion, ParsesMajorMinorPatchOnly) {
    EXPECT_EQ(parsePlainVersion("0.2.0").value(), (SemVer{0, 2, 0}));
    // Besides the empty text: too few parts, too many, a leading zero, a pre-release suffix,
    // letters and an empty middle part.
    for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "0.2.0-rc.1", "a.b.c", "0..0"}) {
        EXPECT_FALSE(parsePlainVersion(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace velmora
