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
    for (const char* text : {"http://[::%1]/"}) {
        auto url = parseUrl(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error().message, "the URL has no normal form");
    }
}

// The web engine connects to the host the web's URL rules read. GLib ends a
// host elsewhere (";" for GLib alone, "\\" for the engine alone), decodes
// it, maps other characters, or finds none where the engine finds one: each
// of these would be judged on one host and taken to another.
TEST(Url, HostTheWebReadsOtherwiseIsAnError) {
    for (const char* text :
         {"http://x%3By.attacker.example/", "http://localhost%3B.attacker.example/",
          "http://%6cocalhost/", "https://localhost%2eevil.example/", "http://%2Fevil.example/",
          "app://%2Fx/", "http://evil.example\\@localhost/", "https://evil.example\\x@localhost/",
          "http://[fe80::1%25lo]/", "http://[::1%25eth0]:8080/", "http:///localhost",
          "http:localhost/", "https:\\\\evil.example/", "http://\xc3\xa4.example/",
          "http://localhost\xef\xbc\x9b.attacker.example/"}) {
        auto url = parseUrl(text);
        ASSERT_FALSE(url) << text << " read as " << url->text;
        EXPECT_EQ(url.error().message, "the host is not read the same way by the web's URL rules")
            << text;
    }
}

TEST(Url, NormalFormReadsBackTheSame) {
    for (const char* text :
         {"HTTPS://Plataforma.Example/a?b#c", "https://u;p@h/", "http://h", "HTTP://[::1]:8080/x",
          "https://u:p@h:8/", "http://h:/", "https://a@b@h/", "file:///etc/passwd",
          "blob:https://h/1", "app://localhost/x;y", "mailto:a;b@c", "data:text/plain,a;b"}) {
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
