#include "base/url.hpp"

#include <glib.h>

#include <algorithm>

namespace velmora {
namespace {

Result<Url> readOnce(std::string_view text) {
    std::string owned(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(
        owned.c_str(),
        GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_PARSE_RELAXED),
        &error);
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        g_clear_error(&error);
        return fail(message);
    }
    // The relaxed parser ends an authority at ";" too, leaving a path such as
    // ";x" right after the host, and GLib cannot write such a URL back.
    const char* path = g_uri_get_path(uri);
    if (g_uri_get_host(uri) && path[0] != '\0' && path[0] != '/') {
        g_uri_unref(uri);
        return fail("the path after the host does not start with \"/\"");
    }
    Url url;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    url.scheme = lower(g_uri_get_scheme(uri));
    if (const char* host = g_uri_get_host(uri))
        url.host = lower(host);
    url.port = g_uri_get_port(uri);
    url.path = g_uri_get_path(uri);
    if (url.path.empty() && url.host && (url.scheme == "http" || url.scheme == "https")) {
        // A web URL's path is never empty in its normal form.
        url.path = "/";
        GUri* withPath = g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri),
                                     g_uri_get_userinfo(uri), g_uri_get_host(uri), url.port, "/",
                                     g_uri_get_query(uri), g_uri_get_fragment(uri));
        g_uri_unref(uri);
        uri = withPath;
    }
    char* normal = g_uri_to_string(uri);
    g_uri_unref(uri);
    if (!normal)
        return fail("the URL has no normal form");
    url.text = normal;
    g_free(normal);
    return url;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
    auto url = readOnce(text);
    if (!url)
        return url;
    // GLib writes some hosts in a form it does not read back the same (a
    // zone in an address literal loses its brackets, a "%2F" in a host turns
    // into a "/"). Every decision on a URL is taken on what was read and
    // handed on as the normal form, so both must be the same URL.
    auto again = readOnce(url->text);
    if (!again || again->text != url->text || again->scheme != url->scheme ||
        again->host != url->host || again->port != url->port || again->path != url->path) {
        return fail("the URL has no normal form");
    }
    return url;
}

}  // namespace velmora
