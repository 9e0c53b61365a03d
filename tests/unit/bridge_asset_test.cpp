#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "bridge/app_scheme.hpp"
#include "bridge/asset_resolver.hpp"
#include "velmora/build_settings.hpp"

namespace velmora::bridge {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // is why the vector is cut to it afterwards.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

// A table with more than the product's one page, to show the order of the
// fallbacks; "/broken.html" does not decompress.
class Assets : public ::testing::Test {
  protected:
    Assets() {
        for (auto [path, text] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"/index.html", "INDEX"},
                 {"/about.html", "ABOUT"},
                 {"/docs/index.html", "DOCS"},
                 {"/app.js", "JS"},
                 {"/ação.html", "ACAO"}}) {
            data.push_back(compress(text));
            entries.push_back({path, {}});
        }
        data.push_back({1, 2, 3});
        entries.push_back({"/broken.html", {}});
        // Entries and data are paired by index, so both lists must be filled in the same order and
        // to the same length before this loop.
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i].brotli = data[i];
    }
    // Folds the result into one string, such as "/app.js=JS", so a single comparison checks both
    // which entry was chosen and that its bytes decompressed correctly.
    std::string resolve(std::string_view url) {
        auto asset = resolveAsset(AssetTable(entries), url);
        if (!asset)
            return "<none>";
        return asset->name + "=" + std::string(asset->bytes.begin(), asset->bytes.end());
    }

    std::vector<std::vector<std::uint8_t>> data;
    std::vector<EmbeddedAsset> entries;
};

TEST_F(Assets, ResolvesInTheOrderOfTheFallbacks) {
    // "/about" has no exact entry and ends at "/about.html"; "/docs" has no "/docs.html" either
    // and ends at "/docs/index.html". In "#x?y" the fragment starts first, so the question mark
    // belongs to it. "%61" is the letter a, while "%ff" alone is not valid UTF-8. "/broken" does
    // match an entry by name, but as that one fails to decompress the search goes on to the index
    // page.
    const std::pair<const char*, const char*> cases[] = {
        {"app://localhost", "/index.html=INDEX"},
        {"app://localhost/", "/index.html=INDEX"},
        {"app://localhost/index.html", "/index.html=INDEX"},
        {"app://localhost/about", "/about.html=ABOUT"},
        {"app://localhost/about/", "/about.html=ABOUT"},
        {"app://localhost/docs", "/docs/index.html=DOCS"},
        {"app://localhost/app.js?v=2#top", "/app.js=JS"},
        {"app://localhost/app.js#x?y", "/app.js=JS"},
        {"app://localhost/%61pp.js", "/app.js=JS"},
        {"app://localhost/a%C3%A7%C3%A3o", "/ação.html=ACAO"},
        {"app://localhost/%ff", "/index.html=INDEX"},
        {"app://localhost/nada/aqui", "/index.html=INDEX"},
        {"app://localhost/broken", "/index.html=INDEX"},
        {"https://elsewhere/app.js", "/index.html=INDEX"},
        {"app://localhost?q=/app.js", "/index.html=INDEX"},
    };
    for (auto [url, expected] : cases)
        EXPECT_EQ(resolve(url), expected) << url;
}

TEST_F(Assets, ReportsNothingWhenEvenTheLastFallbackMisses) {
    // Removes "/index.html", the entry that unknown paths end at. The remaining entries no longer
    // line up with data by index, which is fine because their brotli members are already set.
    entries.erase(entries.begin());
    EXPECT_EQ(resolve("app://localhost/nada"), "<none>");
    EXPECT_EQ(serveLocalPage(AssetTable(entries), "app://localhost/nada").status, 404);
}

TEST_F(Assets, ServesWithTheNamesTypeAndTheLocalOriginOnly) {
    auto page = serveLocalPage(AssetTable(entries), "app://localhost/app.js");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "JS");
    // The whole list is compared, so an additional header or another order fails too.
    EXPECT_EQ(page.headers,
              (decltype(page.headers){{"Content-Type", "text/javascript"},
                                      {"Access-Control-Allow-Origin", "app://localhost"}}));
}

TEST(EmbeddedPage, IsTheLoadingPageThatReplacesItselfWithThePlatform) {
    auto page = serveLocalPage(embeddedAssets(), "app://localhost/qualquer");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    EXPECT_EQ(page.headers.size(), 2u);
    const std::string& html = page.body;
    EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"pt-BR\">"));
    EXPECT_NE(
        html.find("background:#0b0e14;color:#e6e9ef;font:14px -apple-system,Segoe UI,sans-serif;"
                  "display:flex;align-items:center;justify-content:center"),
        std::string::npos);
    EXPECT_NE(html.find("<div>Carregando a plataforma Velmora FT\u2026</div>"), std::string::npos);
    // The origin must stand inside the quoted argument. The placeholder has 25 characters, so the
    // size expected below is 389 plus the length of the origin.
    EXPECT_NE(html.find("location.replace(\"" + std::string(build::platformOrigin) + "\")"),
              std::string::npos);
    // The template is 414 bytes with its placeholder; the origin takes its place.
    EXPECT_EQ(html.size(), 414 - std::string_view("@VELMORA_PLATFORM_ORIGIN@").size() +
                               build::platformOrigin.size());
}

}  // namespace
}  // namespace velmora::bridge
