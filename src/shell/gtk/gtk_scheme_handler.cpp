/*
 * Turns a WebKit request for a custom scheme into a portable SchemeRequest, passes it to the
 * view's handler for that scheme and sends the SchemeResponse back. Method, address, headers and
 * body are all read before the handler runs, so it never touches WebKit objects. It may answer
 * later: the answer is posted to the event loop, where finish() builds the reply. A missing
 * handler or a failed body read is answered at once, without that detour.
 */
#include "shell/gtk/gtk_scheme_handler.hpp"

#include <libsoup/soup.h>

#include <algorithm>

#include "shell/gtk/gtk_platform.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace velmora::gtk {
namespace {

// A page cannot make the shell hold more than this in one request body.
constexpr gsize kMaxBody = 64 * 1024 * 1024;

// Lower-cases names so that lookups need one spelling, and joins repeats in order: "X-A: 1" then
// "x-a: 2" become "x-a" with "1, 2".
void collectHeader(const char* name, const char* value, gpointer data) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto [it, inserted] = headers.emplace(key, value);
    if (!inserted)
        it->second += std::string(", ") + value;
}

// No stream counts as an empty body and succeeds. After a false return `body` may hold the part
// read so far.
bool readBody(GInputStream* stream, std::string& body) {
    if (!stream)
        return true;
    char buffer[16384];
    for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
            g_clear_error(&error);
            return false;
        }
        if (n == 0)
            return true;
        // Tested before appending, so `body` never passes the limit: exactly 64 MiB is accepted,
        // one byte more fails.
        if (body.size() + static_cast<gsize>(n) > kMaxBody)
            return false;
        body.append(buffer, static_cast<std::size_t>(n));
    }
}

void finish(WebKitURISchemeRequest* request, const shell::SchemeResponse& response) {
    // Copies the body, because WebKit may read the stream after `response` is gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // WebKit takes the content type through a setter of its own, besides the header list.
        // Names match in any case, and a repeated header leaves the last value set.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(reply, value.c_str());
        }
    }
    // The reply takes ownership of the headers, which is why they are not freed with the rest
    // below.
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void handleSchemeRequest(WebKitURISchemeRequest* request, GtkPlatform& platform) {
    auto* view = GtkWebViewImpl::from(webkit_uri_scheme_request_get_web_view(request));
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    // Without a view there is no map to search, so the iterator is only a placeholder; the test
    // below checks `view` first and never compares it.
    auto handler =
        view ? view->hooks().schemes.find(scheme) : decltype(view->hooks().schemes.end()){};
    if (!view || handler == view->hooks().schemes.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    shell::SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(headers, collectHeader, &req.headers);
    }
    if (!readBody(webkit_uri_scheme_request_get_http_body(request), req.body)) {
        finish(request,
               {413, {{"Content-Type", "text/plain"}}, "request body too large or unreadable"});
        return;
    }
    // The callback and the posted task each hold a copy of this reference, which keeps the request
    // alive until it is finished, however late the answer comes. The loop is held by reference and
    // must outlive the callback.
    auto owned = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    auto& loop = platform.eventLoop();
    handler->second(*view, std::move(req), [owned, &loop](shell::SchemeResponse response) {
        // WebKit objects belong to the main thread, whoever answers.
        loop.post([owned, response = std::move(response)] { finish(owned.get(), response); });
    });
}

}  // namespace velmora::gtk
