#include "base/url.hpp"

#include <glib.h>

#include <algorithm>

namespace velmora {

Result<Url> parseUrl(std::string_view text) {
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
    url.text = normal;
    g_free(normal);
    g_uri_unref(uri);
    return url;
}

}  // namespace velmora
