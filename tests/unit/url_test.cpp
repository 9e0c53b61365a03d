#include "base/url.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Texts the relaxed parser reads with a path that does not start with "/"
// right after the host: it has no normal form for them, so they are errors
// (they once crashed the reader: the normal form came back null).
TEST(Url, PathRightAfterTheHostIsAnError) {
    for (const char* text : {"https://a;b", "http://h;x/", "https://a:1;b/", "ipc://h;/"}) {
        auto url = parseUrl(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error().message, "the path after the host does not start with \"/\"");
    }
}

// GLib writes these in a form that reads back as another URL ("http://::%1/",
// "app:///x/"), so a decision taken on one would be handed on as the other.
TEST(Url, TextWhoseNormalFormReadsDifferentlyIsAnError) {
    for (const char* text : {"http://[::%1]/", "app://%2Fx/", "http://%2Fevil.example/"}) {
        auto url = parseUrl(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error().message, "the URL has no normal form");
    }
}

TEST(Url, NormalFormReadsBackTheSame) {
    for (const char* text : {"HTTPS://Plataforma.Example/a?b#c", "https://u;p@h/", "http://h",
                             "app://localhost/x;y", "mailto:a;b@c", "data:text/plain,a;b"}) {
        auto url = parseUrl(text);
        ASSERT_TRUE(url) << text;
        auto again = parseUrl(url->text);
        ASSERT_TRUE(again) << url->text;
        EXPECT_EQ(again->text, url->text);
        EXPECT_EQ(again->host, url->host);
        EXPECT_EQ(again->path, url->path);
    }
}

}  // namespace
}  // namespace velmora
