#include "base/url.hpp"

#include <glib.h>

#include <algorithm>

namespace velmora {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The host text of a URL as the web's URL rules delimit it, before any
// decoding: the authority follows "//" (any run of slashes, either way, for
// the web's own schemes), ends at "/", "?" or "#" ("\\" too for the web's
// schemes), loses everything up to its last "@", and the host ends at the
// first ":" outside brackets. Nothing when the text has no authority.
std::optional<std::string> hostAsTheWebDelimitsIt(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string scheme = lower(std::string(text.substr(0, colon)));
    bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
               scheme == "ftp";
    std::string_view rest = text.substr(colon + 1);
    if (web) {
        std::size_t start = rest.find_first_not_of("/\\");
        rest = rest.substr(start == std::string_view::npos ? rest.size() : start);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of(web ? "/?#\\" : "/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with("[")) {
        std::size_t close = authority.find(']');
        return lower(std::string(close == std::string_view::npos ? authority
                                                                 : authority.substr(0, close + 1)));
    }
    return lower(std::string(authority.substr(0, authority.find(':'))));
}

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
    // GLib and the web engine end a host at different characters (";" for
    // GLib alone, "\\" for the engine alone), decode it differently, and map
    // other characters onto those. The host the engine would connect to must
    // be the very text GLib read; any other URL is not one we can judge.
    const char* readHost = g_uri_get_host(uri);
    std::string seen = readHost ? lower(readHost) : std::string();
    if (seen.find(':') != std::string::npos)
        seen = "[" + seen + "]";
    if (hostAsTheWebDelimitsIt(text).value_or("") != seen) {
        g_uri_unref(uri);
        return fail("the host is not read the same way by the web's URL rules");
    }
    Url url;
    url.scheme = lower(g_uri_get_scheme(uri));
    if (readHost)
        url.host = lower(readHost);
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
