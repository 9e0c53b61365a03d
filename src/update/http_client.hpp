#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/proxy_route.hpp"

namespace velmora::update {

struct HttpHeader {
    std::string name;
    std::string value;
};

// How every update request is made. The offer carries a copy, so the download
// goes out exactly like the check did.
struct RequestSettings {
    std::vector<HttpHeader> headers;
    // Covers the whole request, body included. None: a request may wait for
    // as long as the server keeps the connection open.
    std::optional<std::chrono::milliseconds> timeout;
    // Every request goes through this proxy; a text without a scheme is taken
    // as "http://" + text.
    std::optional<std::string> proxy;
    // No proxy at all.
    bool noProxy = false;
    // With neither of the two above, each request asks this which proxy
    // serves its URL; unset: the desktop's settings (desktop_proxy.hpp).
    ProxyLookup desktopProxy;
    bool acceptInvalidCerts = false;
    bool acceptInvalidHostnames = false;
    // Runs once on the new handle, after every option of ours is set.
    std::function<void(CURL*)> adjustClient;
};

struct HttpResponse {
    long status = 0;
    // Kept only for a 2xx status; for any other status the transfer stops at
    // the end of the headers.
    std::vector<std::uint8_t> body;
};

struct HttpFailure {
    Error error;
    // The status line and headers had arrived; the body then failed (read
    // error, time-out, size limit).
    bool duringBody = false;
    // The proxy answered 407: every later request would get the same.
    bool proxyAsksPassword = false;
};

// A Content-Length value: decimal digits with an optional leading "+" that fit
// in 64 bits, surrounding blanks ignored. Anything else is no length.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

// One libcurl handle. Requests block the calling thread and share nothing
// with other clients, so a server that stalls holds only its caller.
class HttpClient {
  public:
    static Result<HttpClient> create(const RequestSettings& settings);

    // GET with the User-Agent of the updater and `headers`. A body longer than
    // `maxBody` bytes fails: when Content-Length announces it, before any of
    // it is kept; otherwise as soon as the limit is passed.
    std::expected<HttpResponse, HttpFailure> get(const std::string& url,
                                                 const std::vector<HttpHeader>& headers,
                                                 std::uint64_t maxBody);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

  private:
    struct Session;
    explicit HttpClient(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

inline constexpr std::string_view kUpdaterUserAgent = "shell-plugin-updater/2.14.1";

// Header names compare without regard to case.
bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name);

}  // namespace velmora::update
